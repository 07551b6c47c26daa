// The plain-text field for texts of any length: a long paragraph is held in pieces that read
// back as the text that was set, through every edit a user makes at or inside a piece (Enter,
// a pasted line, Backspace and Delete over a cut, undo and redo) and through a copied
// selection; a short text is held as QPlainTextEdit holds it. Showing an unbroken paragraph
// grows with its length, not with its square.

#include "CpuTimer.h"
#include "TestKit.h"
#include "widgets/input/LongTextEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTextBlock>

namespace {

QString prose(int size) {
    QString out;
    while (out.size() < size) out += QStringLiteral("forest ");
    out.truncate(size);
    return out;
}

// The first cut: the position where the second piece starts.
int firstCut(const LongTextEdit &field) { return field.document()->begin().next().position(); }

} // namespace

class TestLongTextEdit : public QObject {
    Q_OBJECT
private slots:
    void shortTextsAsBefore_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("lines") << "a\nb\n\nc";
        QTest::newRow("no-break space and separators")
            << QString(QStringLiteral("a") + QChar(0xA0) + "b" + QChar(0x2028) + "c\r\nd\re");
        QTest::newRow("long text of short lines") << QStringLiteral("line of a text\n").repeated(2000);
    }
    void shortTextsAsBefore() {
        QFETCH(QString, text);
        LongTextEdit field;
        field.setLongText(text);
        QPlainTextEdit plain;
        plain.setPlainText(text);
        QCOMPARE(field.document()->blockCount(), plain.document()->blockCount());
        QCOMPARE(field.longText(), plain.toPlainText());
    }

    void longParagraphsInPieces_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("prose") << prose(100000);
        QTest::newRow("unbroken") << QString(50000, QLatin1Char('x'));
        QTest::newRow("cjk") << QString(30000, QChar(0x4E2D));
        QTest::newRow("emoji and marks") << QStringLiteral("e\u0301😀").repeated(9000);
        QTest::newRow("mixed lines") << (prose(9000) + QStringLiteral("\n\nshort\n") +
                                         QString(20000, QLatin1Char('y')) + QStringLiteral("\r\n") + prose(5000));
    }
    void longParagraphsInPieces() {
        QFETCH(QString, text);
        LongTextEdit field;
        field.setLongText(text);
        QVERIFY(field.document()->blockCount() > 2);
        for (QTextBlock b = field.document()->begin(); b.isValid(); b = b.next())
            QVERIFY(b.text().size() <= LongTextEdit::kPiece);
        QPlainTextEdit plain;
        plain.setPlainText(text);
        QCOMPARE(field.longText(), plain.toPlainText());
        QVERIFY(!field.document()->isUndoAvailable());
        QCOMPARE(field.textCursor().position(), 0);
    }

    // Edits at and around a cut, each undone and redone.
    void editsAtACut_data() {
        QTest::addColumn<QString>("edit");
        for (const char *edit :
             {"enter at the cut", "enter before the cut", "enter inside a piece", "paste lines at the cut",
              "backspace at the cut", "delete before the cut", "typing at the cut", "selection over the cut replaced",
              "enter twice at the cut", "a split-off line joined over the cut"})
            QTest::newRow(edit) << QString::fromLatin1(edit);
    }
    void editsAtACut() {
        QFETCH(QString, edit);
        const QString text = prose(3 * LongTextEdit::kPiece);
        LongTextEdit field;
        field.resize(400, 300);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        field.setLongText(text);
        const int cut = firstCut(field);
        const int logicalCut = cut - 1; // the text before the cut, the cut taking no character
        QString expected = text;
        QTextCursor c = field.textCursor();
        const auto at = [&](int position) {
            c.setPosition(position);
            field.setTextCursor(c);
        };
        if (edit == "enter at the cut") {
            at(cut);
            QTest::keyClick(&field, Qt::Key_Return);
            expected.insert(logicalCut, QLatin1Char('\n'));
        } else if (edit == "enter before the cut") {
            at(cut - 1);
            QTest::keyClick(&field, Qt::Key_Return);
            expected.insert(logicalCut, QLatin1Char('\n'));
        } else if (edit == "enter inside a piece") {
            at(cut + 10);
            QTest::keyClick(&field, Qt::Key_Return);
            expected.insert(logicalCut + 10, QLatin1Char('\n'));
        } else if (edit == "paste lines at the cut") {
            at(cut);
            field.insertPlainText(QStringLiteral("A\nB\n"));
            expected.insert(logicalCut, QStringLiteral("A\nB\n"));
        } else if (edit == "backspace at the cut") {
            at(cut);
            QTest::keyClick(&field, Qt::Key_Backspace);
            // The cut holds no character: the pieces join, the text stays.
        } else if (edit == "delete before the cut") {
            at(cut - 1);
            QTest::keyClick(&field, Qt::Key_Delete);
        } else if (edit == "typing at the cut") {
            at(cut);
            QTest::keyClicks(&field, QStringLiteral("xyz"));
            expected.insert(logicalCut, QStringLiteral("xyz"));
        } else if (edit == "selection over the cut replaced") {
            c.setPosition(cut - 5);
            c.setPosition(cut + 5, QTextCursor::KeepAnchor);
            field.setTextCursor(c);
            QTest::keyClicks(&field, QStringLiteral("Q"));
            // Four characters, the cut and five characters.
            expected.replace(logicalCut - 4, 9, QStringLiteral("Q"));
        } else if (edit == "a split-off line joined over the cut") {
            // A line split off the second piece, then everything from the cut to that line's
            // break deleted: the break stays.
            at(cut + 10);
            QTest::keyClick(&field, Qt::Key_Return);
            TestKit::flushEvents();
            c.setPosition(cut - 1);
            c.setPosition(cut + 10, QTextCursor::KeepAnchor);
            field.setTextCursor(c);
            QTest::keyClick(&field, Qt::Key_Delete);
            expected.insert(logicalCut + 10, QLatin1Char('\n'));
            expected.remove(logicalCut, 10);
        } else if (edit == "enter twice at the cut") {
            at(cut);
            QTest::keyClick(&field, Qt::Key_Return);
            QTest::keyClick(&field, Qt::Key_Return);
            expected.insert(logicalCut, QStringLiteral("\n\n"));
        }
        QCOMPARE(field.longText(), expected);
        // The block split off a piece is made plain on the next pass; the text stays.
        TestKit::flushEvents();
        QCOMPARE(field.longText(), expected);
        while (field.document()->isUndoAvailable()) field.undo();
        TestKit::flushEvents();
        QCOMPARE(field.longText(), text);
        while (field.document()->isRedoAvailable()) field.redo();
        TestKit::flushEvents();
        QCOMPARE(field.longText(), expected);
        // A further edit after the split is read the same way.
        c.movePosition(QTextCursor::End);
        field.setTextCursor(c);
        QTest::keyClick(&field, Qt::Key_Return);
        TestKit::flushEvents();
        QCOMPARE(field.longText(), expected + QLatin1Char('\n'));
    }

    void copiedSelectionReadsAsOne() {
        const QString text = QString(3 * LongTextEdit::kPiece, QLatin1Char('z')) + QStringLiteral("\nend");
        LongTextEdit field;
        field.setLongText(text);
        field.selectAll();
        field.copy();
        QCOMPARE(QApplication::clipboard()->text(), text);
        QTextCursor c = field.textCursor();
        c.setPosition(firstCut(field) - 2);
        c.setPosition(firstCut(field) + 2, QTextCursor::KeepAnchor);
        field.setTextCursor(c);
        field.copy();
        // A character, the cut and two characters.
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("zzz"));
    }

    // Showing an unbroken paragraph four times as long costs about four times as much, not
    // sixteen (the processor time of this thread; the machine's load does not count).
    void unbrokenParagraphStaysLinear() {
        const auto cost = [](int size) {
            const QString text(size, QLatin1Char('x'));
            TestKit::CpuTimer timer;
            LongTextEdit field;
            field.resize(500, 200);
            field.setLongText(text);
            field.show();
            if (!QTest::qWaitForWindowExposed(&field)) return qint64(-1);
            field.repaint();
            TestKit::flushEvents();
            return std::max<qint64>(1, timer.elapsedMs());
        };
        cost(20000); // fonts and the first window
        const qint64 small = cost(100000);
        const qint64 large = cost(400000);
        QVERIFY(small > 0 && large > 0);
        QVERIFY2(large < 10 * small + 200, qPrintable(QStringLiteral("%1 ms, then %2 ms").arg(small).arg(large)));
    }
};

KOVRA_TEST_MAIN(TestLongTextEdit)
#include "tst_long_text_edit.moc"
