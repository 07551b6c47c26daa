// The moments tables: creating with the reasoning log, the paged feed, likes, comments,
// linked messages and deletion.

#include "DbTestUtil.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "services/database/DbMoments.h"
#include "services/database/DbSchema.h"
#include "services/database/DbService.h"
#include "utils/prompts/ThinkingLog.h"

using namespace DbTest;

namespace {
// JSON texts are written with single quotes here (q turns them into double quotes), which
// keeps them readable and out of the way of moc.
QString q(const char *text) { return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"')); }

void useLocale(const char *code) { TestKit::switchLanguage(code); }

// minute counts from midnight and becomes the time of the moment: 100 gives 01:40. It has to stay
// below 1440 to be a valid time. The lists and the linked messages are left out, so a test that
// does not set them creates a moment without those keys.
Json moment(const QString &id, const QString &role = QStringLiteral("r1"), int minute = 0) {
    Json m = Json::object();
    m["id"] = id.toStdString();
    m["role_id"] = role.toStdString();
    m["role_name"] = "Rin";
    m["role_avatar"] = "rel://a.png";
    m["content"] = "hello " + id.toStdString();
    // Both parts are padded to two digits, so that the times sort as text in the order of the
    // minutes.
    const std::string time = QStringLiteral("2024-05-01T%1:%2:00.000")
                                 .arg(minute / 60, 2, 10, QLatin1Char('0'))
                                 .arg(minute % 60, 2, 10, QLatin1Char('0'))
                                 .toStdString();
    m["timestamp"] = time;
    m["created_at"] = time;
    m["updated_at"] = time;
    return m;
}

// Counts lines equal to the whole text. For lines that end in something variable, such as an error
// message, use hasLineStarting.
int countLines(const QString &line) { return int(ThinkingLog::logs().count(line)); }
bool hasLineStarting(const QString &prefix) {
    for (const QString &l : ThinkingLog::logs())
        if (l.startsWith(prefix)) return true;
    return false;
}

} // namespace

class TestDbMoments : public QObject {
    Q_OBJECT

