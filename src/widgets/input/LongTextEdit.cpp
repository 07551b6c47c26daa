#include "widgets/input/LongTextEdit.h"

#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace {

// The characters that end a paragraph of plain text as setPlainText reads it ("\r\n" is one
// break): line feed, carriage return, the paragraph separator and the frame marks.
bool endsParagraph(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1;
}

// A cut at or before `at` that splits no character: not inside a surrogate pair and not before
// a combining mark or at a zero-width joiner (unless a piece is nothing but marks).
int safeCut(QStringView text, int last, int at) {
    for (int back = 0; back < 32 && at > last + 1; ++back, --at) {
        const QChar c = text.at(at);
        if (!c.isLowSurrogate() && !c.isMark() && c.unicode() != 0x200D && text.at(at - 1).unicode() != 0x200D) break;
    }
    if (text.at(at).isLowSurrogate() && at - 1 > last) --at;
    return at;
}

int continuation(const QTextBlock &block) { return block.blockFormat().intProperty(LongTextEdit::kContinues); }

// A block that goes on with the paragraph of the block before it.
bool continues(const QTextBlock &block) {
    const int number = continuation(block);
    return number > 0 && block.previous().isValid() && continuation(block.previous()) != number;
}

// The characters toPlainText writes differently.
void asPlainText(QString &text) {
    for (QChar &c : text) {
        switch (c.unicode()) {
        case 0x2028:
        case 0x2029:
        case 0xFDD0:
        case 0xFDD1: c = QLatin1Char('\n'); break;
        case 0x00A0: c = QLatin1Char(' '); break;
        default: break;
        }
    }
}

// The text between two positions, the pieces of a paragraph read as one.
QString textBetween(const QTextDocument *document, int from, int to) {
    QString out;
    for (QTextBlock b = document->findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
        const int start = b.position();
        if (start > from && !continues(b)) out += QLatin1Char('\n');
        const QString text = b.text();
        const int begin = std::max(from, start) - start;
        const int end = std::min<int>(to - start, int(text.size()));
        if (end > begin) out += QStringView(text).mid(begin, end - begin);
    }
    asPlainText(out);
    return out;
}

} // namespace

LongTextEdit::LongTextEdit(QWidget *parent) : QPlainTextEdit(parent) {
    connect(document(), &QTextDocument::contentsChange, this, &LongTextEdit::noteChange);
}

LongTextEdit::LongTextEdit(const QString &text, QWidget *parent) : LongTextEdit(parent) { setLongText(text); }

QList<int> LongTextEdit::pieceCuts(QStringView paragraph) {
    QList<int> cuts;
    const int size = int(paragraph.size());
    int last = 0;
    while (size - last > kPiece) {
        int at = last + kPiece;
        // After the last white space of the piece, when it is not at the piece's very start.
        int space = at - 1;
        while (space > last && !paragraph.at(space).isSpace()) --space;
        at = space > last ? space + 1 : safeCut(paragraph, last, at);
        cuts << at;
        last = at;
    }
    return cuts;
}

void LongTextEdit::setLongText(const QString &text) {
    bool longParagraph = false;
    for (qsizetype start = 0, i = 0; i <= text.size() && !longParagraph; ++i) {
        if (i < text.size() && !endsParagraph(text.at(i))) continue;
        longParagraph = i - start > kPiece;
        if (i + 1 < text.size() && text.at(i) == QLatin1Char('\r') && text.at(i + 1) == QLatin1Char('\n')) ++i;
        start = i + 1;
    }
    m_pieced = longParagraph;
    m_dirtyFrom = m_dirtyTo = -1;
    if (!longParagraph) {
        setPlainText(text);
        return;
    }
    setPlainText(QString());
    QTextDocument *doc = document();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    const QTextBlockFormat plain = cursor.blockFormat();
    int number = 0;
    cursor.beginEditBlock();
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !endsParagraph(text.at(i))) continue;
        const QStringView paragraph = QStringView(text).mid(start, i - start);
        if (start > 0) cursor.insertBlock(plain);
        int from = 0;
        for (const int cut : pieceCuts(paragraph)) {
            cursor.insertText(paragraph.mid(from, cut - from).toString());
            QTextBlockFormat piece = plain;
            piece.setProperty(kContinues, ++number);
            cursor.insertBlock(piece);
            from = cut;
        }
        cursor.insertText(paragraph.mid(from).toString());
        if (i + 1 < text.size() && text.at(i) == QLatin1Char('\r') && text.at(i + 1) == QLatin1Char('\n')) ++i;
        start = i + 1;
    }
    cursor.endEditBlock();
    doc->setUndoRedoEnabled(true);
    doc->setModified(false);
    setTextCursor(QTextCursor(doc));
    m_dirtyFrom = m_dirtyTo = -1;
}

QString LongTextEdit::longText() const { return m_pieced ? textOf(document()) : toPlainText(); }

QString LongTextEdit::textOf(const QTextDocument *document) {
    return textBetween(document, 0, document->characterCount());
}

QMimeData *LongTextEdit::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    if (!m_pieced || !cursor.hasSelection()) return QPlainTextEdit::createMimeDataFromSelection();
    auto *mime = new QMimeData;
    mime->setText(textBetween(document(), cursor.selectionStart(), cursor.selectionEnd()));
    return mime;
}

void LongTextEdit::noteChange(int position, int, int added) {
    if (!m_pieced || m_tidying || added <= 0) return;
    m_dirtyFrom = m_dirtyFrom < 0 ? position : std::min(m_dirtyFrom, position);
    m_dirtyTo = std::max(m_dirtyTo, position + added);
    if (m_tidyQueued) return;
    m_tidyQueued = true;
    QTimer::singleShot(0, this, &LongTextEdit::plainSplitOffs);
}

void LongTextEdit::plainSplitOffs() {
    m_tidyQueued = false;
    if (m_dirtyFrom < 0) return;
    QTextDocument *doc = document();
    const QTextBlock first = doc->findBlock(std::max(0, m_dirtyFrom));
    const QTextBlock last = doc->findBlock(std::min(m_dirtyTo, doc->characterCount() - 1));
    m_dirtyFrom = m_dirtyTo = -1;
    // One block past the changed range: a split at its end gives the number to the block after.
    // The blocks are found first and made plain after, so each is judged by the numbers as the
    // edit left them (a run of copies all carry the number).
    const int end = last.isValid() ? last.next().blockNumber() : -1;
    QList<int> copies;
    for (QTextBlock b = first.isValid() ? first : doc->begin(); b.isValid(); b = b.next()) {
        const int number = continuation(b);
        if (number > 0 && b.previous().isValid() && continuation(b.previous()) == number) copies << b.position();
        if (end >= 0 && b.blockNumber() >= end) break;
    }
    if (copies.isEmpty()) return;
    m_tidying = true;
    QTextCursor cursor(doc);
    // Part of the undo step of the edit that made them.
    cursor.joinPreviousEditBlock();
    for (const int position : std::as_const(copies)) {
        cursor.setPosition(position);
        QTextBlockFormat plain = cursor.blockFormat();
        plain.clearProperty(kContinues);
        cursor.setBlockFormat(plain);
    }
    cursor.endEditBlock();
    m_tidying = false;
}
