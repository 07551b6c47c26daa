// The voice call's states and replies over scripted backends and driven time: ringing,
// answering, the turn going back and forth with the playback reports, interrupt, hang-up and
// leaving; the detector's failures; each kind of reply.
#include "DrivenTimers.h"
#include "FakeAudioPlayer.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "VoiceCallFakes.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/Preferences.h"
#include "services/voice/AudioService.h"
#include "services/voice/VoiceCallContext.h"
#include "services/voice/VoiceCallSession.h"

#include <QSignalSpy>

using namespace CallFakes;

namespace {
// Sets the content and leaves the other fields at their defaults, like a plain text piece of a
// stream.
AIStreamChatResponse piece(const QString &text) {
    AIStreamChatResponse r;
    r.content = text;
    return r;
}
// Writes each entry as role:content, so one comparison covers the speaker, the text and the order.
QStringList contents(const std::vector<Json> &history) {
    QStringList out;
    for (const Json &m : history) out << str(m, "role") + QLatin1Char(':') + str(m, "content");
    return out;
}
} // namespace

// Time moves here only when a test advances m_timers, so delays can be pinned to the millisecond:
// one step to just before the deadline, then one more millisecond. The scripted backends share
// m_script, where a test sets what they answer and reads what they were asked.
class TestVoiceCallSession : public QObject {
    Q_OBJECT

    TestKit::DrivenTimers *m_timers = nullptr;
    // The made member gives access to the detector the call created, so a test can read it once
    // the call has been opened.
    DetectorSlot m_detector;
    std::shared_ptr<Audio> m_audio;
    std::shared_ptr<Script> m_script;
    // The references returned by open() and answered() point into this object and end with it.
    std::unique_ptr<VoiceCallSession> m_call;
    QStringList m_errors, m_infos;
    int m_closeRequests = 0;

