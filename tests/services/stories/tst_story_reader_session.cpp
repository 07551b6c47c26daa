// The story reader without a window: opening and the reading position, the AI service chosen
// for the story, the saves (coalesced, failing, outside the folder), edit, delete, restart and
// the settings page's hand-back, and the button's texts.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "ReadOnlyFolder.h"
#include "StoryTestKit.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/stories/StoryContinuation.h"
#include "services/stories/StoryReaderSession.h"
#include "services/stories/StorySaveQueue.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QTest>

using Notice = StoryReaderSession::Notice;
using State = StoryReaderSession::ButtonState;

using StoryTest::open;
using StoryTest::settled;

// Most tests follow one path: store a document as story s1, open a session on it, drive the
// session, wait for settled(), then read the stored file back. The session's own state, the
// content text in the shared entry and the file are separate copies of the story, and the tests
// check that they agree. The script, the writer, the delay and the error handler are process-wide
// hooks, so init() sets them up and cleanup() takes them down around each test and each data row.
class TestStoryReaderSession : public QObject {
    Q_OBJECT
    QStringList m_uncaught;
    // Replaced by init() for each run, so its requests list counts the AI requests of the current
    // test or row.
    std::shared_ptr<StoryTest::Script> m_script;

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // The language is fixed to English because notices and subtitles are compared as literal text.
    // One configuration, cfg1, is stored for tests that do not choose their own.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_uncaught.clear();
        // The handler captures this test object, so cleanup() must replace it before the object
        // goes away. Messages are collected instead of failing at once, as two tests expect
        // exactly one.
        setUncaughtErrorHandler([this](const QString &message) { m_uncaught << message; });
        m_script = StoryTest::installScript();
        // With no delay, a position save falls due in the next turns of the event loop, so
        // settled() is enough to see it on disk.
        StoryReaderSession::setProgressDelayForTests(0);
        StoryTest::setApiConfigs(Json::array({StoryTest::apiConfig("cfg1", "m1")}));
    }
    void cleanup() {
        // Waiting comes first, while this test's writer and delay are still in place. A save left
        // over would otherwise run with the hooks already removed, or in the home of the next
        // test.
        QVERIFY(settled());
        StorySaveQueue::setWriterForTests({});
        AIServiceFactory::replaceInstanceBuilder({});
        StoryReaderSession::setProgressDelayForTests(-1);
        setUncaughtErrorHandler({});
    }

    // A stored position may run from 0 to the number of talks, both included: 3 of 3 is kept and
    // means everything is read. Outside that range it becomes 0 and is not clamped, so 12 over 10
    // opens at 0, not at 10.
    void opening_data() {
        QTest::addColumn<int>("talks");
        QTest::addColumn<int>("stored"); // -1: no last_read_index
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("state");
        QTest::newRow("4 of 10") << 10 << 4 << 4 << int(State::Reading);
        QTest::newRow("12 over 10") << 10 << 12 << 0 << int(State::Reading);
        QTest::newRow("negative") << 10 << -3 << 0 << int(State::Reading);
        QTest::newRow("none stored") << 5 << -1 << 0 << int(State::Reading);
        QTest::newRow("all read") << 3 << 3 << 3 << int(State::AtEnd);
        QTest::newRow("no talks") << 0 << 0 << 0 << int(State::AtEnd);
    }
    void opening() {
        QFETCH(int, talks);
        QFETCH(int, stored);
        QFETCH(int, shown);
        QFETCH(int, state);
        Json doc = StoryTest::document(talks, stored == -1 ? std::nullopt : std::optional(stored));
        // Puts the negative index straight into the document, whatever the builder made of the
        // argument.
        if (stored == -3) doc["last_read_index"] = -3;
        const StoryEntry entry = StoryTest::storeStory("s1", doc);
        const QByteArray before = StoryTest::fileText("s1");
        auto o = open(entry);
        QCOMPARE(o->session->lastReadIndex(), shown);
        QCOMPARE(int(o->session->buttonState()), state);
        QCOMPARE(o->session->progressText(), QStringLiteral("%1/%2").arg(shown).arg(talks));
        QCOMPARE(StoryTest::fileText("s1"), before); // opening writes nothing
        // This story has no talks, yet the subtitle says 6 sentences, so that number is not the
        // talk count.
        if (talks == 0) QCOMPARE(o->session->subtitle(), QStringLiteral("6 sentences · Auto"));
        // Rows with talks left reveal one more, which also repairs a bad stored index: 12 over 10
        // opened at 0, so the file now holds 1.
        if (shown < talks) {
            o->session->showNextTalk();
            QVERIFY(settled());
            QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["last_read_index"]), dumpJson(Json(shown + 1)));
        }
    }

    void aiServiceChoice_data() {
        QTest::addColumn<QString>("extra"); // keys merged into the document
        QTest::addColumn<QString>("configs");
        QTest::addColumn<int>("contextCount");
        QTest::addColumn<bool>("service");
        QTest::addColumn<QString>("savedApiId"); // JSON of selectedApiId after the next save
        QTest::newRow("absent") << "{}"
                                << "" << 50 << true << "\"cfg1\"";
        // A null count differs from a missing one: null gives 10, a missing key gives 50.
        QTest::newRow("null") << R"({"contextCount":null})"
                              << "" << 10 << true << "\"cfg1\"";
        // A count of the wrong type falls back to 50 and also leaves the session without a
        // service, although cfg1 exists. The next save then stores no chosen configuration.
        QTest::newRow("a text") << R"({"contextCount":"50"})"
                                << "" << 50 << false << "null";
        QTest::newRow("stored 80") << R"({"contextCount":80})"
                                   << "" << 80 << true << "\"cfg1\"";
        // An id that matches no configuration falls back to cfg1, and the next save writes cfg1 in
        // place of the dead id.
        QTest::newRow("deleted configuration") << R"({"selectedApiId":"gone"})"
                                               << "" << 50 << true << "\"cfg1\"";
        QTest::newRow("chosen configuration") << R"({"selectedApiId":"cfg2"})"
                                              << "two" << 50 << true << "\"cfg2\"";
        QTest::newRow("no configuration at all") << "{}"
                                                 << "none" << 50 << false << "null";
    }
    void aiServiceChoice() {
        QFETCH(QString, extra);
        QFETCH(QString, configs);
        QFETCH(int, contextCount);
        QFETCH(bool, service);
        QFETCH(QString, savedApiId);
        // The configurations must be in place before open(), because the service is checked on the
        // freshly opened session.
        if (configs == QLatin1String("two"))
            StoryTest::setApiConfigs(Json::array({StoryTest::apiConfig("cfg1"), StoryTest::apiConfig("cfg2", "m2")}));
        if (configs == QLatin1String("none")) StoryTest::setApiConfigs(Json::array());
        // Two talks, both read, so the story is at its end when the ending is requested.
        Json doc = StoryTest::document(2, 2);
        // update() copies a null as a value. A merge patch would delete the key instead, and the
        // null row would turn into the absent one.
        doc.update(*parseJson(extra));
        auto o = open(StoryTest::storeStory("s1", doc));
        QCOMPARE(o->session->contextCount(), contextCount);
        QCOMPARE(bool(o->session->aiService()), service);
        // Without a service this must stop at a single notice and send nothing; with one, exactly
        // one request reaches the script.
        TestKit::wait(StoryContinuation::generateStoryEndingDirect(o->session));
        if (!service) {
            QCOMPARE(o->notices.size(), 1);
            QCOMPARE(o->notices[0].second, QStringLiteral("AI service not initialized"));
            QCOMPARE(m_script->requests.size(), 0);
        } else {
            QCOMPARE(m_script->requests.size(), 1);
        }
        TestKit::wait(o->session->saveStoryData());
        QVERIFY(settled());
        QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["selectedApiId"]), savedApiId);
        QVERIFY(o->session->buttonState() == State::AtEnd);
    }

    void oneTapWritesTheWholeDocument() {
        Json doc = StoryTest::document(10, 4);
        // A key the test adds on top of the builder's document, to see that a save carries it
        // through.
        doc["version"] = "2.1";
        const StoryEntry entry = StoryTest::storeStory("s1", doc);
        auto o = open(entry);
        o->session->showNextTalk();
        QVERIFY(settled());
        const QByteArray file = StoryTest::fileText("s1");
        Json expected = doc;
        expected["last_read_index"] = 5;
        // Comparing bytes rather than parsed values also catches a changed key order or added
        // whitespace.
        QCOMPARE(file, dumpJson(expected).toUtf8()); // compact, unknown keys as they were
        // The entry is shared with whoever else holds it, so its content text must match the file
        // after the save, not just the session's own copy.
        QCOMPARE(str(*entry, "content").toUtf8(), file);
    }

    void quickRevealsCoalesce() {
        const StoryEntry entry = StoryTest::storeStory("s1", StoryTest::document(30, 0));
        auto o = open(entry);
        // The writer stays installed until cleanup(), after this function's locals are gone, so it
        // holds the flag and the counter through shared pointers.
        auto hold = std::make_shared<bool>(true);
        auto writes = std::make_shared<int>(0);
        StorySaveQueue::setWriterForTests([hold, writes](Json e) -> QCoro::Task<> {
            // Counted before the wait, so a write that is still held already shows up in the
            // number.
            ++*writes;
            while (*hold) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
            // This writer replaces the real one, so it has to store the entry itself for the file
            // checks below to hold.
            StorageService storage(Preferences::instance());
            co_await storage.stories().addStoryConfig(e);
        });
        // Twenty taps, each in its own turn of the event loop, while the first write is held.
        for (int i = 0; i < 20; ++i) {
            o->session->showNextTalk();
            // Lets each tap's save fall due on its own. Without these turns the taps would share
            // one scheduled save, and the queue would have nothing to merge.
            QVERIFY(TestKit::flushEvents());
        }
        // The position moves at once and does not wait for the held write.
        QCOMPARE(o->session->lastReadIndex(), 20);
        QCOMPARE(*writes, 1);
        // One write is in progress and one is waiting behind it. The waiting one stands for all
        // taps since the first write began, so twenty taps leave 2 pending, not 20.
        QCOMPARE(StorySaveQueue::pendingWrites(), 2);
        *hold = false;
        QVERIFY(settled());
        QCOMPARE(*writes, 2);
        // The second write takes the newest state, 20, and not the state at the moment it was
        // queued.
        QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["last_read_index"]), dumpJson(Json(20)));
        QCOMPARE(StoryTest::fileText("s1"), str(*entry, "content").toUtf8());
    }

    void revealsInOneTurnShareOneWrite() {
        const StoryEntry entry = StoryTest::storeStory("s1", StoryTest::document(10, 0));
        auto o = open(entry);
        auto writes = std::make_shared<int>(0);
        StorySaveQueue::setWriterForTests([writes](Json e) -> QCoro::Task<> {
            ++*writes;
            StorageService storage(Preferences::instance());
            co_await storage.stories().addStoryConfig(e);
        });
        // No turn of the event loop passes between these calls, so the three reveals find the same
        // save still scheduled.
        for (int i = 0; i < 3; ++i) o->session->showNextTalk();
        QCOMPARE(*writes, 0); // scheduled, not written, within the reveal
        QVERIFY(settled());
        QCOMPARE(*writes, 1);
        QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["last_read_index"]), QStringLiteral("3"));
        // A reader closing with a position save waiting still stores it.
        o->session->showNextTalk();
        // Drops the reader before the scheduled save has had a turn. The test's own pointer keeps
        // the entry alive, so both file and entry can be checked for 4.
        o.reset();
        QVERIFY(settled());
        QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["last_read_index"]), QStringLiteral("4"));
        QCOMPARE(dumpJson(parseJson(str(*entry, "content"))->at("last_read_index")), QStringLiteral("4"));
    }

    void quickRevealsShareOneWrite() {
        // Ten seconds is far longer than the test runs, so a write seen here can only come from
        // flushProgress(). It must override the 0 set by init().
        StoryReaderSession::setProgressDelayForTests(10000);
        auto o = open(StoryTest::storeStory("s1", StoryTest::document(10, 0)));
        auto writes = std::make_shared<int>(0);
        // This writer stores nothing, so the checks below read the entry's content and not the
        // file.
        StorySaveQueue::setWriterForTests([writes](Json) -> QCoro::Task<> {
            ++*writes;
            co_return;
        });
        for (int i = 0; i < 5; ++i) {
            o->session->showNextTalk();
            QVERIFY(TestKit::flushEvents());
        }
        QCOMPARE(*writes, 0);
        // Another page reading the entry (or the reader closing) brings it up to date at once.
        o->session->flushProgress();
        QVERIFY(settled());
        QCOMPARE(*writes, 1);
        // The entry reaches 5 although nothing went to disk, which shows that updating its text is
        // not the writer's job.
        QCOMPARE(dumpJson(parseJson(str(*o->session->entry(), "content"))->at("last_read_index")), QStringLiteral("5"));
        // A second flush finds no new position and must not start another write.
        o->session->flushProgress();
        QVERIFY(settled());
        QCOMPARE(*writes, 1);
    }

    void aFailingWriteReachesTheErrorHook() {
        const StoryEntry entry = StoryTest::storeStory("s1", StoryTest::document(3, 0));
        const QByteArray before = StoryTest::fileText("s1");
        auto o = open(entry);
        {
            // settled() has to run inside this block, so that the write meets the folder while it
            // is still read-only.
            TestKit::ReadOnlyFolder readOnly(DataRoot::documentsRoot() + QStringLiteral("/stories"));
            o->session->showNextTalk();
            QVERIFY(settled());
        }
        // A failed save does not take the reveal back: the reader shows 1 while the file keeps its
        // old bytes.
        QCOMPARE(o->session->lastReadIndex(), 1);
        QCOMPARE(m_uncaught.size(), 1);
        QVERIFY(!m_uncaught[0].isEmpty());
        QCOMPARE(StoryTest::fileText("s1"), before);
        // The save after an edit catches its own failure.
        QVERIFY(o->notices.isEmpty());
    }

    void anUnsafeIdWritesNothing() {
        // The entry is built by hand because storing it would need a file under this very id.
        Json entryJson = Json::object();
        entryJson["id"] = "../x";
        entryJson["content"] = fromQString(dumpJson(StoryTest::document(3, 0)));
        auto entry = std::make_shared<Json>(entryJson);
        auto o = open(entry);
        o->session->showNextTalk();
        QVERIFY(settled());
        QCOMPARE(m_uncaught.size(), 1);
        // From the stories folder, ../x.json leads to the folder above, so that is where a stray
        // file would appear.
        QVERIFY(!QFileInfo::exists(DataRoot::documentsRoot() + QStringLiteral("/x.json")));
        QVERIFY(QDir(DataRoot::documentsRoot() + QStringLiteral("/stories")).isEmpty());
        QCOMPARE(o->session->lastReadIndex(), 1);
    }

    void editAndDelete() {
        Json doc = StoryTest::document(5, 5);
        // Talks 1 and 3 get the same arguments and an empty id, so they share one key and only
        // their order tells them apart.
        doc["talks"][1] = StoryTest::talk({}, "dialogue", "b1", "twin");
        doc["talks"][3] = StoryTest::talk({}, "dialogue", "b1", "twin");
        const StoryEntry entry = StoryTest::storeStory("s1", doc);
        auto o = open(entry);
        const QString twin = StoryDocument::talkKey(doc["talks"][1]);
        // An edit reaches only the first talk with the key. Its new text also gives it a new key,
        // as the deletion below shows.
        o->session->updateTalkText(twin, QStringLiteral("edited"));
        QCOMPARE(str(o->session->talks()[1], "text"), QStringLiteral("edited"));
        QCOMPARE(str(o->session->talks()[3], "text"), QStringLiteral("twin"));
        QCOMPARE(o->notices.last().second, QStringLiteral("Update dialog content success"));
        // The twin left is now the first with that key.
        o->session->deleteTalk(twin);
        QCOMPARE(o->session->talkCount(), 4);
        // Index 1 still holds the edited text, so the deletion took the other twin, at index 3.
        QCOMPARE(str(o->session->talks()[1], "text"), QStringLiteral("edited"));
        // The deleted talk had been read, so the position drops with the count, from 5 of 5 to 4
        // of 4.
        QCOMPARE(o->session->lastReadIndex(), 4);
        QCOMPARE(o->notices.last().second, QStringLiteral("Delete dialog content success"));
        QVERIFY(settled());
        const Json stored = StoryTest::fileDocument("s1");
        QCOMPARE(dumpJson(stored["last_read_index"]), dumpJson(Json(4)));
        QCOMPARE(int(stored["talks"].size()), 4);
        // An unknown key ends in an error notice; the same holds for the edit below.
        o->session->deleteTalk(QStringLiteral("missing"));
        QVERIFY(o->notices.last() == std::pair(Notice::Error, QStringLiteral("Cannot find the dialog to delete")));
        o->session->updateTalkText(QStringLiteral("missing"), QStringLiteral("x"));
        QVERIFY(o->notices.last() == std::pair(Notice::Error, QStringLiteral("Cannot find the dialog to edit")));
    }

    void deletingTheThirdOfFiveStoresFour() {
        auto o = open(StoryTest::storeStory("s1", StoryTest::document(5, 5)));
        o->session->deleteTalk(QStringLiteral("t2"));
        QVERIFY(settled());
        // Had the 5 stayed beside four talks, the next opening would find it out of range and
        // start again at 0.
        QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["last_read_index"]), dumpJson(Json(4)));
        // Reopened, it shows four of four.
        auto again = open(StoryTest::storeStory("s1", QString::fromUtf8(StoryTest::fileText("s1"))));
        QCOMPARE(again->session->progressText(), QStringLiteral("4/4"));
    }

    // A restart moves only the position. The six talks stay in the session, and the next reveal
    // shows the first of them again.
    void restartKeepsEveryTalk() {
        auto o = open(StoryTest::storeStory("s1", StoryTest::document(6, 6)));
        o->session->restartStory();
        QCOMPARE(o->session->lastReadIndex(), 0);
        QCOMPARE(o->session->talkCount(), 6);
        QVERIFY(settled());
        QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["last_read_index"]), dumpJson(Json(0)));
        o->session->showNextTalk();
        QCOMPARE(o->session->lastReadIndex(), 1);
    }

    void settingsHandBackSurvivesTheNextReveal() {
        const StoryEntry entry = StoryTest::storeStory("s1", StoryTest::document(6, 3));
        auto o = open(entry);
        // The settings page saves its document into the shared entry.
        Json saved = *parseJson(str(*entry, "content"));
        // Three kinds of change, a text, a longer list and a number, so that a partial takeover
        // would be noticed.
        saved["system_prompt"] = "New prompt";
        saved["roles"].push_back(StoryTest::role("c1", "Carol"));
        saved["contextCount"] = 20;
        (*entry)["content"] = fromQString(dumpJson(saved));
        // A save writes the whole document, so a session that had not taken over the new text
        // would put its older prompt and cast back with the next reveal.
        o->session->takeOverSaved();
        // The takeover may finish after the call returns; the new count of 20 is the sign that it
        // has.
        QVERIFY(TestKit::waitFor([&] { return o->session->contextCount() == 20; }));
        o->session->showNextTalk();
        QVERIFY(settled());
        const Json stored = StoryTest::fileDocument("s1");
        QCOMPARE(dumpJson(stored["system_prompt"]), dumpJson(Json("New prompt")));
        QCOMPARE(int(stored["roles"].size()), 3);
        // The reveal goes on from the position held before the takeover, 3, and stores 4.
        QCOMPARE(dumpJson(stored["last_read_index"]), dumpJson(Json(4)));
    }

    void subtitles_data() {
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("none") << QStringList{} << "6 sentences · Auto"
                              << "6句 · 自动角色";
        QTest::newRow("two") << QStringList{"a1", "b1"} << "6 sentences · Alice、Bob"
                             << "6句 · Alice、Bob";
        // From three roles on, two names are written out and the number is that of all chosen
        // roles: three chosen gives 3, not the 1 left over.
        QTest::newRow("three") << QStringList{"a1", "b1", "c1"} << "6 sentences · Alice、Bob and 3 others"
                               << "6句 · Alice、Bob等3个";
        // An id missing from the cast still counts as a choice, so the line says unknown role and
        // not automatic.
        QTest::newRow("not in the cast") << QStringList{"zz"} << "6 sentences · Unknown role"
                                         << "6句 · 未知角色";
    }
    void subtitles() {
        QFETCH(QStringList, roles);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        Json doc = StoryTest::document(0);
        // The third role must be in the cast, or c1 would be shown as unknown.
        doc["roles"].push_back(StoryTest::role("c1", "Carol"));
        Json ids = Json::array();
        for (const QString &id : roles) ids.push_back(fromQString(id));
        doc["lastSelectedRoles"] = ids;
        auto o = open(StoryTest::storeStory("s1", doc));
        QCOMPARE(o->session->subtitle(), english);
        // The same open session is asked again, so the subtitle must follow the language of the
        // moment and not keep the text made at opening.
        QVERIFY(TestKit::switchLanguage("zh"));
        QCOMPARE(o->session->subtitle(), chinese);
    }
};

// The class with Q_OBJECT sits in this source file, so its moc output is included below, after the
// class definition it depends on.
KOVRA_TEST_MAIN(TestStoryReaderSession)
#include "tst_story_reader_session.moc"
