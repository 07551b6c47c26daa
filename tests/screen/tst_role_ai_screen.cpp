// Screenshots of the role translation and the AI role update, in English and Chinese: the
// language dialog, the translation toast over the editor, and the update page idle, while
// processing and with a comparison.
#include "LanguageSwitch.h"
#include "RoleAiTestUtil.h"
#include "ScreenShots.h"
#include "WidgetTestHost.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/roles/RoleTranslateFeature.h"
#include "pages/roles/RoleUpdateAIPage.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/AppNavigator.h"

#include <QLineEdit>
#include <memory>

using namespace RolePageTest;
using namespace RoleAiTest;

// Takes the role editor through translation and the AI update against a local chat peer whose
// answers are held back, so that the short-lived states can be photographed. One method runs the
// whole path for each language row: editor, language dialog, toast, cancel, then update page,
// submit and comparison. The two halves share the peer, and the second replaces its answer handler
// before submitting. The window is rebuilt for every row, while the peer is started once.
class TestRoleAiScreen : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    AppNavigator *m_nav = nullptr;
    ChatPeer m_peer;
    QString m_lang;

    // A failed check leaves only this helper: the row is marked as failed, but screens() goes on
    // to its next step. For example "translating" in the "en" row is saved under
    // role_ai_translating_en.
    void shot(QWidget *w, const QString &name) {
        QVERIFY(ScreenShots::shoot(w, QStringLiteral("role_ai_") + name + QLatin1Char('_') + m_lang));
    }
    // The greetings are one string joined by "|||", two of them here, while the model's answer
    // below carries a JSON array of three.
    static Json role() {
        return Json{{"id", "r1"},
                    {"name", "Lia"},
                    {"desp", "A quiet librarian who reads poems on rainy days."},
                    {"personality", "Calm, careful, a little shy"},
                    {"first_message", "Hello, looking for a book today?"},
                    {"alternate_greetings", "Hi|||Welcome back"}};
    }

private slots:
    void initTestCase() {
        ScreenShots::setUp(QColor(0x6750A4));
        QVERIFY(m_peer.start());
        RoleTranslateFeature::registerFeature();
        RoleUpdateAIPage::registerRoute();
    }
    void init() {
        m_host = ScreenShots::freshHost(QSize(600, 900));
        m_nav = m_host->nav;
        // A bare page sits at the bottom of the navigator, so what the test opens has something
        // beneath it.
        m_nav->push(new QWidget, QStringLiteral("/"));
        m_peer.reset();
        m_peer.storeConfig();
    }
    void cleanup() {
        // The window goes before the language returns to English, so the switch does not touch the
        // pages just photographed.
        m_host.reset();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }

    void screens_data() { ScreenShots::bothLanguages("lang"); }
    void screens() {
        QFETCH(QString, lang);
        m_lang = lang;
        // The switch comes before the editor is built, so its widgets start out in the row's
        // language.
        QVERIFY(TestKit::switchLanguage(lang));
        QPointer<RoleConfigDialog> editor = RoleConfigDialog::open(m_nav, role(), [](const Json &) {});
        // The language dialog, then the toast while the first answer is held.
        m_peer.answer = [](int, const RecordedRequest &r) {
            Response res = Response::json(completion("T:" + message(r, 1)));
            // The 1.5 s delay keeps the call open while the toast is photographed and leaves
            // something for the click to cancel.
            res.headerDelayMs = 1500;
            return res;
        };
        editor->triggerMenuEntry(QStringLiteral("translate"));
        auto *dialog = waitForTopLevel("roleTranslateDialog");
        QVERIFY(dialog);
        shot(dialog, "language_dialog");
        click(dialog, "roleTranslateConfirm");
        QVERIFY(m_peer.waitForRequests(1));
        QTRY_VERIFY_WITH_TIMEOUT(ToastUtils::host()->current() != nullptr, TestKit::kPatienceMs);
        shot(m_host->window.get(), "translating");
        ToastUtils::host()->current()->findChild<QPushButton *>("ToastAction")->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            shownToast() == (lang == "en" ? QStringLiteral("Translate canceled") : QStringLiteral("翻译已取消")),
            TestKit::kPatienceMs);
        // Removes the cancel message so that it does not cover the update page's pictures.
        ToastUtils::clearSnackBars();

        editor->triggerMenuEntry(QStringLiteral("ai_update"));
        auto *page = qobject_cast<RoleUpdateAIPage *>(m_nav->currentPage());
        QVERIFY(page);
        shot(m_host->window.get(), "update_idle");
        // The reply uses the keys description and first_mes where the role has desp and
        // first_message. Name and first message stay as they were, the other fields differ, so the
        // comparison has both kinds.
        m_peer.answer = [](int, const RecordedRequest &) {
            Response res = Response::json(completion(QStringLiteral(
                "```json\n{\"name\":\"Lia\",\"description\":\"A cheerful librarian who tells jokes on rainy "
                "days.\",\"personality\":\"Lively, warm, funny\",\"first_mes\":\"Hello, looking for a book today?\","
                "\"alternate_greetings\":[\"Hi\",\"Welcome back\",\"Come in from the rain!\"]}\n```")));
            // Without this delay the answer could arrive before isProcessing() is checked and the
            // processing picture taken.
            res.headerDelayMs = 800;
            return res;
        };
        page->findChild<TextareaWithFullScreen *>("roleUpdateRequest")
            ->setText(lang == "en" ? QStringLiteral("Make her cheerful and funny") : QStringLiteral("让她更开朗幽默"));
        page->findChild<QPushButton *>("roleUpdateSubmit")->click();
        QVERIFY(page->isProcessing());
        shot(m_host->window.get(), "update_processing");
        QVERIFY(TestKit::waitFor([page] { return !page->isProcessing(); }));
        QVERIFY(page->hasResult());
        shot(m_host->window.get(), "update_comparison");
    }
};

KOVRA_TEST_MAIN(TestRoleAiScreen)
#include "tst_role_ai_screen.moc"