    // Has no stream_enabled entry, and the replies are then streamed. Tests of the one-shot reply
    // set it to false.
    Json record() const {
        return Json{{"id", "c1"},
                    {"role_play_enabled", true},
                    {"role", {{"name", "Alice"}, {"language_params", "voice=alloy"}}},
                    {"api", {{"speechModel", "tts"}, {"asrModel", "asr"}}}};
    }
    // A default-constructed Json is null, which stands for the standard record here.
    VoiceCallSession &open(Json chat = {}) {
        if (chat.is_null()) chat = record();
        return openWith(std::move(chat), backends(m_detector, m_audio, m_script));
    }
    // The signals are connected before open(), so a toast raised while the call opens is recorded
    // too.
    VoiceCallSession &openWith(Json chat, VoiceCallBackends b) {
        const Json api = chat["api"];
        m_call = std::make_unique<VoiceCallSession>(chat, api, std::move(b), Preferences::instance());
        connect(m_call.get(), &VoiceCallSession::errorToast, this, [this](const QString &m) { m_errors << m; });
        connect(m_call.get(), &VoiceCallSession::infoToast, this, [this](const QString &m) { m_infos << m; });
        connect(m_call.get(), &VoiceCallSession::closeRequested, this, [this] { ++m_closeRequests; });
        m_call->open();
        // Runs the work that is due at once without letting time pass. Tests read m_detector.made
        // directly after this.
        m_timers->advance(0);
        return *m_call;
    }
    // Answered and listening, the detector on.
    VoiceCallSession &answered(Json chat = {}) {
        // The 550 ms below are the 500 ms of connecting plus the 50 ms before the detector starts,
        // both pinned in ringingIgnoresPlaybackAndAnswersOnce.
        VoiceCallSession &call = open(std::move(chat));
        call.startRinging();
        call.answer();
        m_timers->advance(550);
        return call;
    }
    // An utterance answered: the reply stream is open.
    void utterance() {
        // Ends the speech with the fake's default samples, then runs recognition and the reply
        // request as far as they get without time passing. With recognizeGate held the call stops
        // in Thinking instead of reaching the reply.
        m_detector.made->endSpeech();
        m_timers->advance(0);
    }

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        // Installed before the call exists, so the call's timers are driven ones from the start.
        m_timers = &TestKit::driveTimers();
        // Drops the pointer and the scripted errors of the test before.
        m_detector = {};
        m_audio = std::make_shared<Audio>();
        m_script = std::make_shared<Script>();
        m_errors.clear();
        m_infos.clear();
        m_closeRequests = 0;
    }
    void cleanup() {
        // The call goes first, while the driven timers are still in place, and the real timers
        // come back after the pending events have run. The vibrator is reset because
        // patTagsVibrate installs a replacement that would outlast its test.
        m_call.reset();
        TestKit::flushEvents();
        TestKit::restoreTimers();
        Vibrator::replace(nullptr);
    }

    // ---------------------------------------------------------------- ringing and turns

    void ringingIgnoresPlaybackAndAnswersOnce() {
        VoiceCallSession &call = open();
        QCOMPARE(call.state(), CallState::Waiting);
        QCOMPARE(call.statusText(), QString());
        call.startRinging();
        QCOMPARE(m_audio->calls, QStringList{"playAsset"});
        // The two reports are 900 ms apart, far enough for each to be acted on at once, and the
        // 2000 ms after them cover the later check. It is the Waiting state that makes them count
        // for nothing.
        m_audio->report(true);
        m_timers->advance(900);
        m_audio->report(false);
        m_timers->advance(2000);
        QCOMPARE(call.state(), CallState::Waiting);
        QCOMPARE(call.statusText(), QString());

        call.answer();
        call.answer(); // the second press finds it busy
        QCOMPARE(call.statusText(), QStringLiteral("Connecting..."));
        QVERIFY(call.isProcessing());
        // One stop from two presses: the ringing is silenced once and the second press does not
        // repeat it.
        QCOMPARE(m_audio->count("stop"), 1);
        m_timers->advance(499);
        QCOMPARE(call.state(), CallState::Waiting);
        m_timers->advance(1);
        QCOMPARE(call.state(), CallState::Listening);
        QCOMPARE(call.statusText(), QStringLiteral("Listening..."));
        QVERIFY(!call.isProcessing());
        // Listening as a state comes 50 ms before the detector runs, so state() and isListening()
        // differ in between.
        m_timers->advance(49);
        QCOMPARE(m_detector.made->starts, 0);
        m_timers->advance(1);
        QCOMPARE(m_detector.made->starts, 1);
        QVERIFY(call.isListening());
        // Two quiet seconds show that no leftover timer starts the detector again or stops the
        // audio.
        m_timers->advance(2000);
        QCOMPARE(m_detector.made->starts, 1);
        QCOMPARE(m_audio->count("stop"), 1);
    }

    void playingWhileListeningAnswers() {
        VoiceCallSession &call = answered();
        m_timers->advance(1000);
        // No reply was asked for here: the playback report alone moves the call to Answering and
        // switches the detector off.
        m_audio->report(true);
        QCOMPARE(call.state(), CallState::Answering);
        QCOMPARE(call.statusText(), QStringLiteral("Answering..."));
        QVERIFY(!call.isListening());
        QCOMPARE(m_detector.made->stops, 1);
    }

    void playingWhileThinkingChangesNothing() {
        VoiceCallSession &call = answered();
        // Holding recognition keeps the call in Thinking for as long as the test needs.
        m_script->recognizeGate.hold = true;
        m_timers->advance(1000);
        utterance();
        QCOMPARE(call.state(), CallState::Thinking);
        QCOMPARE(call.statusText(), QStringLiteral("Thinking..."));
        m_audio->report(true);
        m_timers->advance(2000);
        QCOMPARE(call.state(), CallState::Thinking);
        // Lets the held recognition finish before the fixture is taken down.
        m_script->recognizeGate.release();
    }

    void notPlayingWithQueueStaysAnswering() {
        VoiceCallSession &call = answered();
        m_timers->advance(1000);
        m_audio->report(true);
        // With something still queued, a not-playing report is a gap between two sentences and not
        // the end of the reply. The 5000 ms below go well past the check that would hand the turn
        // back.
        m_audio->queued = true;
        m_timers->advance(900);
        m_audio->report(false);
        m_timers->advance(5000);
        QCOMPARE(call.state(), CallState::Answering);
    }

    // Two reports 300 ms apart: the first acts at once; the second is looked at again 800 ms
    // later with the player's flag at that moment.
    void secondReportIsRecheckedLater_data() {
        QTest::addColumn<bool>("playingAtRecheck");
        QTest::addColumn<bool>("listensAgain");
        QTest::newRow("still playing") << true << false;
        QTest::newRow("stopped") << false << true;
    }
    void secondReportIsRecheckedLater() {
        QFETCH(bool, playingAtRecheck);
        QFETCH(bool, listensAgain);
        // Counted from the first report at 0: the second comes at 300, the checks below fall at
        // 1099, 2099 and 2100, and the re-check of the second report is at 1100.
        VoiceCallSession &call = answered();
        m_timers->advance(1000);
        m_audio->report(true);
        QCOMPARE(call.state(), CallState::Answering);
        m_timers->advance(300);
        m_audio->report(false);
        // Set apart from the report itself, so in the first row the flag contradicts the report
        // and the flag has to win.
        m_audio->playing = playingAtRecheck;
        m_timers->advance(799);
        QCOMPARE(call.state(), CallState::Answering);
        // Re-checked at 1100: not playing schedules the 1 s check, which at 2100 finds the last
        // change (at 0) 2.1 s old.
        m_timers->advance(1000);
        QCOMPARE(call.state(), CallState::Answering);
        m_timers->advance(1);
        QCOMPARE(call.state(), listensAgain ? CallState::Listening : CallState::Answering);
    }

    void notPlayingTooSoonAfterAChangeWaits() {
        // Counted from the playing report at 0: the not-playing report at 900 is the last change,
        // and the check at 1900 finds it 1000 ms old, short of the 1500 ms needed. No further
        // report follows, so nothing starts another check and the turn stays.
        VoiceCallSession &call = answered();
        m_timers->advance(1000);
        m_audio->report(true);
        m_timers->advance(900);
        m_audio->report(false);  // acted on at once (900 ms after the last)
        m_timers->advance(1000); // the check finds it 1000 ms old
        QCOMPARE(call.state(), CallState::Answering);
        m_timers->advance(5000);
        QCOMPARE(call.state(), CallState::Answering);
    }

    // The real queue: after the last sentence its player reports a burst (playing, then not
    // playing three times); the call listens again about 1.8 s later.
    void realQueueBurstReturnsTheTurn() {
        TestKit::FakeAudioPlayers players;
        players.autoReport = true;
        // Releases the shared service so that the next instance() is a new one, made while the
        // fake players are in place.
        AudioService::release();
        // Starts from the real backends and swaps the detector, recognizer, synthesizer and chat.
        // The audio stays real, which is the point of this test.
        VoiceCallBackends b = VoiceCallBackends::real(Preferences::instance());
        b.detector = m_detector.factory();
        b.recognizer = std::make_unique<Recognizer>(m_script);
        b.synthesizer = std::make_unique<Synthesizer>(m_script);
        b.chat = std::make_unique<Chat>(m_script);
        VoiceCallSession &call = openWith(record(), std::move(b));
        call.answer();
        m_timers->advance(600);
        QCOMPARE(call.state(), CallState::Listening);
        TestKit::wait(AudioService::instance().enqueue(QStringLiteral("/a/1.mp3")));
        TestKit::wait(AudioService::instance().enqueue(QStringLiteral("/a/2.mp3")));
        m_timers->advance(0);
        QCOMPARE(call.state(), CallState::Answering);
        m_timers->advance(3000);
        TestKit::FakeAudioPlayer *player = players.latest();
        // Index 1 is the second of the two queued files, so completion now means the whole queue
        // has been played.
        player->index = 1;
        player->reportState(true, AudioProcessing::Completed);
        // 1800 ms is the 800 ms until the re-check plus the 1 s check it schedules. By then the
        // last change is 1800 ms old, past the 1500 ms needed.
        m_timers->advance(1799);
        QCOMPARE(call.state(), CallState::Answering);
        m_timers->advance(1);
        QCOMPARE(call.state(), CallState::Listening);
        // The call is destroyed before the service it listens to is released, and both are gone
        // before the fake players leave scope.
        m_call.reset();
        AudioService::release();
    }

    void interruptListensAgain() {
        VoiceCallSession &call = answered();
        m_timers->advance(1000);
        m_audio->report(true);
        // Leaves just the calls that the interrupt makes.
        m_audio->calls.clear();
        call.interrupt();
        m_timers->advance(0);
        // Playback is stopped first and the queue emptied after it, and both happen without
        // waiting for the 500 ms.
        QCOMPARE(m_audio->calls, (QStringList{"stop", "clearQueue"}));
        QVERIFY(call.isProcessing());
        call.interrupt(); // busy: nothing
        m_timers->advance(499);
        QCOMPARE(call.state(), CallState::Answering);
        m_timers->advance(1);
        QCOMPARE(call.state(), CallState::Listening);
        QVERIFY(!call.isProcessing());
        m_timers->advance(50);
        // The second start: the first came with the answer, and this one follows 50 ms after the
        // return to Listening.
        QCOMPARE(m_detector.made->starts, 2);
        QCOMPARE(m_audio->calls, (QStringList{"stop", "clearQueue"}));
    }

    void hangupEndsAndCloses() {
        VoiceCallSession &call = answered();
        // Speech still being recorded: the fake detector submits it when it is stopped, which
        // hangup() does.
        m_detector.made->speechInProgress = std::vector<float>(4000, 0.2f);
        call.hangup();
        QCOMPARE(call.state(), CallState::Ended);
        QCOMPARE(call.statusText(), QStringLiteral("Call ended"));
        // Just the last two calls are compared, since answering has already added a stop of its
        // own.
        QCOMPARE(m_audio->calls.mid(m_audio->calls.size() - 2), (QStringList{"stop", "clearQueue"}));
        // Stopping the detector submitted speech: no turn on an ended call.
        m_timers->advance(0);
        QCOMPARE(m_script->recognized, 0);
        QCOMPARE(call.state(), CallState::Ended);
        m_timers->advance(499);
        // The state is Ended at once, but the request to close comes 500 ms later, which leaves
        // the ended text on show for that time.
        QCOMPARE(m_closeRequests, 0);
        m_timers->advance(1);
        QCOMPARE(m_closeRequests, 1);
    }

    // Leaving during thinking: the clean-up runs in full and nothing of the call acts after it.
    void leavingWhileThinkingStopsEverything() {
        VoiceCallSession &call = answered();
        m_script->recognizeGate.hold = true;
        m_timers->advance(1000);
        utterance();
        QCOMPARE(call.state(), CallState::Thinking);
        // Taken before close(), so the detector's flag can be read and its signals sent
        // afterwards.
        Detector *detector = m_detector.made;
        m_audio->calls.clear();
        call.close();
        QVERIFY(!call.isActive());
        QVERIFY(m_script->recognizerDisposed);
        QVERIFY(detector->disposed);
        // Leaving stops playback but, unlike hangup() and interrupt(), does not clear the queue.
        QCOMPARE(m_audio->calls, QStringList{"stop"});
        // From here each source of events is tried on the closed call: the held recognition
        // finishes, playback reports, and the detector starts and ends speech.
        m_script->recognizeGate.release();
        m_audio->report(true);
        detector->speak();
        detector->endSpeech();
        m_timers->advance(5000);
        QCOMPARE(m_timers->pendingCount(), 0);
        // Recognition did finish, but its text came too late to be recorded or to lead to a
        // request.
        QVERIFY(call.history().empty());
        QVERIFY(m_script->streamRequests.isEmpty());
        // close() leaves the state as it was and does not move it to Ended.
        QCOMPARE(call.state(), CallState::Thinking);
        QCOMPARE(m_audio->calls, QStringList{"stop"});
        QVERIFY(m_errors.isEmpty());
        // The signals of the detector and the queue reach nothing any more.
        QCOMPARE(m_audio->stateReceivers(), 0);
    }

    // ---------------------------------------------------------------- the detector

    void detectorCannotBeMade_data() {
        // The ringing column is the status shown before the call is answered, the answered column
        // the one after it.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("ringing");
        QTest::addColumn<QString>("answered");
        const QString missingEn = QStringLiteral(
            "VAD voice detection is not available in the current environment, possibly due to App Store version "
            "restrictions");
        // An error that names OrtGetApiBase selects the message about the environment. The rest of
        // the error text is not shown to the user.
        QTest::newRow("runtime missing, en")
            << "en"
            << "OrtGetApiBase not available: gone" << missingEn << "Voice detection error, please try again";
        QTest::newRow("runtime missing, zh") << "zh"
                                             << "OrtGetApiBase not available: gone"
                                             << QString::fromUtf8("VAD语音检测在当前环境不可用，可能是App Store版本限制")
                                             << QString::fromUtf8("语音检测出错，请重试");
        // Other errors get the general initialization message, and the detail after the colon
        // stays out of it as well.
        QTest::newRow("other, en") << "en"
                                   << "Voice-activity model missing: x"
                                   << "VAD voice detection initialization failed"
                                   << "Voice detection error, please try again";
        QTest::newRow("other, zh") << "zh"
                                   << "Voice-activity model missing: x" << QString::fromUtf8("VAD语音检测初始化失败")
                                   << QString::fromUtf8("语音检测出错，请重试");
    }
    void detectorCannotBeMade() {
        QFETCH(QString, language);
        QFETCH(QString, error);
        QFETCH(QString, ringing);
        QFETCH(QString, answered);
        QVERIFY(TestKit::switchLanguage(language));
        // Set before open(), because the detector is created while the call opens.
        m_detector.createError = error;
        VoiceCallSession &call = open();
        QVERIFY(!call.isVadInitialized());
        QCOMPARE(call.statusText(), ringing);
        // The call can still be answered without a detector: it reaches Listening, isListening()
        // stays false, and the status changes from the initialization message to the detection
        // one.
        call.answer();
        m_timers->advance(550);
        QCOMPARE(call.state(), CallState::Listening);
        QCOMPARE(call.statusText(), answered);
        QVERIFY(!call.isListening());
        // Hanging up works as usual with no detector to stop, and the close request comes after
        // the same 500 ms.
        call.hangup();
        m_timers->advance(500);
        QCOMPARE(m_closeRequests, 1);
    }

    void detectorThatCannotStartOrFails() {
        VoiceCallSession &call = open();
        // Set after open() and before answer(): creation succeeds and it is the start, 550 ms
        // after the answer, that fails.
        m_detector.made->failStart = true;
        call.answer();
        m_timers->advance(550);
        QVERIFY(!call.isListening());
        QCOMPARE(call.statusText(), QStringLiteral("Voice detection error, please try again"));
        m_detector.made->fail(QStringLiteral("microphone gone"));
        // One toast for two failures: the failed start shows in the status text alone, while a
        // failure reported by the detector raises a toast. The toast has the localized text and
        // not the detector's own message.
        QCOMPARE(m_errors, QStringList{"Voice detection error, please try again"});
        QCOMPARE(call.state(), CallState::Listening);
    }

    void speechStartCutsTheReplyOff() {
        VoiceCallSession &call = answered();
        m_timers->advance(1000);
        m_audio->report(true);
        m_audio->calls.clear();
        // Speech during playback silences the audio at once. The queue is not cleared, and the
        // status text already says Listening while the state stays Answering.
        m_detector.made->speak();
        m_timers->advance(0);
        QCOMPARE(m_audio->calls, QStringList{"stop"});
        QCOMPARE(call.statusText(), QStringLiteral("Listening..."));
        QCOMPARE(call.state(), CallState::Answering);
    }

    // ---------------------------------------------------------------- replies

    void streamedReplyIsSpokenSentenceBySentence() {
        VoiceCallSession &call = answered();
        utterance();
        QCOMPARE(call.state(), CallState::Answering);
        // Checked before use, since the pieces below are sent through this pointer.
        QVERIFY(m_script->sink);
        // Five pieces but four spoken sentences: the one in brackets is left out of the speech and
        // still kept in the history.
        const QStringList pieces{"Hello there. ", "(nods)", "How are you? ", "I am fine! ", "Bye."};
        for (const QString &p : pieces) m_script->sink->item(piece(p));
        m_script->sink->finish();
        m_timers->advance(0);
        // The speech filter trims each sentence.
        QCOMPARE(m_script->synthesized, (QStringList{"Hello there.", "How are you?", "I am fine!", "Bye."}));
        // Each synthesized file goes into the queue in the order of the sentences, numbered by the
        // fake synthesizer.
        QCOMPARE(m_audio->starting("enqueue:"),
                 (QStringList{"/audio/1.mp3", "/audio/2.mp3", "/audio/3.mp3", "/audio/4.mp3"}));
        QCOMPARE(call.currentSentence(), QStringLiteral("Bye."));
        // The history holds the raw text of the pieces joined together, with the brackets and the
        // spaces that the speech filter removes.
        QCOMPARE(contents(call.history()), (QStringList{"user:Hello", "assistant:" + pieces.join(QString())}));
        // Nothing queued (the fake's queue says so): listening 500 ms on.
        m_timers->advance(499);
        QCOMPARE(call.state(), CallState::Answering);
        m_timers->advance(1);
        QCOMPARE(call.state(), CallState::Listening);
        // The last sentence stays on show through the 500 ms and is cleared when the call listens
        // again.
        QCOMPARE(call.currentSentence(), QString());
    }

    void queuedSentencesLeaveTheTurnToPlayback() {
        VoiceCallSession &call = answered();
        utterance();
        // Set before the stream ends, because that is when the call decides between listening
        // after 500 ms and waiting for playback. After 3000 ms the short way would long have been
        // taken.
        m_audio->queued = true;
        m_script->sink->item(piece(QStringLiteral("One. ")));
        m_script->sink->finish();
        m_timers->advance(3000);
        QCOMPARE(call.state(), CallState::Answering);
    }

    void patTagsVibrate() {
        auto vibrator = std::make_unique<FakeVibrator>();
        // Shares the record of buzzes before the vibrator is handed over, so the test can still
        // read it afterwards.
        auto buzzes = vibrator->buzzes;
        Vibrator::replace(std::move(vibrator));
        VoiceCallSession &call = answered();
        utterance();
        const qint64 start = Clock::nowMillis();
        // The two tags differ in case and in the closing slash, and both have to count.
        m_script->sink->item(piece(QStringLiteral("<PAT />hi<pat>")));
        m_script->sink->finish();
        m_timers->advance(0);
        QCOMPARE(int(buzzes->size()), 1);
        // The first buzz starts at once, but the text after it has not been synthesized yet:
        // speech waits for the tag before it.
        QVERIFY(m_script->synthesized.isEmpty());
        m_timers->advance(1000);
        QCOMPARE(int(buzzes->size()), 2);
        QCOMPARE((*buzzes)[0].ms, 200);
        QCOMPARE((*buzzes)[1].ms, 200);
        QCOMPARE((*buzzes)[0].atMs - start, 0);
        // The second buzz starts 500 ms after the first: 200 ms of vibration and a 300 ms pause.
        QCOMPARE((*buzzes)[1].atMs - start, 200 + 300);
        // The tags themselves are neither spoken nor shown; what is left is the text between them.
        QCOMPARE(m_script->synthesized, QStringList{"hi"});
        QCOMPARE(call.currentSentence(), QStringLiteral("hi"));
    }

    void interruptStopsTheStreamedReply() {
        VoiceCallSession &call = answered();
        utterance();
        m_script->sink->item(piece(QStringLiteral("One. ")));
        m_script->sink->item(piece(QStringLiteral("Two. ")));
        m_timers->advance(0);
        QCOMPARE(m_script->synthesized.size(), 2);
        call.interrupt();
        m_timers->advance(0);
        // The source keeps sending after the interrupt. These pieces must not be spoken, and the
        // stream has to be cancelled.
        m_script->sink->item(piece(QStringLiteral("Three. ")));
        m_script->sink->item(piece(QStringLiteral("Four. ")));
        m_timers->advance(0);
        QVERIFY(m_script->streamCancelled);
        QCOMPARE(m_script->synthesized.size(), 2);
        QCOMPARE(m_audio->starting("enqueue:").size(), 2);
        // The part of the reply that was already spoken is not recorded either, so the history
        // ends with the user's words.
        QCOMPARE(contents(call.history()), QStringList{"user:Hello"});
        // 500 ms back to Listening and 50 ms until the detector runs, with 50 ms to spare, so the
        // next utterance finds it on.
        m_timers->advance(600);
        QCOMPARE(call.state(), CallState::Listening);
        QCOMPARE(call.currentSentence(), QString());
        // The next utterance is asked without the interrupted reply.
        utterance();
        QCOMPARE(m_script->streamRequests.size(), 2);
        const Json last = m_script->streamRequests.last();
        QCOMPARE(str(last.back(), "content"), QStringLiteral("Hello"));
        // Both utterances are transcribed as Hello, so two of them side by side at the end mean
        // that no assistant entry lies between.
        QCOMPARE(str(last[last.size() - 2], "content"), QStringLiteral("Hello"));
    }

    void streamFailureFallsBackToOneShot() {
        VoiceCallSession &call = answered();
        utterance();
        // The stream fails before its first piece, so nothing has been spoken when the fallback
        // begins.
        m_script->sink->fail(QStringLiteral("Stream message error: boom"));
        m_timers->advance(0);
        QCOMPARE(m_infos, QStringList{"Streaming API failed, trying to use non-streaming API"});
        QCOMPARE(m_script->sendRequests.size(), 1);
        // The one-shot request carries the same messages as the failed stream; the user's words
        // are not added a second time.
        QVERIFY(m_script->sendRequests.first() == m_script->streamRequests.first());
        // A whole reply is played directly and does not go through the queue.
        QCOMPARE(m_audio->starting("play:"), QStringList{"/audio/1.mp3"});
        QCOMPARE(contents(call.history()), (QStringList{"user:Hello", "assistant:A whole reply."}));
    }

    void oneShotReplyAndAnInterruptWhileItIsOnItsWay() {
        Json chat = record();
        chat["stream_enabled"] = false;
        VoiceCallSession &call = answered(chat);
        utterance();
        QCOMPARE(m_audio->starting("play:"), QStringList{"/audio/1.mp3"});
        // A one-shot reply sets no current sentence, unlike a streamed one.
        QCOMPARE(call.currentSentence(), QString());
        QVERIFY(m_script->streamRequests.isEmpty());

        // The next request is held; the user interrupts meanwhile.
        m_timers->advance(2000);
        m_audio->report(true); // the first reply plays
        m_timers->advance(900);
        // The player's burst at the end: the second report is re-checked 800 ms on, and the
        // turn comes back once the last acted-on change is 1500 ms old.
        m_audio->report(false);
        m_timers->advance(300);
        // Counted from the playing report at 0: this one comes at 1200, 300 ms after the change at
        // 900, so it is re-checked at 2000. The 1 s check that follows, at 3000, finds the change
        // 2100 ms old and hands the turn back, inside the wait that runs to 3200.
        m_audio->report(false);
        m_timers->advance(2000);
        QCOMPARE(call.state(), CallState::Listening);
        // Holds the one-shot request on its way so that the interrupt comes before its reply.
        m_script->sendGate.hold = true;
        m_script->reply = QStringLiteral("Second reply.");
        utterance();
        QCOMPARE(call.state(), CallState::Answering);
        call.interrupt();
        m_timers->advance(600);
        QCOMPARE(call.state(), CallState::Listening);
        m_script->sendGate.release();
        m_timers->advance(0);
        // The late reply is still recorded, but it is neither synthesized nor played: the two
        // counts below stay at the one from the first reply. An interrupted stream, by contrast,
        // leaves no entry.
        QCOMPARE(contents(call.history()).last(), QStringLiteral("assistant:Second reply."));
        QCOMPARE(m_audio->starting("play:").size(), 1);
        QCOMPARE(m_script->synthesized.size(), 1);

        // The reply after that plays again.
        m_script->reply = QStringLiteral("Third reply.");
        utterance();
        // The interrupt silenced just the reply it was meant for.
        QCOMPARE(m_audio->starting("play:").size(), 2);
    }

    void oneShotFailures() {
        Json chat = record();
        chat["stream_enabled"] = false;
        VoiceCallSession &call = answered(chat);
        // Three failures in turn on the same call: synthesis, playback and the request itself. The
        // call has to come back to Listening after each without a toast.
        m_script->failSynthesis = true;
        utterance();
        QCOMPARE(call.state(), CallState::Listening); // synthesis failed: back at once
        QCOMPARE(contents(call.history()).last(), QStringLiteral("assistant:A whole reply."));
        m_script->failSynthesis = false;
        m_audio->failPlay = true;
        // Gives the detector its 50 ms to start again before the next utterance.
        m_timers->advance(100);
        utterance();
        QCOMPARE(call.state(), CallState::Answering);
        m_timers->advance(500); // playback failed: back 500 ms later
        QCOMPARE(call.state(), CallState::Listening);
        m_script->sendError = QStringLiteral("Send message error: down");
        m_timers->advance(100);
        utterance();
        // A failed request hands the turn back at once, like failed synthesis and without the 500
        // ms of failed playback.
        QCOMPARE(call.state(), CallState::Listening);
        QVERIFY(!call.isProcessing());
        QVERIFY(m_errors.isEmpty());
    }

    void recognitionFailure_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("toast");
        QTest::newRow("en") << "en"
                            << "Speech recognition error, x";
        QTest::newRow("zh") << "zh" << QString::fromUtf8("语音识别出错，x");
    }
    void recognitionFailure() {
        QFETCH(QString, language);
        QFETCH(QString, toast);
        QVERIFY(TestKit::switchLanguage(language));
        VoiceCallSession &call = answered();
        m_script->recognizeError = QStringLiteral("x");
        utterance();
        // The recognizer's own text, x, is put into the localized message.
        QCOMPARE(m_errors, QStringList{toast});
        QCOMPARE(call.state(), CallState::Listening);
        QVERIFY(!call.isProcessing());
        m_timers->advance(50);
        // The detector is started a second time 50 ms later, so the user can simply speak again.
        QCOMPARE(m_detector.made->starts, 2);
    }

    void emptyTranscriptIsKeptButNotSent() {
        VoiceCallSession &call = answered();
        m_script->text = QString();
        utterance();
        // The empty text is recorded as a user entry, yet the request built from the history has
        // system messages only.
        QCOMPARE(contents(call.history()), QStringList{"user:"});
        const Json sent = m_script->streamRequests.first();
        for (const Json &m : sent) QVERIFY(str(m, "role") == QLatin1String("system"));
    }

    void endOfSpeechWithoutSamplesListensAgain() {
        VoiceCallSession &call = answered();
        // An empty sample list is turned away before recognition. The state is checked without
        // advancing time, so the return to Listening happens within the call itself.
        m_detector.made->endSpeech({});
        QCOMPARE(call.state(), CallState::Listening);
        QVERIFY(!call.isProcessing());
        m_timers->advance(50);
        QCOMPARE(m_detector.made->starts, 2);
        QCOMPARE(m_script->recognized, 0);
    }
};

KOVRA_TEST_MAIN(TestVoiceCallSession)
#include "tst_voice_call_session.moc"
