// The form screen: Save stays disabled while the form is not valid and enables once it is;
// Save and Ctrl+S (from a field inside) ask to save once each, never while disabled; the
// lead asks to leave; captions and the body sit in the scrolling column. A form that closes
// through the screen host closes on the lead, on Esc and after finish(), once.

#include "TestKit.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "widgets/layout/FormScreen.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>

// Tests a form pushed on a real navigation stack. init() builds a host and a form with one field
// whose trimmed text decides whether saving is allowed, and cleanup() destroys the host, so the
// tests share no form state. Most checks count the form's signals; the closing test pushes a
// second form on top and watches the stack depth and the form's lifetime instead.
class TestFormScreen : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    FormScreen *m_form = nullptr;
    QLineEdit *m_name = nullptr;

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        // The language is set before the form is built, since layoutAndNames() compares the button
        // with the English "Save".
        QVERIFY(WidgetTestHost::language("en"));
        m_host = std::make_unique<WidgetTestHost>(QSize(480, 640));
        FormScreen::Options o;
        o.title = "Edit thing";
        o.lead = PageBar::Lead::Close;
        o.leadName = "ThingClose";
        o.titleName = "ThingTitle";
        o.saveName = "ThingSave";
        m_form = new FormScreen(o);
        m_form->addCaption("Name");
        m_name = new QLineEdit(m_form->body());
        m_name->setObjectName("ThingName");
        m_form->column()->addWidget(m_name);
        // The rule reads the field at the moment the form asks, and trimming makes a name of
        // spaces alone count as empty.
        m_form->setValidator([this] { return !m_name->text().trimmed().isEmpty(); });
        // Without this connection, typing would not lead to a new check and Save could keep an
        // outdated state.
        connect(m_name, &QLineEdit::textChanged, m_form, &FormScreen::revalidate);
        m_host->nav->push(m_form, "/thing");
        QVERIFY(QTest::qWaitForWindowExposed(m_host->window.get()));
    }
    void cleanup() {
        m_host.reset();
        // Events left over from the destroyed host run here, not in the middle of the next test.
        QVERIFY(TestKit::flushEvents());
    }

    void layoutAndNames() {
        QCOMPARE(m_form->findChild<QLabel *>("ThingTitle")->text(), QStringLiteral("Edit thing"));
        QCOMPARE(m_form->saveButton()->objectName(), QStringLiteral("ThingSave"));
        QCOMPARE(m_form->saveButton()->text(), QStringLiteral("Save"));
        QVERIFY(m_form->scrollArea()->isAncestorOf(m_name));
        QCOMPARE(m_form->column()->contentsMargins(), QMargins(16, 16, 16, 16));
    }

    void saveDisabledUntilValid() {
        QSignalSpy saves(m_form, &FormScreen::saveRequested);
        QVERIFY(!m_form->saveButton()->isEnabled());
        // Both routes to saving are tried while the form is invalid, the button and the shortcut,
        // and the count of 0 covers the two together.
        m_form->saveButton()->click();
        m_name->setFocus();
        QTest::keyClick(m_name, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(saves.count(), 0);
        QTest::keyClicks(m_name, "  ");
        QVERIFY(!m_form->saveButton()->isEnabled());
        QTest::keyClicks(m_name, "lamp");
        QVERIFY(m_form->saveButton()->isEnabled());
        m_form->saveButton()->click();
        QCOMPARE(saves.count(), 1);
        m_name->clear();
        QVERIFY(!m_form->saveButton()->isEnabled());
    }

    void ctrlSSavesOnce() {
        QSignalSpy saves(m_form, &FormScreen::saveRequested);
        m_name->setText("lamp");
        m_name->setFocus();
        QTest::keyClick(m_name, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(saves.count(), 1);
        // The shortcut must not also type into the field, and the unchanged text shows that it did
        // not.
        QCOMPARE(m_name->text(), QStringLiteral("lamp"));
    }

    void leadAsksToLeave() {
        QSignalSpy leaves(m_form, &FormScreen::leaveRequested);
        QVERIFY(WidgetTestHost::click(m_form, "ThingClose"));
        QCOMPARE(leaves.count(), 1);
        // This form was built without throughHost(), so the lead just emits the signal and the
        // form stays on the stack at depth 1.
        QCOMPARE(m_host->nav->depth(), 1);
    }

    void closesThroughHostOnce_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("lead") << "lead";
        QTest::newRow("escape") << "escape";
        QTest::newRow("finish") << "finish";
    }
    void closesThroughHostOnce() {
        QFETCH(QString, how);
        // Read before the push because the form from init() is already on the stack.
        const int depth = m_host->nav->depth();
        // The form is deleted some time after it closes; the guarded pointer turns null then, so
        // later lines can test it.
        QPointer<FormScreen> form = new FormScreen(
            FormScreen::Options::named("Other", "OtherTitle", "OtherSave").back("OtherBack").throughHost());
        m_host->nav->push(form, "/other");
        QCOMPARE(m_host->nav->depth(), depth + 1);
        int handedOver = 0;
        if (how == "lead") QVERIFY(WidgetTestHost::click(form, "OtherBack"));
        if (how == "escape") QTest::keyClick(form, Qt::Key_Escape);
        if (how == "finish") QVERIFY(form->finish([&] { ++handedOver; }));
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(m_host->nav->depth(), depth);
        // If the closed form still exists, a second finish() has to return false and must not run
        // its callback. That keeps the count at 1 for the finish row and 0 for the lead and escape
        // rows.
        if (form) QVERIFY(!form->finish([&] { ++handedOver; }));
        QCOMPARE(handedOver, how == "finish" ? 1 : 0);
        QVERIFY(QTest::qWaitFor([&] { return form.isNull(); }));
    }

    void withoutValidatorSaveStaysEnabled() {
        FormScreen plain(FormScreen::Options{});
        QVERIFY(plain.saveButton()->isEnabled());
        QCOMPARE(plain.saveButton()->objectName(), QStringLiteral("SaveButton"));
    }
};

KOVRA_TEST_MAIN(TestFormScreen)
#include "tst_form_screen.moc"
