// The typed-word confirmation: a wrong word warns and keeps the dialog open without
// confirming, the right word confirms (by the button and by Enter), Esc and the no button
// cancel, object names follow the options; a queued answer answers without showing it.

#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/TypedConfirmDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <optional>

namespace {
// The first argument names the dialog and is also the start of its parts' names: the tests find
// WipeDialogWord, WipeDialogYes and WipeDialogNo.
TypedConfirmDialog::Options options() {
    TypedConfirmDialog::Options o = TypedConfirmDialog::words(
        QStringLiteral("WipeDialog"), QStringLiteral("Confirm wipe"), {QStringLiteral("Everything goes.")},
        QStringLiteral("Please enter \"delete\""), QStringLiteral("delete"), QStringLiteral("Incorrect confirm word"),
        QStringLiteral("Confirm"));
    o.noText = QStringLiteral("Cancel");
    return o;
}
} // namespace

// Each test opens the dialog over a fresh host window through ask(), acts on its parts by object
// name and watches m_answer, which the waiting coroutine fills once the dialog is done.
class TestTypedConfirmDialog : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    // No value while the dialog is still open, true once confirmed, false once cancelled. The
    // tests tell "not answered yet" from "cancelled" by this.
    std::optional<bool> m_answer;

    // Starts the question without waiting for its answer and returns the open dialog, so that the
    // test can act on it. Callers check the pointer before they use it.
    QDialog *ask(TypedConfirmDialog::Options o = options()) {
        m_answer.reset();
        // Copied first, because the options are moved into the coroutine before the name is looked
        // up.
        const QString name = o.name;
        // The lambda captures nothing and gets all it needs as parameters. The coroutine keeps its
        // parameters in its own frame, while the lambda object is gone after this statement and
        // captures would go with it.
        fireAndForget([](std::optional<bool> *out, QWidget *parent, TypedConfirmDialog::Options opts) -> QCoro::Task<> {
            *out = co_await TypedConfirmDialog::ask(parent, std::move(opts));
        }(&m_answer, m_host->window.get(), std::move(o)));
        return WidgetTestHost::dialog(name);
    }

