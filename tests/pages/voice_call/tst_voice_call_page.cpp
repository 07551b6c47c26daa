// The voice call page over scripted call backends: what the screen shows in each state (the
// buttons, the status, the sentence), hang-up closing the page, Esc leaving with the full
// clean-up, the detector's failure texts in both languages, and the chat page's "Voice Call"
// entry (offered for a record with speech and recognition models and the role's voice).
#include "ChatPageDoubles.h"
#include "DrivenTimers.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "VoiceCallFakes.h"
#include "WidgetTestHost.h"
#include "core/Uuid.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/chat_page/ChatAppBar.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "pages/voice_call/VoiceCallPage.h"
#include "platform/Preferences.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/chat/page/ChatCommands.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/storage/StorageService.h"
#include "services/voice/VoiceCallContext.h"
#include "services/voice/VoiceCallSession.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

using namespace CallFakes;

namespace {

// One chunk of a streamed answer with nothing but its text set; tests feed it to the open stream
// through m_script->sink.
AIStreamChatResponse piece(const QString &text) {
    AIStreamChatResponse r;
    r.content = text;
    return r;
}

} // namespace

// Each test gets its own host, driven timers and fake backends from init(), and cleanup() takes
// them down again. A test plays the user by clicking buttons and the outside world through the
// fakes, then calls advance() to let the page react.
class TestVoiceCallPage : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_host;
    // Borrowed, not owned: it points at the timers driveTimers() hands out in init(), and
    // cleanup() puts the usual timers back.
    TestKit::DrivenTimers *m_timers = nullptr;
    // Has to be filled in before open() when a test wants the detector to fail; its made member is
    // the detector the tests drive once a call runs.
    DetectorSlot m_detector;
    // Shared with the backends, so a test can still ask what the player was told, and who listens
    // to it, after the page is gone.
    std::shared_ptr<Audio> m_audio;
    std::shared_ptr<Script> m_script;

    // A chat record with what the call needs: role play, a voice in the role's language_params,
    // and speech and recognition models. With withAsr false the asrModel key is absent altogether,
    // not empty.
    static Json record(bool withAsr = true) {
        Json api{{"id", "api1"}, {"apiSpec", "openai"}, {"speechModel", "tts"}};
        if (withAsr) api["asrModel"] = "asr";
        return Json{{"id", "c1"},
                    {"title", "Chat"},
                    {"role_play_enabled", true},
                    {"role", {{"name", "Alice"}, {"language_params", "voice=alloy"}}},
                    {"api", api}};
    }
    // Pushes a ringing call and runs what is due at once, which includes the ringtone. The result
    // is a QPointer because the page deletes itself out of the navigator; it turns null then, and
    // tests wait for that.
    QPointer<VoiceCallPage> open() {
        auto *page = new VoiceCallPage(record(), record()["api"]);
        m_host->nav->push(page, VoiceCallPage::kRoute);
        m_timers->advance(0);
        return page;
    }
    // Gives null when the page has no button of that name, and the callers use the result
    // directly, so names must match the page's object names.
    static QToolButton *button(QWidget *page, const char *name) {
        return page->findChild<QToolButton *>(QString::fromLatin1(name));
    }
    // The label must exist on the page, hidden or not: a hidden label still gives its text.
    static QString label(QWidget *page, const char *name) {
        return page->findChild<QLabel *>(QString::fromLatin1(name))->text();
    }
    // Which of the three buttons are shown, in row order.
    static QStringList shown(QWidget *page) {
        QStringList out;
        // isHidden() looks at the button's own flag, where isVisible() would also depend on the
        // page and window being on screen.
        for (const char *name : {"HangupButton", "InterruptButton", "AnswerButton"})
            if (!button(page, name)->isHidden()) out << QString::fromLatin1(name);
        return out;
    }

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        TestKit::freshHome();
        // Set before each test, since the Chinese rows of detectorUnavailable() leave the language
        // switched.
        QVERIFY(TestKit::switchLanguage("en"));
        m_timers = &TestKit::driveTimers();
        m_host = std::make_unique<WidgetTestHost>();
        // A root page below the call, so that closing the call has somewhere to return to; the
        // depth is then 1.
        m_host->nav->push(new QWidget, QStringLiteral("/"));
        m_detector = {};
        m_audio = std::make_shared<Audio>();
        m_script = std::make_shared<Script>();
        // The lambda reads the members when it is called, so what a test sets after init() and
        // before open() still counts. It holds this, which is why cleanup() replaces it with an
        // empty one.
        VoiceCallPage::setBackendsForTests([this] { return backends(m_detector, m_audio, m_script); });
    }
    void cleanup() {
        // The pages go first, while the fakes and driven timers they use are still in place;
        // events left over from that run next, before the backends and timers are put back.
        m_host.reset();
        TestKit::flushEvents();
        VoiceCallPage::setBackendsForTests({});
        TestKit::restoreTimers();
    }

    // Follows a call from ringing over connecting to listening. While it connects both buttons
    // stay in view but are disabled, so neither a second answer nor a hang-up can cut in.
    void ringingThenAnswered() {
        QPointer<VoiceCallPage> page = open();
        QCOMPARE(label(page, "VoiceCallName"), QStringLiteral("Alice"));
        // Ringing has no status text when the detector could be made; compare
        // detectorUnavailable(), where the reason stands here.
        QCOMPARE(label(page, "VoiceCallStatus"), QString());
        QCOMPARE(shown(page), (QStringList{"HangupButton", "AnswerButton"}));
        QCOMPARE(m_audio->calls, QStringList{"playAsset"}); // after the first frame
        button(page, "AnswerButton")->click();
        QCOMPARE(label(page, "VoiceCallStatus"), QStringLiteral("Connecting..."));
        QVERIFY(!button(page, "HangupButton")->isEnabled());
        QVERIFY(!button(page, "AnswerButton")->isEnabled());
        // Driven time, not a real wait: connecting has to be over within these 550 ms.
        m_timers->advance(550);
        QCOMPARE(label(page, "VoiceCallStatus"), QStringLiteral("Listening..."));
        QCOMPARE(shown(page), QStringList{"HangupButton"});
        QVERIFY(button(page, "HangupButton")->isEnabled());
        QVERIFY(m_detector.made->listening);
    }

    // Drives one turn: the detector reports the end of speech, recognition runs, the answer stream
    // opens, and its first sentence is shown and can be interrupted.
    void answeringShowsTheSentenceAndInterrupt() {
        QPointer<VoiceCallPage> page = open();
        button(page, "AnswerButton")->click();
        m_timers->advance(550);
        m_detector.made->endSpeech();
        // Lets recognition finish and the answer request go out; the sink used next exists once
        // that stream is open.
        m_timers->advance(0);
        m_script->sink->item(piece(QStringLiteral("Nice to hear you. ")));
        m_timers->advance(0);
        QCOMPARE(label(page, "VoiceCallStatus"), QStringLiteral("Answering..."));
        // The piece ends in a space, the label does not: the sentence is shown trimmed.
        QCOMPARE(label(page, "VoiceCallSentence"), QStringLiteral("Nice to hear you."));
        QVERIFY(!page->findChild<QLabel *>(QStringLiteral("VoiceCallSentence"))->isHidden());
        QCOMPARE(shown(page), (QStringList{"HangupButton", "InterruptButton"}));
        button(page, "InterruptButton")->click();
        // Interrupting takes the call back to listening within 500 ms, and the old sentence is
        // hidden rather than left beside the new status.
        m_timers->advance(500);
        QCOMPARE(label(page, "VoiceCallStatus"), QStringLiteral("Listening..."));
        QVERIFY(page->findChild<QLabel *>(QStringLiteral("VoiceCallSentence"))->isHidden());
    }

    void hangupClosesThePage() {
        QPointer<VoiceCallPage> page = open();
        button(page, "AnswerButton")->click();
        m_timers->advance(550);
        button(page, "HangupButton")->click();
        QCOMPARE(label(page, "VoiceCallStatus"), QStringLiteral("Call ended"));
        QCOMPARE(shown(page), QStringList{"HangupButton"});
        // Pins the closing delay at 500 ms: after 499 the page is still the current one, and the
        // one millisecond more closes it.
        m_timers->advance(499);
        QCOMPARE(m_host->nav->currentPage(), page.data());
        m_timers->advance(1);
        // The page may be deleted a little after it leaves the navigator, so this waits for the
        // pointer to turn null.
        QTRY_VERIFY(!page);
        QCOMPARE(m_host->nav->depth(), 1);
    }

    // Esc while thinking (hang-up disabled): the page goes, the call is cleaned up, and the
    // recognition that ends afterwards reaches nothing.
    void escapeWhileThinkingLeaves() {
        QPointer<VoiceCallPage> page = open();
        button(page, "AnswerButton")->click();
        m_timers->advance(550);
        // Has to be set before endSpeech(): otherwise the recognition would be over within
        // advance(0) and the call would have left Thinking.
        m_script->recognizeGate.hold = true;
        m_detector.made->endSpeech();
        m_timers->advance(0);
        QCOMPARE(page->session()->state(), CallState::Thinking);
        QVERIFY(!button(page, "HangupButton")->isEnabled());
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Sent straight to the page, so the test does not depend on which widget has the keyboard
        // focus.
        QCoreApplication::sendEvent(page, &esc);
        QTRY_VERIFY(!page);
        QVERIFY(m_script->recognizerDisposed);
        // Now everything late arrives at once: the held recognition ends, the player reports a
        // state, and five seconds pass for any timer left behind. A call still alive would ask for
        // an answer or still be listening to the player.
        m_script->recognizeGate.release();
        m_audio->report(true);
        m_timers->advance(5000);
        QVERIFY(m_script->streamRequests.isEmpty());
        QCOMPARE(m_audio->stateReceivers(), 0);
    }

    // The detector's error text picks the sentence shown while ringing: one that names the ONNX
    // runtime gives the environment sentence, another such as "model missing" gives the
    // initialization one. After answering, both give the same request to try again.
    void detectorUnavailable_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("ringing");
        QTest::addColumn<QString>("answered");
        const QString ort = QStringLiteral("libonnxruntime: OrtGetApiBase not found");
        QTest::newRow("runtime en") << "en" << ort
                                    << "VAD voice detection is not available in the current environment, possibly due "
                                       "to App Store version restrictions"
                                    << "Voice detection error, please try again";
        QTest::newRow("runtime zh") << "zh" << ort
                                    << QString::fromUtf8("VAD语音检测在当前环境不可用，可能是App Store版本限制")
                                    << QString::fromUtf8("语音检测出错，请重试");
        QTest::newRow("model en") << "en"
                                  << "model missing"
                                  << "VAD voice detection initialization failed"
                                  << "Voice detection error, please try again";
        QTest::newRow("model zh") << "zh"
                                  << "model missing" << QString::fromUtf8("VAD语音检测初始化失败")
                                  << QString::fromUtf8("语音检测出错，请重试");
    }
    void detectorUnavailable() {
        QFETCH(QString, language);
        QFETCH(QString, error);
        QFETCH(QString, ringing);
        QFETCH(QString, answered);
        QVERIFY(TestKit::switchLanguage(language));
        // Before open(), because the failure already shows while the call rings.
        m_detector.createError = error;
        QPointer<VoiceCallPage> page = open();
        QCOMPARE(label(page, "VoiceCallStatus"), ringing);
        button(page, "AnswerButton")->click();
        m_timers->advance(600);
        QCOMPARE(label(page, "VoiceCallStatus"), answered);
        // A call without a detector can still be ended, and closes after the same 500 ms as a
        // working one.
        button(page, "HangupButton")->click();
        m_timers->advance(500);
        QTRY_VERIFY(!page);
    }

    // ------------------------------------------------------------ the chat page's entry

    void chatPageOffersVoiceCall() {
        // The chat page gets silent speech and an AI service that does nothing, so opening a chat
        // needs neither sound nor network.
        ChatPageMedia::registerSpeechFactory([] { return std::make_unique<TestKit::SilentSpeech>(); });
        AIServiceFactory::replaceInstanceBuilder(
            [](AIApiSpec, const QString &, const QString &, std::optional<Json>, std::optional<QString>) {
                return std::unique_ptr<AIService>(new TestKit::NullAIService);
            });
        // These registrations are global and would reach later tests. The guard undoes them even
        // when a failed check returns early from this function.
        const auto cleanUp = qScopeGuard([] {
            for (const QString &name : ChatFeatureRegistry::names()) ChatFeatureRegistry::unregisterFeature(name);
            AppNavigator::unregisterRoute(VoiceCallPage::kRoute);
            ChatPageMedia::registerSpeechFactory({});
            AIServiceFactory::replaceInstanceBuilder({});
            ChatPipelineLinks::resetForTests();
        });
        // Opens the app bar's menu, looks the entry up by its object name and closes the menu
        // again. Gives the entry's text and whether it is enabled, or nothing when it is not
        // offered.
        const auto menuEntry = [](ChatDetailPage *chat) -> std::optional<std::pair<QString, bool>> {
            auto *bar = chat->findChild<ChatAppBar *>(QStringLiteral("chatAppBar"));
            bar->showMenu();
            QMenu *menu = bar->openMenu();
            std::optional<std::pair<QString, bool>> found;
            for (QAction *a : menu ? menu->actions() : QList<QAction *>())
                if (a->objectName() == VoiceCallPage::kCommand) found = std::pair{a->text(), a->isEnabled()};
            if (menu) menu->close();
            return found;
        };
        // Saves the record under a new id, opens its chat and waits until the page is set up,
        // since the menu is read right after. The new id replaces the fixed "c1", so the chats
        // opened here do not share a stored record.
        const auto openChat = [&](Json r) -> QPointer<ChatDetailPage> {
            r["id"] = uuidV4().toStdString();
            StorageService storage(Preferences::instance());
            Json copy = r;
            TestKit::wait(storage.chats().saveChatRecord(copy));
            QPointer<ChatDetailPage> chat = ChatDetailPage::open(r);
            m_host->nav->push(chat);
            TestKit::waitFor([&] { return chat && chat->isSetUp(); });
            return chat;
        };

        // Not registered: offered, disabled, with the reason.
        {
            QPointer<ChatDetailPage> chat = openChat(record());
            QVERIFY(chat);
            const auto entry = menuEntry(chat);
            QVERIFY(entry);
            QVERIFY(!entry->second);
            QVERIFY(!chat->commands().has(VoiceCallPage::kCommand));
            QCOMPARE(ChatCommands::unavailableTooltip(VoiceCallPage::kCommand),
                     QStringLiteral("Voice Call: not available yet"));
            m_host->nav->pop();
        }
        // Only after the block above, which needs the feature to be unregistered.
        VoiceCallPage::registerFeature();
        {
            Json pinned = record();
            pinned["pinned_buttons"] = Json::array({"voice"});
            QPointer<ChatDetailPage> chat = openChat(pinned);
            const auto entry = menuEntry(chat);
            QVERIFY(entry);
            QCOMPARE(entry->first, QStringLiteral("Voice Call"));
            QVERIFY(entry->second);
            // The pinned button pushes the call with the chat's record and API configuration.
            QToolButton *pin = nullptr;
            // The pinned button carries the same object name as the menu entry, so one command is
            // reached from both places.
            for (QToolButton *b : chat->findChild<ChatAppBar *>(QStringLiteral("chatAppBar"))->pinnedButtons())
                if (b->objectName() == VoiceCallPage::kCommand) pin = b;
            QVERIFY(pin);
            QVERIFY(pin->isEnabled());
            pin->click();
            m_timers->advance(0);
            QCOMPARE(m_host->nav->routeNames().last(), VoiceCallPage::kRoute);
            auto *call = qobject_cast<VoiceCallPage *>(m_host->nav->currentPage());
            QVERIFY(call);
            QCOMPARE(call->roleName(), QStringLiteral("Alice"));
            // The role's voice setting reaches the call's context unchanged from the chat's
            // record.
            QCOMPARE(str(call->session()->context()->role(), "language_params"), QStringLiteral("voice=alloy"));
            // Two pages are open: first the call goes, then the chat below it, which leaves the
            // root page for the next block.
            m_host->nav->pop();
            m_timers->advance(0);
            m_host->nav->pop();
        }
        // Without a recognition model: no entry.
        {
            QPointer<ChatDetailPage> chat = openChat(record(false));
            QVERIFY(!menuEntry(chat));
            m_host->nav->pop();
        }
    }
};

KOVRA_TEST_MAIN(TestVoiceCallPage)
#include "tst_voice_call_page.moc"
