#pragma once
// A plain-text field for a text of any length. Qt lays a paragraph out as one piece: a
// paragraph of a megabyte holds the window for seconds at every width, and one without a line
// break opportunity grows with its square. The field therefore holds a paragraph longer than
// kPiece characters in several blocks, each cut at the last line break opportunity within a
// piece (else after kPiece characters); only the blocks in view are laid out. The blocks after
// a cut carry kContinues, a number of their own, and read back without a break: longText()
// and a copied selection give the text as it was set and edited.
//
// An edit that splits such a block (Enter, a pasted line) gives the new block the same number;
// the reading rule (a block whose number is its previous block's is a new line) reads it as
// one at once, and the field makes it plain on the next event-loop pass, within the same
// undo step. Undo and redo restore the numbers with the text.
//
// A text without a paragraph longer than kPiece is set with setPlainText and read with
// toPlainText, as before.

#include <QPlainTextEdit>
#include <QString>
#include <QTextFormat>

class QTextDocument;

class LongTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kPiece = 4096;
    static constexpr int kContinues = QTextFormat::UserProperty + 7;

    explicit LongTextEdit(QWidget *parent = nullptr);
    explicit LongTextEdit(const QString &text, QWidget *parent = nullptr);

    // As setPlainText: the undo history cleared, the cursor at the start.
    void setLongText(const QString &text);
    // The text as toPlainText gives it (paragraph and line separators as "\n", no-break spaces
    // as spaces), the pieces of a paragraph read as one.
    QString longText() const;
    // The same for any document (the field's or another).
    static QString textOf(const QTextDocument *document);
    // Where a paragraph is cut into pieces (offsets into it, ascending); none for one of at most
    // kPiece characters.
    static QList<int> pieceCuts(QStringView paragraph);

protected:
    QMimeData *createMimeDataFromSelection() const override;

private:
    void noteChange(int position, int removed, int added);
    void plainSplitOffs();

    bool m_pieced = false;
    bool m_tidyQueued = false;
    bool m_tidying = false;
    int m_dirtyFrom = -1;
    int m_dirtyTo = -1;
};
