// The per-role moments manager: pages of the feed, ids, likes, comments, clearing, and the
// shared instances.

#include "MomentsTestUtil.h"

#include "Fakes.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/moments/MomentsManager.h"
#include "services/storage/StorageService.h"

#include <QTest>

using namespace MomentsTest;

namespace {

// A moment without an id gives an empty string, so the result always has as many entries as the
// list.
QStringList idsOf(const QList<Json> &moments) {
    QStringList ids;
    for (const Json &m : moments) ids << toQString(m.value("id", std::string()));
    return ids;
}

// A manager whose first page has been read, with a counter of its notices.
struct Feed {
    std::shared_ptr<MomentsManager> manager;
    int notices = 0;
    // The callback is set before the first read and the counter is cleared after it, so notices
    // counts only what the test itself causes. The callback holds a raw pointer to this Feed, so
    // the Feed must stay where it is for as long as the manager can still notify.
    explicit Feed(const QString &key = QStringLiteral("r1")) : manager(MomentsManager::instance(key)) {
        manager->onMomentsChanged = [this](const QList<Json> &) { ++notices; };
        wait(manager->refreshMoments());
        notices = 0;
    }
};

} // namespace

// Each test seeds rows for a role, opens a Feed on that role's shared manager and compares three
// views: the list in memory, the number of notices, and the database, read through a refresh or by
// direct queries. Managers are shared by key for the whole process, so cleanup() has to release
// them or the next test would get one with old state.
class TestMomentsManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        TestKit::clock().setLocal(QDateTime(QDate(2025, 3, 7), QTime(12, 0)));
    }
    // Qt Test runs this after a failed test as well, so a failure does not pass its managers on to
    // the next test.
    void cleanup() {
        MomentsManager::releaseInstance(QStringLiteral("r1"));
        MomentsManager::releaseInstance(QStringLiteral("r2"));
    }

    // A page holds 20 moments. The row with exactly 20 shows that a full page alone is not taken
    // as a sign of more.
    void pages_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("firstPage");
        QTest::addColumn<bool>("hasMore");
        QTest::newRow("none") << 0 << 0 << false;
        QTest::newRow("exactly one page") << 20 << 20 << false;
        QTest::newRow("one more") << 21 << 20 << true;
        QTest::newRow("two pages less one") << 39 << 20 << true;
    }
    void pages() {
        QFETCH(int, stored);
        QFETCH(int, firstPage);
        QFETCH(bool, hasMore);
        seedMoments(QStringLiteral("r1"), stored);
        Feed feed;
        QCOMPARE(feed.manager->moments().size(), firstPage);
        QCOMPARE(feed.manager->hasMore(), hasMore);
        // The newest moment comes first and seeded ids count up from 0, so 21 stored moments start
        // with r1_20.
        if (stored > 0) QCOMPARE(idsOf(feed.manager->moments()).first(), QStringLiteral("r1_%1").arg(stored - 1));
        if (!hasMore) return;
        const QList<Json> more = wait(feed.manager->loadMoreMoments());
        // With 39 stored the second page brings the remaining 19, and its last one is the oldest,
        // r1_0.
        QCOMPARE(more.size(), stored - firstPage);
        QCOMPARE(idsOf(more).last(), QStringLiteral("r1_0"));
        QVERIFY(!feed.manager->hasMore());
        QCOMPARE(feed.notices, 1);
        // Once everything is loaded another call returns an empty list and sends no notice.
        QVERIFY(wait(feed.manager->loadMoreMoments()).isEmpty());
        QCOMPARE(feed.notices, 1);
    }

    void loadMoreAfterADeleteSkipsNothing() {
        seedMoments(QStringLiteral("r1"), 25);
        Feed feed;
        // The first page held r1_24 to r1_5. After the delete 19 are loaded, so the next read must
        // start at 19, which is r1_4. Starting at 20, one full page, would skip it.
        wait(feed.manager->deleteMoment(QStringLiteral("r1_20")));
        QCOMPARE(feed.manager->moments().size(), 19);
        const QList<Json> more = wait(feed.manager->loadMoreMoments());
        QCOMPARE(idsOf(more), (QStringList{"r1_4", "r1_3", "r1_2", "r1_1", "r1_0"}));
        QCOMPARE(feed.manager->moments().size(), 24);
        QVERIFY(!feed.manager->hasMore());
        // A refresh reads every loaded page again.
        QCOMPARE(wait(feed.manager->refreshMoments()).size(), 24);
    }

    void addMomentGivesIdsAndKeepsTheTimestamp() {
        // The clock stands still, so both moments are added in the same millisecond and the
        // manager has to keep their ids apart.
        TestKit::clock().setLocal(QDateTime(QDate(2025, 3, 7), QTime(12, 0, 0, 5)));
        const qint64 ms = Clock::nowMillis();
        Feed feed;
        // The id and role_id given here must be replaced by the manager's own, while the
        // timestamp, images and comments must survive.
        Json moment = J(R"({"id":"x","role_id":"y","role_name":"Lia","content":"hi","timestamp":"2024-01-01T00:00:00.000",
                           "images":["a"],"likes":[],"comments":[{"user":"ME","content":"c"}]})");
        wait(feed.manager->addMoment(moment));
        wait(feed.manager->addMoment(J(R"({"role_name":"Lia","content":"second"})")));
        const QList<Json> moments = feed.manager->moments();
        // Order follows the display time, not the order of adding: the second moment gets the
        // current time in 2025 and goes before the first, dated 2024.
        QCOMPARE(moments.size(), 2);
        // The second moment has the newer display time (now), the first kept its own.
        QCOMPARE(toQString(moments[0].value("id", std::string())), QStringLiteral("r1_%1").arg(ms + 1));
        QCOMPARE(toQString(moments[1].value("id", std::string())), QStringLiteral("r1_%1").arg(ms));
        JCOMPARE(moments[1]["role_id"], Json("r1"));
        JCOMPARE(moments[1]["timestamp"], Json("2024-01-01T00:00:00.000"));
        JCOMPARE(moments[1]["images"], J(R"(["a"])"));
        JCOMPARE(moments[1]["comments"][0]["user"], Json("ME"));
        JCOMPARE(moments[0]["timestamp"], Json(fromQString(Clock::nowText())));
        QVERIFY(feed.notices >= 2);
    }

    // The user's own name in the list of likes depends on the language, and the toggle has to find
    // that same name again to remove it.
    void toggleLikeInBothLanguages_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("user");
        QTest::newRow("en") << "en"
                            << "ME";
        QTest::newRow("zh") << "zh"
                            << "我";
    }
    void toggleLikeInBothLanguages() {
        QFETCH(QString, language);
        QFETCH(QString, user);
        QVERIFY(TestKit::switchLanguage(language));
        // The numbers after the key are moments, images, likes and comments, so this is one moment
        // with a single like from u0. That like must survive both toggles.
        seedMoments(QStringLiteral("r1"), 1, 0, 1);
        Feed feed;
        // The result is the new state: true after liking, false after the second call takes the
        // like back.
        QVERIFY(wait(feed.manager->toggleLike(QStringLiteral("r1_0"))));
        Json moment = feed.manager->moments().first();
        JCOMPARE(moment["likes"], Json::array({"u0", fromQString(user)}));
        JCOMPARE(moment["isLiked"], Json(true));
        QVERIFY(!wait(feed.manager->toggleLike(QStringLiteral("r1_0"))));
        moment = feed.manager->moments().first();
        JCOMPARE(moment["likes"], Json::array({"u0"}));
        JCOMPARE(moment["isLiked"], Json(false));
        // One notice per toggle, counted before the refresh below.
        QCOMPARE(feed.notices, 2);
        // The store agrees with the patched list.
        QCOMPARE(dumpJson(wait(feed.manager->refreshMoments()).first()["likes"]), QStringLiteral("[\"u0\"]"));
    }

    void commentsByIndex() {
        seedMoments(QStringLiteral("r1"), 1, 0, 0, 2);
        Feed feed;
        // Indexes start at 0. Only the text changes, and the author of the comment stays as it
        // was.
        QVERIFY(wait(feed.manager->updateComment(QStringLiteral("r1_0"), 1, QStringLiteral("edited"))));
        JCOMPARE(feed.manager->moments().first()["comments"][1]["content"], Json("edited"));
        JCOMPARE(feed.manager->moments().first()["comments"][1]["user"], Json("u1"));
        // Removing the first comment moves the edited one to index 0, so the two added below land
        // at 1 and 2.
        QVERIFY(wait(feed.manager->deleteComment(QStringLiteral("r1_0"), 0)));
        const Json stored = wait(feed.manager->refreshMoments()).first();
        QCOMPARE(stored["comments"].size(), size_t(1));
        JCOMPARE(stored["comments"][0]["content"], Json("edited"));

        // Without a user argument the comment belongs to the user, named ME in English; the next
        // call names another author.
        wait(feed.manager->addComment(QStringLiteral("r1_0"), QStringLiteral("mine")));
        wait(feed.manager->addComment(QStringLiteral("r1_0"), QStringLiteral("reply"), QStringLiteral("Lia")));
        const Json after = feed.manager->moments().first();
        JCOMPARE(after["comments"][1]["user"], Json("ME"));
        JCOMPARE(after["comments"][2]["user"], Json("Lia"));
    }

    void commentOutsideTheLoadedList_data() {
        QTest::addColumn<QString>("momentId");
        QTest::addColumn<int>("index");
        // The moment has two comments, so 0 and 1 are valid and 2 is the first index past the end.
        QTest::newRow("index = count") << "r1_0" << 2;
        QTest::newRow("negative index") << "r1_0" << -1;
        QTest::newRow("moment not loaded") << "r1_x" << 0;
    }
    void commentOutsideTheLoadedList() {
        QFETCH(QString, momentId);
        QFETCH(int, index);
        seedMoments(QStringLiteral("r1"), 1, 0, 0, 2);
        Feed feed;
        // A miss is reported as false, not as an exception, and must change nothing: no notice, no
        // lost row and no edited text.
        QVERIFY(!wait(feed.manager->updateComment(momentId, index, QStringLiteral("edited"))));
        QVERIFY(!wait(feed.manager->deleteComment(momentId, index)));
        QCOMPARE(feed.notices, 0);
        QCOMPARE(rowCount("moment_comments"), 2);
        QCOMPARE(connection()->queryValue("SELECT COUNT(*) FROM moment_comments WHERE content = 'edited'").get<qint64>(),
                 0);
    }

    void clearAllMomentsInOneTransaction() {
        // Far more moments than the 40 that get loaded, so clearing has to work on the store and
        // not just on the list in memory.
        seedMoments(QStringLiteral("r1"), 1050, 1, 1, 1);
        seedMoments(QStringLiteral("r2"), 2, 1, 1, 1);
        Feed feed;
        wait(feed.manager->loadMoreMoments());
        wait(feed.manager->clearAllMoments());
        QVERIFY(feed.manager->moments().isEmpty());
        // Clearing goes back to the state before any page was read, so hasMore is true although
        // nothing is stored.
        QVERIFY(feed.manager->hasMore());
        QCOMPARE(feed.manager->loadedPages(), 0);
        // One notice from loading the second page and one from clearing.
        QCOMPARE(feed.notices, 2);
        // A separate StorageService asks the database itself, so an emptied list in the manager
        // cannot hide rows left behind.
        StorageService storage(Preferences::instance());
        QCOMPARE(wait(storage.moments().getRoleMomentsCount(QStringLiteral("r1"))), 0);
        // The other role keeps its moments and their rows; none of r1's rows is left.
        QCOMPARE(rowCount("moments"), 2);
        QCOMPARE(rowCount("moment_images"), 2);
        QCOMPARE(rowCount("moment_likes"), 2);
        QCOMPARE(rowCount("moment_comments"), 2);
    }

    void sharedInstances() {
        seedMoments(QStringLiteral("r1"), 2);
        const auto first = MomentsManager::instance(QStringLiteral("r1"));
        QCOMPARE(MomentsManager::instance(QStringLiteral("r1")), first);
        wait(first->refreshMoments());
        MomentsManager::releaseInstance(QStringLiteral("r1"));
        // Releasing a key that has no manager must do nothing.
        MomentsManager::releaseInstance(QStringLiteral("nobody"));
        // The release only ends the sharing: first keeps its manager alive, and the next request
        // for the key builds a new one.
        const auto second = MomentsManager::instance(QStringLiteral("r1"));
        QVERIFY(second != first);
        // The released one still works for the holder that kept it.
        wait(first->deleteMoment(QStringLiteral("r1_1")));
        QCOMPARE(idsOf(first->moments()), QStringList{"r1_0"});
        // The two managers share no list, only the database, so second sees the delete once it
        // refreshes.
        QCOMPARE(idsOf(wait(second->refreshMoments())), QStringList{"r1_0"});
    }

    // No Feed here, because its constructor would already have finished the first load. The like
    // is asked for at once and must wait for that load instead of starting one of its own.
    void earlyCallsJoinTheFirstLoad() {
        seedMoments(QStringLiteral("r1"), 3);
        int reads = 0;
        SqlConnection::setStatementHook([&](const std::string &sql) {
            // Only statements that begin with this text count, which rfind with position 0 tests;
            // reads of the other tables are ignored.
            if (sql.rfind("SELECT * FROM moments", 0) == 0) ++reads;
        });
        const auto manager = MomentsManager::instance(QStringLiteral("r1"));
        const bool liked = wait(manager->toggleLike(QStringLiteral("r1_2")));
        // The hook refers to the local counter, so it is removed before the first check, which
        // leaves the function when it fails.
        SqlConnection::setStatementHook({});
        QVERIFY(liked);
        QCOMPARE(reads, 1);
        JCOMPARE(manager->moments().first()["isLiked"], Json(true));
    }

    void oneStatementPerTable() {
        seedMoments(QStringLiteral("r1"), 200, 3, 5, 10);
        Feed feed;
        // The Feed has read the first page of 20, and nine more make up all 200 moments.
        for (int i = 0; i < 9; ++i) wait(feed.manager->loadMoreMoments());
        QCOMPARE(feed.manager->loadedPages(), 10);
        QStringList statements;
        SqlConnection::setStatementHook([&](const std::string &sql) {
            if (sql.find("moment") != std::string::npos) statements << QString::fromStdString(sql);
        });
        StorageService storage(Preferences::instance());
        const std::vector<Json> page = wait(storage.moments().getRoleMoments(QStringLiteral("r1"), 200, 0));
        SqlConnection::setStatementHook({});
        // One statement each for moments, images, likes and comments, however many moments the
        // page has. A query per moment would show up here as hundreds.
        QCOMPARE(statements.size(), 4);
        QCOMPARE(page.size(), size_t(200));
        QCOMPARE(page.front()["images"].size(), size_t(3));
        QCOMPARE(page.back()["likes"].size(), size_t(5));
        QCOMPARE(page.back()["comments"].size(), size_t(10));
        // The children must come back in their stored order and with the right moment: c9 is the
        // last of ten comments, and image 2 of the newest moment carries the number 199.
        JCOMPARE(page.back()["comments"][9]["content"], Json("c9"));
        JCOMPARE(page.front()["images"][2], Json("https://img/199/2"));

        // A refresh of the 10 pages is those 4 reads: one moment past them stands in for a count.
        statements.clear();
        SqlConnection::setStatementHook([&](const std::string &sql) {
            if (sql.find("moment") != std::string::npos) statements << QString::fromStdString(sql);
        });
        QCOMPARE(wait(feed.manager->refreshMoments()).size(), 200);
        SqlConnection::setStatementHook({});
        QCOMPARE(statements.size(), 4);
        QVERIFY(!feed.manager->hasMore());
        QCOMPARE(feed.manager->loadedPages(), 10);
    }
};

KOVRA_TEST_MAIN(TestMomentsManager)
#include "tst_moments_manager.moc"