    DbService *m_service = nullptr;
    // The connection the service itself works on, used to look at the tables with plain SQL,
    // without going through the methods under test.
    SqlConnectionPtr m_db;
    DbService &service() { return *m_service; }
    // The table name is joined into the SQL because it cannot be bound, so pass only fixed names.
    // The table needs a moment_id column, which fits the images, likes and comments but not
    // moments itself, where the column is id.
    qint64 rows(const char *table, const QString &momentId) {
        return m_db->queryValue(std::string("SELECT COUNT(*) FROM ") + table + " WHERE moment_id = ?", {momentId})
            .get<qint64>();
    }

private slots:
    // Runs once before the first init, which already switches the language.
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        closeShared();
        TestKit::freshHome();
        // A fixed time with 250 milliseconds, so that a time written by the service can be
        // compared exactly, as childrenOrderAndShape does with updated_at.
        TestKit::clock().setLocal(QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0, 250)));
        useLocale("en");
        // The log is shared by the whole process. Without clearing it, the line counts would
        // include the lines of earlier tests.
        ThinkingLog::clear();
        openDbService(m_service, m_db);
    }
    // Some tests switch to Chinese. Setting English back here also covers a test that stopped
    // halfway.
    void cleanup() {
        closeDbService(m_service, m_db);
        useLocale("en");
    }

    void createWithChildren() {
        Json m = moment("m1");
        m["images"] = Json::array({"a.png", "b.png"});
        // ME is there twice. The table keeps one like per user, so three entries make two rows,
        // yet the log reports a success for each entry, which is why the ME line is expected twice
        // below.
        m["likes"] = Json::array({"ME", "ME", "Bo"});
        m["comments"] = Json::parse(q("[{'user':'Bo','content':'nice'},{'user':'ME','content':'thanks'}]").toStdString());
        m["related_chat_records"] = "[1,2]";
        wait(service().moments().createMoment(m));
        QCOMPARE(rows("moment_images", "m1"), 2);
        QCOMPARE(rows("moment_likes", "m1"), 2);
        QCOMPARE(rows("moment_comments", "m1"), 2);
        QCOMPARE(countLines("✓ Like ME insert success"), 2);
        QCOMPARE(countLines("Start inserting moment_images table 2 images"), 1);
        // The log numbers images and comments from 1, so b.png, at index 1, is image 2.
        QCOMPARE(countLines("✓ Image 2 insert success: b.png"), 1);
        QCOMPARE(countLines("✓ Comment 1 insert success: Bo: nice"), 1);
        QCOMPARE(countLines("Related chat records: [1,2]"), 1);
        // The first and last lines are fixed too: the start line opens the log and the success
        // line ends it, after the line about the commit.
        const QStringList logs = ThinkingLog::logs();
        QCOMPARE(logs.first(), QStringLiteral("===== Start inserting database moment log ====="));
        QCOMPARE(logs.last(), QStringLiteral("✓ Database insert moment success"));
        QVERIFY(logs.contains("Transaction execution completed, prepare to commit"));
    }

    void emptyAndAbsentLists() {
        Json m = moment("m1");
        // An empty list and a missing key are logged differently: the empty one gives a start line
        // with 0 images, the missing one, as for m2 below, gives "No images to insert".
        m["images"] = Json::array();
        wait(service().moments().createMoment(m));
        QCOMPARE(countLines("Start inserting moment_images table 0 images"), 1);
        QCOMPARE(countLines("No likes to insert"), 1);
        QCOMPARE(countLines("Related chat records: null"), 1);
        // Cleared so that the counts for m2 do not include the lines of m1.
        ThinkingLog::clear();
        wait(service().moments().createMoment(moment("m2")));
        QCOMPARE(countLines("No images to insert"), 1);
        QCOMPARE(countLines("No comments to insert"), 1);
    }

    void existingIdChangesNothing() {
        Json m = moment("m1");
        m["images"] = Json::array({"a.png"});
        m["likes"] = Json::array({"Bo"});
        wait(service().moments().createMoment(m));
        // Cleared so that the failure lines found below can only come from the second call.
        ThinkingLog::clear();
        Json again = moment("m1");
        // Text, images and likes all differ from the first moment, so anything the refused call
        // had written would show in the feed.
        again["content"] = "other";
        again["images"] = Json::array({"x.png", "y.png"});
        again["likes"] = Json::array({"Cy"});
        QVERIFY(failureOf(service().moments().createMoment(again)).has_value());
        QVERIFY(hasLineStarting("✗ Moment insert failed: "));
        QVERIFY(hasLineStarting("✗ Database insert moment failed: "));
        QVERIFY(hasLineStarting("Error stack: "));
        // The feed still holds the one moment with its first text, image and like, so the failed
        // call neither replaced the row nor added children to it.
        const auto feed = wait(service().moments().getRoleMoments("r1", 20, 0));
        QCOMPARE(feed.size(), size_t(1));
        QCOMPARE(dumpOf(feed[0]["content"]), QStringLiteral("\"hello m1\""));
        QCOMPARE(dumpOf(feed[0]["images"]), QStringLiteral("[\"a.png\"]"));
        QCOMPARE(dumpOf(feed[0]["likes"]), QStringLiteral("[\"Bo\"]"));
    }

    void chineseLines() {
        useLocale("zh");
        Json m = moment("m1");
        m["likes"] = Json::array({"ME"});
        wait(service().moments().createMoment(m));
        QCOMPARE(countLines("✓ 点赞 ME 插入成功"), 1);
        QCOMPARE(countLines("===== 开始插入数据库动态 ====="), 1);
        // Creating the same moment again fails on its id, which is the simplest way to get the
        // failure lines in Chinese.
        QVERIFY(failureOf(service().moments().createMoment(m)).has_value());
        QVERIFY(hasLineStarting("错误堆栈: "));
        QVERIFY(hasLineStarting("✗ 数据库插入动态失败: "));
    }

    void requiredFieldsFailBeforeWriting_data() {
        QTest::addColumn<QString>("missing");
        // Each key gives a run of its own with just that field missing. role_avatar and updated_at
        // are not in the list, so nothing is claimed here about leaving them out.
        for (const char *key : {"id", "role_id", "role_name", "content", "timestamp", "created_at"})
            QTest::newRow(key) << key;
    }
    void requiredFieldsFailBeforeWriting() {
        QFETCH(QString, missing);
        Json m = moment("m1");
        // With an image in the moment, a write of the children before the check would leave a row
        // in moment_images.
        m["images"] = Json::array({"a.png"});
        m.erase(missing.toStdString());
        QVERIFY(failureOf(service().moments().createMoment(m)).has_value());
        QCOMPARE(m_db->queryValue("SELECT COUNT(*) FROM moments").get<qint64>(), 0);
        QCOMPARE(m_db->queryValue("SELECT COUNT(*) FROM moment_images").get<qint64>(), 0);
        // Empty tables could also be the result of a rollback. The missing start line shows that
        // the call failed before it began the transaction.
        QVERIFY(!ThinkingLog::logs().contains("Start transaction: insert moment basic information to moments table"));
    }

    void feedPages() {
        // m1 to m45 lie one minute apart, so a higher number means a newer moment.
        for (int i = 1; i <= 45; ++i)
            wait(service().moments().createMoment(moment(QStringLiteral("m%1").arg(i), "r1", i)));
        // Newer than all the moments of r1, so it would head the feed and raise the count if the
        // role were not respected.
        wait(service().moments().createMoment(moment("other", "r2", 100)));
        QCOMPARE(wait(service().moments().getRoleMomentsCount("r1")), 45);
        QCOMPARE(wait(service().moments().getRoleMomentsCount("none")), 0);
        // The newest come first, so offset 0 is m45, offset 20 is m25, and the twentieth row from
        // there is m6. Offset 40 leaves the five moments m5 to m1.
        const auto page = wait(service().moments().getRoleMoments("r1", 20, 20));
        QCOMPARE(page.size(), size_t(20));
        QCOMPARE(dumpOf(page.front()["id"]), QStringLiteral("\"m25\""));
        QCOMPARE(dumpOf(page.back()["id"]), QStringLiteral("\"m6\""));
        QCOMPARE(wait(service().moments().getRoleMoments("r1", 20, 40)).size(), size_t(5));
    }

    void childrenOrderAndShape() {
        wait(service().moments().createMoment(moment("m1")));
        // The names are out of alphabetical order, so reading them back as c, a, b shows that the
        // given order is kept.
        wait(service().moments().updateMomentImages("m1", {"c.png", "a.png", "b.png"}));
        TestKit::clock().advanceMs(2000);
        wait(service().moments().addMomentComment("m1", "Bo", "second"));
        // The clock goes back one second, so the comment added last has the earlier time: Bo at
        // 12:00:02.250, Cy at 12:00:01.250. Cy coming first shows that comments are sorted by time
        // and not by id.
        TestKit::clock().advanceMs(-1000);
        wait(service().moments().addMomentComment("m1", "Cy", "first"));
        const Json m = wait(service().moments().getRoleMoments("r1", 20, 0)).front();
        // The order of the keys is part of what is checked, not only their names.
        QStringList keys;
        for (const auto &item : m.items()) keys << QString::fromStdString(item.key());
        QCOMPARE(keys, (QStringList{"id", "role_id", "role_name", "role_avatar", "content", "images", "timestamp",
                                    "likes", "comments", "isLiked", "created_at", "updated_at", "related_chat_records"}));
        QCOMPARE(dumpOf(m["images"]), QStringLiteral("[\"c.png\",\"a.png\",\"b.png\"]"));
        QCOMPARE(text(m["comments"][0]["content"]), QStringLiteral("first"));
        QCOMPARE(text(m["comments"][1]["user"]), QStringLiteral("Bo"));
        QVERIFY(m["comments"][0]["id"].is_number_integer());
        // The moment was created with a time in May. Changing the images set updated_at to the
        // clock's first time, and the two comments, added one and two seconds after it, did not
        // move it.
        QCOMPARE(text(m["updated_at"]), QStringLiteral("2024-06-01T12:00:00.250"));

        const qint64 commentId = m["comments"][0]["id"].get<qint64>();
        wait(service().moments().updateMomentComment(commentId, "edited"));
        wait(service().moments().updateMomentContent("m1", "new content"));
        // Index 1 is the comment by Bo, so only the edited one by Cy is left.
        wait(service().moments().deleteMomentComment(m["comments"][1]["id"].get<qint64>()));
        const Json after = wait(service().moments().getRoleMoments("r1", 20, 0)).front();
        QCOMPARE(dumpOf(after["comments"]),
                 QStringLiteral("[{\"id\":%1,\"user\":\"Cy\",\"content\":\"edited\"}]").arg(commentId));
        QCOMPARE(text(after["content"]), QStringLiteral("new content"));
    }

    // The user's own like is stored under a word of the language, ME in English and 我 in Chinese.
    // isLiked looks for the word of the current language, so each moment counts as liked in only
    // one of the two.
    void ownLikeFollowsTheLanguage() {
        Json m = moment("m1");
        m["likes"] = Json::array({"ME"});
        wait(service().moments().createMoment(m));
        Json n = moment("m2", "r1", 1);
        n["likes"] = Json::array({"我"});
        wait(service().moments().createMoment(n));
        auto feed = wait(service().moments().getRoleMoments("r1", 20, 0));
        // m2 is a minute newer and comes first, so index 1 is m1.
        QCOMPARE(feed[1]["isLiked"].get<bool>(), true);  // m1, English
        QCOMPARE(feed[0]["isLiked"].get<bool>(), false); // m2
        // Nothing is written between the two reads: isLiked is worked out when the feed is read,
        // not stored.
        useLocale("zh");
        feed = wait(service().moments().getRoleMoments("r1", 20, 0));
        QCOMPARE(feed[1]["isLiked"].get<bool>(), false);
        QCOMPARE(feed[0]["isLiked"].get<bool>(), true);
    }

    void toggleLike() {
        wait(service().moments().createMoment(moment("m1")));
        // The result is the new state: true when the like was added, false when it was taken away.
        QCOMPARE(wait(service().moments().toggleMomentLike("m1", "ME")), true);
        QCOMPARE(rows("moment_likes", "m1"), 1);
        QCOMPARE(wait(service().moments().toggleMomentLike("m1", "ME")), false);
        QCOMPARE(rows("moment_likes", "m1"), 0);
    }

    void relatedChatRecords() {
        // Message 2 is stored as marked deleted, while its row stays in the table.
        for (int id : {1, 2, 3})
            m_db->execute(
                "INSERT INTO messages (id, chat_id, role, content, timestamp, is_deleted) VALUES (?, 'c', 'user', ?, "
                "'2024-01-01T00:00:00.000', ?)",
                {id, QStringLiteral("m%1").arg(id), id == 2 ? 1 : 0});
        Json m = moment("m1");
        // A mixed list: not in ascending order, one id as a string, and 99, which no message has.
        m["related_chat_records"] = "[3,2,\"1\",99]";
        wait(service().moments().createMoment(m));
        // Unlike message 2, this one loses its row after the moment was linked to it.
        m_db->execute("DELETE FROM messages WHERE id = 1");
        const auto records = wait(service().moments().getRelatedChatRecords("m1"));
        QStringList ids;
        for (const Json &r : records) ids << text(r["id"]);
        // The order of the list is kept, and a message marked deleted is still returned. Ids
        // without a row, here 1 and 99, are skipped without an error.
        QCOMPARE(ids, (QStringList{"3", "2"}));
        QCOMPARE(dumpOf(records[0]), q("{'id':'3','role':'user','content':'m3','timestamp':'2024-01-01T00:00:00.000'}"));

        Json broken = moment("m2");
        // Text that is no JSON list does not stop the creation. Reading it gives no records, the
        // same as for an unknown moment.
        broken["related_chat_records"] = "not a list";
        wait(service().moments().createMoment(broken));
        QVERIFY(wait(service().moments().getRelatedChatRecords("m2")).empty());
        QVERIFY(wait(service().moments().getRelatedChatRecords("none")).empty());
    }

    void deleteRemovesChildren() {
        Json m = moment("m1");
        m["images"] = Json::array({"a.png"});
        m["likes"] = Json::array({"Bo"});
        m["comments"] = Json::parse(q("[{'user':'Bo','content':'x'}]").toStdString());
        wait(service().moments().createMoment(m));
        // A second moment of the same role, which has to survive the deletion of the first.
        wait(service().moments().createMoment(moment("m2", "r1", 1)));
        wait(service().moments().deleteMoment("m1"));
        QCOMPARE(wait(service().moments().getRoleMomentsCount("r1")), 1);
        // A count is never negative, so a sum of 0 means that all three tables are empty for m1.
        QCOMPARE(rows("moment_images", "m1") + rows("moment_likes", "m1") + rows("moment_comments", "m1"), 0);
        QCOMPARE(wait(service().moments().getRoleMoments("r1", 20, 0)).size(), size_t(1));
    }

    // The moments class on a schema of its own works on the file and connection of the
    // service.
    void momentsOnTheirOwnSchema() {
        DbSchema schema;
        DbMoments moments(schema);
        // The same connection object, so what one side writes the other sees at once. The calls
        // below alternate between the two for that reason.
        QCOMPARE(wait(schema.database()).get(), m_db.get());
        wait(moments.createMoment(moment("own")));
        QCOMPARE(wait(service().moments().getRoleMomentsCount("r1")), 1);
        wait(service().moments().addMomentComment("own", "Ann", "nice"));
        // Ann has commented but not liked, so the toggle adds the like and returns true.
        QCOMPARE(wait(moments.toggleMomentLike("own", "Ann")), true);
        const auto feed = wait(moments.getRoleMoments("r1", 10, 0));
        QCOMPARE(feed.size(), size_t(1));
        QCOMPARE(feed[0].at("comments").size(), size_t(1));
        QCOMPARE(feed[0].at("likes").size(), size_t(1));
        wait(moments.deleteMoment("own"));
        QCOMPARE(wait(service().moments().getRoleMomentsCount("r1")), 0);
        // The comment was added through the service and the moment deleted through the other
        // object, and the deletion still takes the comment with it.
        QCOMPARE(rows("moment_comments", "own"), 0);
        QCOMPARE(rows("moment_likes", "own"), 0);
    }
};

KOVRA_TEST_MAIN(TestDbMoments)
#include "tst_db_moments.moc"