private slots:
    void init() {
        QVERIFY(WidgetTestHost::language("en"));
        m_host = std::make_unique<WidgetTestHost>(QSize(500, 400), WidgetTestHost::Navigator::Without);
    }
    // Some tests end with the dialog still open. The window goes first, then the events this
    // leaves behind are run, so that they do not reach into the next test.
    void cleanup() {
        m_host.reset();
        QVERIFY(TestKit::flushEvents());
    }

    // The word is compared exactly: neither case nor blanks around it are forgiven, and an empty
    // field counts as wrong.
    void wrongWordWarnsAndStays_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty") << "";
        QTest::newRow("other case") << "Delete";
        QTest::newRow("blank around") << " delete ";
        QTest::newRow("other word") << "remove";
    }
    void wrongWordWarnsAndStays() {
        QFETCH(QString, typed);
        QDialog *d = ask();
        QVERIFY(d);
        d->findChild<QLineEdit *>("WipeDialogWord")->setText(typed);
        QVERIFY(WidgetTestHost::click(d, "WipeDialogYes"));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Incorrect confirm word"));
        // A close that was only queued would happen here, so the checks after it see the settled
        // state.
        QVERIFY(TestKit::flushEvents());
        QVERIFY(d->isVisible());
        QVERIFY(!m_answer.has_value());
        // Corrected, the same dialog confirms.
        d->findChild<QLineEdit *>("WipeDialogWord")->setText("delete");
        QVERIFY(WidgetTestHost::click(d, "WipeDialogYes"));
        QVERIFY(TestKit::waitFor([&] { return m_answer.has_value(); }));
        QCOMPARE(*m_answer, true);
    }

    // Types into the field and presses Return there, without touching a button, so this covers the
    // keyboard path to the same answer.
    void rightWordByEnterConfirms() {
        QDialog *d = ask();
        QVERIFY(d);
        auto *field = d->findChild<QLineEdit *>("WipeDialogWord");
        QCOMPARE(field->placeholderText(), QStringLiteral("Please enter \"delete\""));
        field->setFocus();
        QTest::keyClicks(field, "delete");
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(TestKit::waitFor([&] { return m_answer.has_value(); }));
        QCOMPARE(*m_answer, true);
    }

    // In a QDialog, Enter can press a default button. With a wrong word it must lead to the
    // warning and not to the no button, which would answer false.
    void enterWithWrongWordNeverCancels() {
        QDialog *d = ask();
        QVERIFY(d);
        auto *field = d->findChild<QLineEdit *>("WipeDialogWord");
        QTest::keyClicks(field, "nope");
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Incorrect confirm word"));
        QVERIFY(TestKit::flushEvents());
        QVERIFY(d->isVisible());
        QVERIFY(!m_answer.has_value());
    }

    void cancelled_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("escape") << true;
        QTest::newRow("no button") << false;
    }
    // The right word is already in the field, so a false answer shows that cancelling does not
    // look at the word.
    void cancelled() {
        QFETCH(bool, escape);
        QDialog *d = ask();
        QVERIFY(d);
        d->findChild<QLineEdit *>("WipeDialogWord")->setText("delete");
        if (escape) QTest::keyClick(d, Qt::Key_Escape);
        else QVERIFY(WidgetTestHost::click(d, "WipeDialogNo"));
        QVERIFY(TestKit::waitFor([&] { return m_answer.has_value(); }));
        QCOMPARE(*m_answer, false);
    }

    void namesAndErrorKindFollowTheOptions() {
        TypedConfirmDialog::Options o = options();
        // Replaces the names derived from the dialog's name, in the order field, no button, yes
        // button.
        o.named(QStringLiteral("WipeField"), QStringLiteral("WipeCancel"), QStringLiteral("WipeConfirm"));
        o.wrongWordIsError = true;
        QDialog *d = ask(o);
        QVERIFY(d);
        QVERIFY(d->findChild<QPushButton *>("WipeCancel"));
        // The field is still empty, so this click takes the wrong-word path, whose toast must now
        // be of the error kind.
        QVERIFY(WidgetTestHost::click(d, "WipeConfirm"));
        QCOMPARE(ToastUtils::host()->current()->options().kind, ToastWidget::Kind::Error);
        d->findChild<QLineEdit *>("WipeField")->setText("delete");
        QVERIFY(WidgetTestHost::click(d, "WipeConfirm"));
        QVERIFY(TestKit::waitFor([&] { return m_answer.has_value(); }));
        QCOMPARE(*m_answer, true);
    }

    void queuedAnswerAnswersUnseen_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("result");
        QTest::newRow("accepted") << int(QDialog::Accepted) << true;
        QTest::newRow("rejected") << int(QDialog::Rejected) << false;
    }
    // The answer is queued before the question is asked. The coroutine is started here directly
    // because ask() looks for an open dialog, and here none may appear.
    void queuedAnswerAnswersUnseen() {
        QFETCH(int, answer);
        QFETCH(bool, result);
        DialogAwait::setNextAnswer("WipeDialog", answer);
        m_answer.reset();
        fireAndForget([](std::optional<bool> *out, QWidget *parent) -> QCoro::Task<> {
            *out = co_await TypedConfirmDialog::ask(parent, options());
        }(&m_answer, m_host->window.get()));
        QVERIFY(TestKit::waitFor([&] { return m_answer.has_value(); }));
        QCOMPARE(*m_answer, result);
        QVERIFY(!WidgetTestHost::dialogOpen("WipeDialog"));
        // Only the next one: the dialog after it is shown again.
        QVERIFY(ask());
    }
};

KOVRA_TEST_MAIN(TestTypedConfirmDialog)
#include "tst_typed_confirm_dialog.moc"
