// Continuation and rewrite by the model, through the reader's session with a recording AI
// service: the request, every outcome and its toast, the reasoning log, what is stored, and
// changes to the story while a reply is awaited.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "StoryTestKit.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/stories/StoryContinuation.h"
#include "services/stories/StoryReaderSession.h"
#include "services/stories/StoryRewrite.h"
#include "services/stories/StorySaveQueue.h"
#include "utils/prompts/ThinkingLog.h"

#include <QTest>

using Notice = StoryReaderSession::Notice;
using State = StoryReaderSession::ButtonState;

using StoryTest::open;
using StoryTest::settled;

namespace {

// n lines of the cast, alternating Alice and narration.
QString lines(int n) {
    // lines(4) gives Alice: new 0, [Narration] new 1, Alice: new 2 and [Narration] new 3, with no
    // line break at the end. Each line parses to one talk, so n is also the number of talks a test
    // expects.
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << (i % 2 ? QStringLiteral("[Narration] new %1").arg(i) : QStringLiteral("Alice: new %1").arg(i));
    return out.join(QLatin1Char('\n'));
}

// The prompt is the last message whether or not a system message comes before it, so this works
// for stories with and without a system prompt.
QString userPrompt(const AIChatRequest &r) { return r.messages.last().content; }

} // namespace

