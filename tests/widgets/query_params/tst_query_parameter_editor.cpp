// The parameter field and its row editor: reading and writing query strings, what Confirm
// keeps and drops, Cancel, and the warning for a malformed "%" escape.

#include "LanguageSwitch.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "utils/api/QueryString.h"
#include "widgets/query_params/ParameterEditorDialog.h"
#include "widgets/query_params/QueryParameterEditor.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <memory>

using WidgetTest::toast;

// Each test opens a real editor in a fresh host window and compares two results: the text left in
// the field and the texts reported through onChanged. Dropping happens in two places:
// QueryString::parse() skips pieces it cannot split but keeps an empty name, and Confirm then
// drops the blank names.
class TestQueryParameterEditor : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_host; // the window with the toast host
    // Borrowed from m_host, so it is valid only between init() and cleanup().
    QWidget *m_window = nullptr;
    QStringList m_changes;

    // The starting text goes in through the options and is not reported as a change, so a test can
    // expect m_changes to stay empty until something is edited.
    QueryParameterEditor *make(const QString &text) {
        QueryParameterEditor::Options o;
        o.initialText = text;
        o.label = QStringLiteral("Chat Model Parameters");
        o.onChanged = [this](const QString &t) { m_changes << t; };
        auto *editor = new QueryParameterEditor(o, m_window);
        editor->show();
        return editor;
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        // One test object runs all the tests, so reports left by the test before would spoil the
        // comparisons.
        m_changes.clear();
        m_host = std::make_unique<WidgetTestHost>(QSize(500, 700), WidgetTestHost::Navigator::Without);
        m_window = m_host->window.get();
    }
    void cleanup() {
        m_window = nullptr;
        m_host.reset();
    }

    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pairs"); // name, value, name, value ...
        QTest::newRow("two in order") << "max_tokens=4096&top_p=0.9" << QStringList{"max_tokens", "4096", "top_p", "0.9"};
        QTest::newRow("plus stays plus") << "a=a+b" << QStringList{"a", "a+b"};
        // A piece needs exactly one "=": "a=b=c" has two, "flag" has none and "&&" encloses an
        // empty piece, which leaves n=1.
        QTest::newRow("dropped pieces") << "a=b=c&flag&&n=1" << QStringList{"n", "1"};
        QTest::newRow("empty name kept") << "=5" << QStringList{"", "5"};
        // The second n replaces the value in the place the first one took, so n=2 still comes
        // before m=3.
        QTest::newRow("repeat keeps position, last value") << "n=1&m=3&n=2" << QStringList{"n", "2", "m", "3"};
        // The last three escapes are the UTF-8 bytes of one character, so they have to be joined
        // before they are decoded.
        QTest::newRow("utf-8 escapes") << "role.name=xiao%20%E5%B0%8F" << QStringList{"role.name", "xiao 小"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(QStringList, pairs);
        QStringList flat;
        for (const auto &[n, v] : QueryString::parse(text)) flat << n << v;
        QCOMPARE(flat, pairs);
    }

    void malformedEscapes_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("zz") << "a=%zz";
        QTest::newRow("cut short") << "a=%4";
        // The fault sits in the name here, so names are checked as well as values.
        QTest::newRow("lone") << "%=1";
        // The hex digits are valid, but the byte FF cannot occur in UTF-8.
        QTest::newRow("not utf-8") << "a=%FF";
    }
    // The parser throws, and the editor turns that into a toast. No dialog may open, because
    // confirming rows from a half-read text would overwrite what the user typed.
    void malformedEscapes() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(QueryString::MalformedEscape, QueryString::parse(text));
        auto *editor = make(text);
        editor->editButton()->click();
        QVERIFY(!editor->dialog());
        QCOMPARE(editor->text(), text);
        QCOMPARE(toast(), QStringLiteral("Invalid percent-encoding in parameters"));
        QVERIFY(m_changes.isEmpty());
    }

    void confirmWrites_data() {
        QTest::addColumn<QString>("initial");
        // An empty list leaves the parsed rows as they are.
        QTest::addColumn<QStringList>("edits"); // replace rows wholesale: name, value, ...
        QTest::addColumn<QString>("expected");
        QTest::newRow("unchanged round trip")
            << "max_tokens=4096&top_p=0.9" << QStringList{} << "max_tokens=4096&top_p=0.9";
        QTest::newRow("dotted name, space") << "" << QStringList{"role.name", "xiao xiao"} << "role.name=xiao%20xiao";
        // Reading leaves "+" alone, but writing escapes it, so the text changes on Confirm even
        // though no row was edited.
        QTest::newRow("plus written encoded") << "a=a+b" << QStringList{} << "a=a%2Bb";
        // The first two pieces are lost in parsing; "=5" gets through with an empty name and is
        // dropped by Confirm.
        QTest::newRow("bad pieces dropped") << "a=b=c&flag&=5&k=v" << QStringList{} << "k=v";
        QTest::newRow("last of a name wins") << "" << QStringList{"n", "1", "n", "2"} << "n=2";
        // Names and values are trimmed: "   " becomes an empty name and its row goes, while " n "
        // becomes "n" and keeps its now empty value.
        QTest::newRow("blank name dropped, blank value kept") << "" << QStringList{"   ", "x", " n ", "   "} << "n=";
        QTest::newRow("unreserved marks kept") << "" << QStringList{"k", "-_.!~*'()/&="} << "k=-_.!~*'()%2F%26%3D";
    }
    void confirmWrites() {
        QFETCH(QString, initial);
        QFETCH(QStringList, edits);
        QFETCH(QString, expected);
        auto *editor = make(initial);
        editor->editButton()->click();
        ParameterEditorDialog *dialog = editor->dialog();
        QVERIFY(dialog);
        if (!edits.isEmpty()) {
            while (!dialog->rows().isEmpty()) dialog->removeParameter(0);
            // Each click appends a row, so rows().last() is read again after it to reach the new
            // fields.
            for (int i = 0; i + 1 < edits.size(); i += 2) {
                dialog->findChild<QPushButton *>(QStringLiteral("AddParameterButton"))->click();
                dialog->rows().last().name->setText(edits[i]);
                dialog->rows().last().value->setText(edits[i + 1]);
            }
        }
        dialog->findChild<QPushButton *>(QStringLiteral("ParameterConfirm"))->click();
        QCOMPARE(editor->text(), expected);
        // Confirm reports exactly once, also when the text comes out unchanged.
        QCOMPARE(m_changes, QStringList{expected});
    }

    // The piece "a=b=c" gets no row, so three pieces give two rows.
    void rowsShownInOrder() {
        auto *editor = make(QStringLiteral("max_tokens=4096&top_p=0.9&a=b=c"));
        editor->showParameterEditor();
        const auto &rows = editor->dialog()->rows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].name->text(), QStringLiteral("max_tokens"));
        QCOMPARE(rows[1].value->text(), QStringLiteral("0.9"));
        editor->dialog()->reject();
    }

    void deletingEveryRowEmptiesTheField() {
        auto *editor = make(QStringLiteral("a=1&b=2"));
        editor->showParameterEditor();
        auto *dialog = editor->dialog();
        dialog->findChildren<QWidget *>(QStringLiteral("ParameterRow"));
        // Removing from the end keeps the remaining index valid.
        dialog->removeParameter(1);
        dialog->removeParameter(0);
        dialog->handleSave();
        QCOMPARE(editor->text(), QString());
        // Emptying the field is a change too: the list holds one entry, the empty text.
        QCOMPARE(m_changes, QStringList{QString()});
    }

    // A changed value and an added row both stay inside the dialog until Confirm, so Cancel has
    // nothing to undo in the field.
    void cancelLeavesEverything() {
        auto *editor = make(QStringLiteral("a=1"));
        editor->showParameterEditor();
        auto *dialog = editor->dialog();
        dialog->rows()[0].value->setText(QStringLiteral("changed"));
        dialog->addParameter(QStringLiteral("x"), QStringLiteral("y"));
        dialog->findChild<QPushButton *>(QStringLiteral("ParameterCancel"))->click();
        QCOMPARE(editor->text(), QStringLiteral("a=1"));
        QVERIFY(m_changes.isEmpty());
    }

    void typingReportsAtOnce() {
        auto *editor = make(QString());
        QTest::keyClicks(editor->field(), QStringLiteral("n=1"));
        QCOMPARE(m_changes.last(), QStringLiteral("n=1"));
        // One report for each keystroke: "n", "n=", "n=1".
        QCOMPARE(m_changes.size(), 3);
    }
};

KOVRA_TEST_MAIN(TestQueryParameterEditor)
#include "tst_query_parameter_editor.moc"