// Each test stores a story, opens a reader session on it, queues replies or failures in the script
// and runs a generation. It then compares the recorded request, the session, the notices and the
// stored file. Tests that act while a reply is awaited set hold, start the task without waiting
// for it, and wait until the request has been recorded before changing anything. The file is
// compared only after settled(), because the session's changes reach it later than they reach the
// session.
class TestStoryGeneration : public QObject {
    Q_OBJECT
    std::shared_ptr<StoryTest::Script> m_script;

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        // The script takes the place of the AI service: it records each request and answers from
        // its queues, so a test has to fill them before it starts the generation.
        m_script = StoryTest::installScript();
        StoryReaderSession::setProgressDelayForTests(0);
        StoryTest::setApiConfigs(Json::array({StoryTest::apiConfig("cfg1")}));
        // Fixes the time from which new talk ids are made. 1718000000000000 microseconds are
        // 1718000000000 milliseconds, hence the expected id generated_1718000000000_0.
        TestKit::clock().setMicros(1718000000000000LL);
    }
    // The order matters: the session's work has to settle while the scripted service is still
    // installed. After that the builder and the progress delay go back, so that neither carries
    // over into another test.
    void cleanup() {
        QVERIFY(settled());
        AIServiceFactory::replaceInstanceBuilder({});
        StoryReaderSession::setProgressDelayForTests(-1);
    }

    // The story names no settings of its own, so the defaults show in the request: 6 sentences and
    // a context count of 50. That count is doubled, which makes the window talks 50 to 149.
    void continuationRequest() {
        Json doc = StoryTest::document(150, 150);
        doc["system_prompt"] = "Stay gentle";
        auto o = open(StoryTest::storeStory("s1", doc));
        m_script->replies << lines(6);
        TestKit::wait(StoryContinuation::generateStoryEndingDirect(o->session));
        QCOMPARE(m_script->requests.size(), 1);
        const AIChatRequest &r = m_script->requests[0];
        QCOMPARE(r.model, QStringLiteral("gpt-4o-mini"));
        // A request without a temperature would read as 0 here and fail, so this also proves that
        // one was set.
        QCOMPARE(r.temperature.value_or(0), 0.8);
        QCOMPARE(r.messages.size(), 2);
        QCOMPARE(r.messages[0].content, QStringLiteral("Stay gentle"));
        const QString prompt = userPrompt(r);
        QVERIFY(prompt.contains(QStringLiteral("Alice: line 51\n"))); // the last 100 of 150
        QVERIFY(!prompt.contains(QStringLiteral("line 49\n")));
        QVERIFY(prompt.contains(QStringLiteral("exactly 6 sentences")));
        // With no roles remembered in the story the whole section has to vanish from the prompt,
        // heading included.
        QVERIFY(!prompt.contains(QStringLiteral("Character Restrictions")));
    }

    void anOverrideReplacesTheTemplate() {
        // The preference is one JSON object in a string, keyed by template name. The override
        // replaces the built-in text entirely but is filled from the same variables, here the
        // count passed in and the story's title.
        Preferences::instance().setString(
            QStringLiteral("custom_prompts"),
            QStringLiteral(R"({"storyEndingPrompt":"Write {{count}} for {{story_title}}"})"));
        auto o = open(StoryTest::storeStory("s1", StoryTest::document(2, 2)));
        TestKit::wait(StoryContinuation::generateCustomStoryEnding(o->session, 3, QString(), {}));
        QCOMPARE(userPrompt(m_script->requests[0]), QStringLiteral("Write 3 for Tale"));
    }

    // A plain tap has no dialog in which to choose roles, so it takes lastSelectedRoles from the
    // document. The ids a1 and b1 reach the prompt as names.
    void rememberedRolesRestrictTheTap() {
        Json doc = StoryTest::document(2, 2);
        doc["lastSelectedRoles"] = Json::array({"a1", "b1"});
        auto o = open(StoryTest::storeStory("s1", doc));
        TestKit::wait(StoryContinuation::generateStoryEndingDirect(o->session));
        const QString prompt = userPrompt(m_script->requests[0]);
        QVERIFY(prompt.contains(
            QStringLiteral("Character Restrictions: This generation is limited to the following roles: Alice、Bob")));
        // A tap carries no suggestion either, so the section for one is left out.
        QVERIFY(!prompt.contains(QStringLiteral("Special Requirements")));
    }

    // A row gives the scripted reply or failure, the number of talks the story gains and the exact
    // list of toasts. Too few talks are still added, with a warning, and too many are all kept
    // without one.
    void outcomes_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("added");
        QTest::addColumn<QStringList>("toasts");
        QTest::newRow("4 of 6") << lines(4) << "" << 4
                                << QStringList{"warning:AI generated 4 sentences, less than required 6 sentences"};
        QTest::newRow("8 of 6") << lines(8) << "" << 8 << QStringList{};
        // A reply of nothing but white space gets its own message, apart from a reply that has
        // text but yields no talk.
        QTest::newRow("empty") << "  \n "
                               << "" << 0 << QStringList{"error:Parsing generated talks result error empty"};
        // Carol is not in the cast and the second line holds only a number, so neither line
        // becomes a talk.
        QTest::newRow("nothing parsed") << "Carol: hi\n1."
                                        << "" << 0 << QStringList{"error:Parsing generated talks result error"};
        QTest::newRow("thrown") << ""
                                << "HTTP 500" << 0 << QStringList{"error:Story ending generated failed: HTTP 500"};
    }
    void outcomes() {
        QFETCH(QString, reply);
        QFETCH(QString, failure);
        QFETCH(int, added);
        QFETCH(QStringList, toasts);
        const StoryEntry entry = StoryTest::storeStory("s1", StoryTest::document(3, 3));
        const QByteArray before = StoryTest::fileText("s1");
        auto o = open(entry);
        m_script->replies << reply;
        // The rows without a failure queue an empty text here, which leaves the reply to be
        // delivered.
        m_script->failures << failure;
        QList<int> states;
        // The Generating state is over by the time the wait returns, so the states are recorded as
        // the signal reports them.
        connect(o->session.get(), &StoryReaderSession::stateChanged, this,
                [&] { states << int(o->session->buttonState()); });
        TestKit::wait(StoryContinuation::generateStoryEndingDirect(o->session));
        QVERIFY(settled());
        QStringList got;
        for (const auto &[kind, text] : o->notices)
            got << (kind == Notice::Error ? "error:" : kind == Notice::Warning ? "warning:" : "info:") + text;
        QCOMPARE(got, toasts);
        QVERIFY(states.contains(int(State::Generating)));
        QVERIFY(!o->session->isGenerating());
        QVERIFY(!o->session->hasGeneratingKeys());
        QCOMPARE(o->session->talkCount(), 3 + added);
        // When nothing is added the file must stay the same byte for byte. That also rules out
        // storing the settings of a generation that brought no talks.
        if (added == 0) {
            QCOMPARE(StoryTest::fileText("s1"), before);
            QVERIFY(o->session->buttonState() == State::AtEnd);
            return;
        }
        // The position counts the talks shown. All 3 were read before, and showing the first new
        // one, at index 3, makes it 4; the other new talks wait for the reader's taps.
        QCOMPARE(o->session->lastReadIndex(), 4); // the first new talk revealed
        const Json stored = StoryTest::fileDocument("s1");
        QCOMPARE(int(stored["talks"].size()), 3 + added);
        // What is stored is the number asked for, 6, not the 4 or 8 that arrived. Comparing dumped
        // text checks the type as well, since the text "6" would be dumped with its quotes.
        QCOMPARE(dumpJson(stored["lastGenerateCount"]), dumpJson(Json(6)));
        QCOMPARE(dumpJson(stored["lastSelectedRoles"]), dumpJson(Json::array()));
        // The stored context count is the plain 50, although the request uses twice as many talks.
        // Storing the doubled number would widen the window with every generation.
        QCOMPARE(dumpJson(stored["contextCount"]), dumpJson(Json(50)));
        QCOMPARE(dumpJson(stored["selectedApiId"]), dumpJson(Json("cfg1")));
        QCOMPARE(dumpJson(stored["last_read_index"]), dumpJson(Json(4)));
        // The first new talk follows the 3 old ones, so it is at index 3. Its id is the fixed time
        // in milliseconds and the talk's place in the reply, starting at 0.
        QCOMPARE(dumpJson(stored["talks"][3]["id"]), dumpJson(Json("generated_1718000000000_0")));
    }

    void continuationLog_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("zh") << "zh";
    }
    // The log is shown to the user, so its wording follows the language. English is compared line
    // by line and in order; for Chinese the first line, the last line and the parse result stand
    // for the rest.
    void continuationLog() {
        QFETCH(QString, language);
        QVERIFY(TestKit::switchLanguage(language));
        auto o = open(StoryTest::storeStory("s1", StoryTest::document(3, 3)));
        m_script->replies << lines(4);
        TestKit::wait(StoryContinuation::generateStoryEndingDirect(o->session));
        const QStringList log = ThinkingLog::logs();
        for (const QString &line : log) QVERIFY(!line.isEmpty());
        QStringList heads;
        for (const QString &line : log) heads << line.left(12);
        if (language == QLatin1String("zh")) {
            QCOMPARE(log.first(), QStringLiteral("===== 开始生成故事结尾 ====="));
            QVERIFY(log.contains(QStringLiteral("解析结果：成功解析 4 句对话")));
            QCOMPARE(log.last(), QStringLiteral("故事结尾生成完成"));
            return;
        }
        const QStringList expected{"===== Start generating story ending =====",
                                   "Story nameTale",
                                   "Generate count: 6",
                                   "Use context count: 100",
                                   "Story total talk count: 3",
                                   "Context text length: 46",
                                   "Story role list: Alice、Bob"};
        QCOMPARE(log.mid(0, expected.size()), expected);
        // The seven lines above take indexes 0 to 6, so the prompt's line is at 7. Only its
        // beginning is compared, and the rest of the log is matched from index 8.
        const int prompt = int(expected.size());
        QVERIFY(log[prompt].startsWith(QStringLiteral("Final prompt: ")));
        // The parse is logged twice, the second time without the contents, and the warning line is
        // there because 4 is less than 6. The comparison runs to the end of the log, so a line
        // added, dropped or moved in the continuation has to be changed here too.
        const QStringList rest{"Use model: gpt-4o-mini",
                               "Sending AI request...",
                               "AI response content: " + lines(4),
                               "Start parsing generated talks",
                               "Generated text length: " + QString::number(lines(4).size()),
                               "Parsing generated talks result: 4",
                               "Parsing generated talks content: 1. Alice: new 0",
                               "Parsing generated talks content: 2. Narration: new 1",
                               "Parsing generated talks content: 3. Alice: new 2",
                               "Parsing generated talks content: 4. Narration: new 3",
                               "Start parsing generated talks",
                               "Parsing generated talks result: 4",
                               "Parsing generated talks result warning: 4",
                               "Start saving generated talks to story data...",
                               "Dialog added to story and display first new dialog",
                               "Story ending generated"};
        QCOMPARE(log.mid(prompt + 1), rest);
    }

    // The settings chosen in the dialog must be on disk while the reply is still awaited, so that
    // they survive a generation that fails or never ends.
    void customSettingsAreStoredBeforeTheRequest() {
        auto o = open(StoryTest::storeStory("s1", StoryTest::document(2, 2)));
        // With hold set the reply does not come, so the generation is started without waiting.
        // Waiting for it here would not return.
        m_script->hold = true;
        o->session->saveCustomSettings(3, {});
        fireAndForget(StoryContinuation::generateCustomStoryEnding(o->session, 3, QString(), {}));
        QVERIFY(TestKit::waitFor([&] { return m_script->requests.size() == 1; }));
        QVERIFY(settled());
        QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["lastGenerateCount"]), dumpJson(Json(3)));
        QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["lastSelectedRoles"]), dumpJson(Json::array()));
        // An empty role selection reads as Auto in the subtitle, next to the count just saved.
        QCOMPARE(o->session->subtitle(), QStringLiteral("3 sentences · Auto"));
        QVERIFY(o->session->buttonState() == State::Generating);
        // The held reply is let go and awaited, so that the generation does not run on into
        // cleanup.
        m_script->hold = false;
        QVERIFY(TestKit::waitFor([&] { return !o->session->isGenerating(); }));
    }

    // Both a surplus and a shortage are accepted, and the toast names the number that arrived. The
    // last row rewrites from the first talk, where no earlier plot exists.
    void rewriteSubsequent_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("parsed");
        QTest::addColumn<QString>("toast");
        QTest::newRow("8 for 6 at 3") << 3 << 8 << "info:Generated 8 new dialogs";
        QTest::newRow("4 for 6 at 3") << 3 << 4 << "info:Generated 4 new dialogs";
        QTest::newRow("the first talk") << 0 << 6 << "info:Generated 6 new dialogs";
    }
    // The talk with the given key and everything after it give way to the reply. From index 3 of
    // 10 talks, 8 new ones leave 3 + 8 = 11 and 4 leave 7; from index 0, 6 new ones are the whole
    // story.
    void rewriteSubsequent() {
        QFETCH(int, index);
        QFETCH(int, parsed);
        QFETCH(QString, toast);
        auto o = open(StoryTest::storeStory("s1", StoryTest::document(10, 10)));
        m_script->replies << lines(parsed);
        TestKit::wait(StoryRewrite::subsequent(o->session, QStringLiteral("t%1").arg(index), 6, QString(), {}));
        QVERIFY(settled());
        QCOMPARE(o->session->talkCount(), index + parsed);
        // The position falls back from 10 to the index, so only the talks before the rewritten one
        // count as shown. A continuation differs here, as it shows its first new talk at once.
        QCOMPARE(o->session->lastReadIndex(), index);
        QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["last_read_index"]), dumpJson(Json(index)));
        QCOMPARE(int(StoryTest::fileDocument("s1")["talks"].size()), index + parsed);
        const auto last = o->notices.last();
        QCOMPARE((last.first == Notice::Info ? "info:" : "other:") + last.second, toast);
        // A shortage puts its warning before the closing toast, so there are two notices. The text
        // can be fixed at 4 because that is the only row below 6.
        if (parsed < 6) {
            QCOMPARE(o->notices.size(), 2);
            QCOMPARE(o->notices[0].second, QStringLiteral("AI generated 4 sentences, less than required 6 sentences"));
        }
        const QString prompt = userPrompt(m_script->requests[0]);
        // From the first talk the plot section stays in the prompt but is empty. Otherwise it ends
        // with the talk just before the rewritten one, here talk 2.
        if (index == 0) QVERIFY(prompt.contains(QStringLiteral("Existing Plot:\n\n\nStrict Requirements")));
        else QVERIFY(prompt.contains(QStringLiteral("Bob: line 1\n[Narration]: wind 2\n")));
        // The talk being replaced must not appear as existing plot, or the model would be asked to
        // continue from what is being thrown away.
        QVERIFY(!prompt.contains(QStringLiteral("line 3\n")));
        // One rewrite writes this line twice, so a count of 2 means that it ran to its end once.
        QCOMPARE(ThinkingLog::logs().count(QStringLiteral("Subsequent dialog rewrite completed")), 2);
        QVERIFY(!o->session->hasGeneratingKeys());
    }

    // The id b1 becomes Bob. An id that is no longer in the cast is not dropped: it appears as
    // Unknown role in the list of roles and in the restriction alike.
    void rewriteSubsequentNamesSelectedRoles() {
        auto o = open(StoryTest::storeStory("s1", StoryTest::document(4, 4)));
        m_script->replies << lines(2);
        TestKit::wait(
            StoryRewrite::subsequent(o->session, QStringLiteral("t2"), 2, QStringLiteral("more"), {"b1", "removed"}));
        const QString prompt = userPrompt(m_script->requests[0]);
        QVERIFY(prompt.contains(QStringLiteral("Bob、Unknown role")));
        QVERIFY(prompt.contains(QStringLiteral("This generation is limited to the following roles: Bob、Unknown role")));
        QVERIFY(prompt.contains(QStringLiteral("more")));
    }

    // A single talk is replaced only by exactly one parsed talk. Two would not fit its place, and
    // a sentence without a speaker parses to none, so all the other rows count as failed.
    void rewriteSentence_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("toast");
        QTest::newRow("exactly one") << "Bob: anew"
                                     << "Rewrite success";
        QTest::newRow("two") << "Bob: a\nAlice: b"
                             << "Rewrite failed";
        QTest::newRow("none") << "just a sentence"
                              << "Rewrite failed";
        QTest::newRow("empty") << ""
                               << "Rewrite failed";
    }
    void rewriteSentence() {
        QFETCH(QString, reply);
        QFETCH(QString, toast);
        auto o = open(StoryTest::storeStory("s1", StoryTest::document(5, 4)));
        m_script->replies << reply;
        TestKit::wait(StoryRewrite::single(o->session, QStringLiteral("t1"), QString()));
        QVERIFY(settled());
        QCOMPARE(o->notices.last().second, toast);
        // Success or not, the position stays at 4 and the story keeps its 5 talks: replacing one
        // talk moves nothing.
        QCOMPARE(o->session->lastReadIndex(), 4);
        QCOMPARE(o->session->talkCount(), 5);
        QVERIFY(!o->session->hasGeneratingKeys());
        const Json talk = o->session->talks()[1];
        if (toast == QLatin1String("Rewrite success")) {
            QCOMPARE(str(talk, "text"), QStringLiteral("anew"));
            // The new talk does not inherit the id t1 but gets a generated one, so a key taken
            // before the rewrite no longer finds it.
            QCOMPARE(str(talk, "id"), QStringLiteral("generated_1718000000000_0"));
            QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["talks"][1]["text"]), dumpJson(Json("anew")));
        } else {
            // A refused reply leaves the talk as it was built, id and all fields included.
            QCOMPARE(dumpJson(talk), dumpJson(StoryTest::document(5)["talks"][1]));
        }
    }

    // The override prints three variables side by side, which shows their raw values. The narrator
    // is not in the cast, so the role name is the placeholder and is_aside tells the model that
    // this is narration.
    void rewriteSentenceOnNarration() {
        Preferences::instance().setString(
            QStringLiteral("custom_prompts"),
            QStringLiteral(R"({"storySingleRewritePrompt":"{{current_role_name}}|{{is_aside}}|{{current_text}}"})"));
        auto o = open(StoryTest::storeStory("s1", StoryTest::document(5, 5)));
        TestKit::wait(StoryRewrite::single(o->session, QStringLiteral("t2"), QString()));
        QCOMPARE(userPrompt(m_script->requests[0]), QStringLiteral("Unknown role|true|wind 2"));
    }

    // Each kind of rewrite puts its own text before the service's error message.
    void failures_data() {
        QTest::addColumn<bool>("subsequent");
        QTest::addColumn<QString>("toast");
        QTest::newRow("subsequent") << true << "Subsequent dialog rewrite failed: timeout";
        QTest::newRow("sentence") << false << "Rewrite single sentence failed: timeout";
    }
    void failures() {
        QFETCH(bool, subsequent);
        QFETCH(QString, toast);
        const StoryEntry entry = StoryTest::storeStory("s1", StoryTest::document(5, 5));
        const QByteArray before = StoryTest::fileText("s1");
        auto o = open(entry);
        m_script->failures << QStringLiteral("timeout");
        if (subsequent) TestKit::wait(StoryRewrite::subsequent(o->session, QStringLiteral("t2"), 6, QString(), {}));
        else TestKit::wait(StoryRewrite::single(o->session, QStringLiteral("t2"), QString()));
        QVERIFY(settled());
        QVERIFY(o->notices.last() == std::pair(Notice::Error, toast));
        QCOMPARE(StoryTest::fileText("s1"), before);
        // All 5 talks had been read, so the button returns to the end of the story and another
        // attempt is possible.
        QVERIFY(o->session->buttonState() == State::AtEnd);
    }

    void theTalkDeletedDuringTheWait_data() {
        QTest::addColumn<bool>("subsequent");
        QTest::newRow("subsequent") << true;
        QTest::newRow("sentence") << false;
    }
    // The reply must find its talk by key when it arrives. With t3 and t1 deleted, the talks left
    // are t0, t2, t4 and t5, so the old index 3 now holds t5; applying the reply by index would
    // overwrite the wrong talk.
    void theTalkDeletedDuringTheWait() {
        QFETCH(bool, subsequent);
        auto o = open(StoryTest::storeStory("s1", StoryTest::document(6, 6)));
        m_script->hold = true;
        m_script->replies << (subsequent ? lines(3) : QStringLiteral("Bob: anew"));
        if (subsequent) fireAndForget(StoryRewrite::subsequent(o->session, QStringLiteral("t3"), 3, QString(), {}));
        else fireAndForget(StoryRewrite::single(o->session, QStringLiteral("t3"), QString()));
        QVERIFY(TestKit::waitFor([&] { return m_script->requests.size() == 1; }));
        QVERIFY(o->session->buttonState() == State::Rewriting);
        // The key is marked for as long as the reply is awaited, and the end of the mark is what
        // the test later waits for.
        QVERIFY(o->session->isKeyGenerating(QStringLiteral("t3")));
        o->session->deleteTalk(QStringLiteral("t3"));
        o->session->deleteTalk(QStringLiteral("t1")); // the rest moves up
        QVERIFY(settled());
        // Taken after both deletions, so any difference at the end can only come from the reply.
        // The notices are cleared for the same reason.
        const Json before = o->session->document();
        o->notices.clear();
        m_script->hold = false;
        QVERIFY(TestKit::waitFor([&] { return !o->session->hasGeneratingKeys(); }));
        QVERIFY(settled());
        // Neither a success nor a shortage is reported: the one notice says that the talk was not
        // found.
        QVERIFY((o->notices == QList<std::pair<Notice, QString>>{{Notice::Error, "Error finding current talk position"}}));
        QCOMPARE(dumpJson(o->session->document()), dumpJson(before));
    }

    // The counterpart of the test above: the talk still exists but has moved. Deleting t0 takes t4
    // from index 4 to 3, so the new text belongs at 3 and t5, now at 4, must be untouched.
    void aRewriteAppliesWhereTheTalkIsNow() {
        auto o = open(StoryTest::storeStory("s1", StoryTest::document(6, 6)));
        m_script->hold = true;
        m_script->replies << QStringLiteral("Bob: anew");
        fireAndForget(StoryRewrite::single(o->session, QStringLiteral("t4"), QString()));
        QVERIFY(TestKit::waitFor([&] { return m_script->requests.size() == 1; }));
        o->session->deleteTalk(QStringLiteral("t0"));
        m_script->hold = false;
        QVERIFY(TestKit::waitFor([&] { return !o->session->hasGeneratingKeys(); }));
        QCOMPARE(str(o->session->talks()[3], "text"), QStringLiteral("anew"));
        QCOMPARE(str(o->session->talks()[4], "id"), QStringLiteral("t5"));
    }

    // Closing the page must not lose a reply that was already asked for. The running generation
    // keeps the session alive, stores the 2 new talks after the 2 old ones and then lets the
    // session go.
    void aClosedReaderStillStoresTheReply() {
        const StoryEntry entry = StoryTest::storeStory("s1", StoryTest::document(2, 2));
        auto o = open(entry);
        m_script->hold = true;
        m_script->replies << lines(2);
        fireAndForget(StoryContinuation::generateStoryEndingDirect(o->session));
        QVERIFY(TestKit::waitFor([&] { return m_script->requests.size() == 1; }));
        std::weak_ptr<StoryReaderSession> weak = o->session;
        // The session outlives the object that watched it, so its signals are cut off first. A
        // handler that ran later would use what the next line destroys.
        QObject::disconnect(o->session.get(), nullptr, nullptr, nullptr);
        o.reset(); // the page closed
        QVERIFY(!weak.expired());
        m_script->hold = false;
        // The session's end is the sign that the generation is over, and it also proves that
        // nothing else holds on to it.
        QVERIFY(TestKit::waitFor([&] { return weak.expired(); }));
        QVERIFY(settled());
        QCOMPARE(int(StoryTest::fileDocument("s1")["talks"].size()), 4);
        // The entry in memory has to agree with the file, since the next opening reads the story
        // from the entry's content.
        QCOMPARE(int(parseJson(str(*entry, "content"))->at("talks").size()), 4);
    }
};

KOVRA_TEST_MAIN(TestStoryGeneration)
#include "tst_story_generation.moc"
