// The Chat tab's summary reads: heads and details give what the full summaries give (without
// mask and api) for every kind of stored record.

#include "DbTestUtil.h"
#include "TestKit.h"
#include "core/TimeText.h"
#include "services/database/DbChatSummaries.h"
#include "services/database/DbChats.h"
#include "services/database/DbService.h"

#include <map>

using namespace DbTest;

// Stores chats and messages by raw SQL, then checks that the separate summary reads of
// DbChatSummaries agree with the full summaries of getChatConfigs. A head carries the light fields
// of a chat, details or last messages add the rest, and compose joins them into one summary. Each
// test runs between init, which opens a service on a fresh home, and cleanup, which closes it. The
// rows are written past the service on its own connection, so malformed data can be stored and
// changes reach the reads without notice.
class TestDbChatSummaries : public QObject {
    Q_OBJECT

    DbService *m_service = nullptr;
    // The connection m_service works on. It has to be released before the service is deleted, and
    // closeDbService keeps that order.
    SqlConnectionPtr m_db;

    // The column title and the default column times differ from the values the tests put into the
    // JSON, so a result shows which of the two sources it came from.
    void putChat(const char *id, const char *data, const char *created = "2024-01-01T00:00:00.000",
                 const char *updated = "2024-01-02T00:00:00.000") {
        m_db->execute("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, 'column title', ?, ?, ?)",
                      {id, created, updated, data});
    }
    // The id is left to the database. A deleted value of 1 stores the row as soft-deleted.
    void putMessage(const char *chat, const char *time, const char *content, int deleted = 0) {
        m_db->execute("INSERT INTO messages (chat_id, role, content, timestamp, is_deleted) VALUES (?, 'user', ?, ?, ?)",
                      {chat, content, time, deleted});
    }

private slots:
    // closeShared looks up the path of the current home, so it has to run before freshHome
    // switches to another one.
    void init() {
        closeShared();
        TestKit::freshHome();
        openDbService(m_service, m_db);
    }
    void cleanup() { closeDbService(m_service, m_db); }

    // The full summary without mask and api is the reference, and each stored chat is rebuilt from
    // its parts and compared with it as text, so key order counts too.
    void matchesTheFullSummaries() {
        const char *const t = R"("created_at":"2024-05-01T10:00:00.000","updated_at":"2024-05-01T11:00:00.000")";
        // Both texts go into one arg call, which fills the places in a single pass, so a percent
        // sign in a text would not be taken for a place.
        auto data = [&](const char *rest) {
            return QStringLiteral("{%1,%2}").arg(QString::fromUtf8(t), QString::fromUtf8(rest));
        };
        // Each key equals the id inside the data. The kinds cover flags and times of the wrong
        // JSON type, missing or null fields, escaped text, and two rows that hold no JSON object.
        const std::vector<std::pair<const char *, QString>> chats = {
            {"plain", data(R"("id":"plain","title":"Plain","role":{"id":"r","name":"R","avatar":"data:x"},)"
                           R"("mask":{"m":1},"api":{"model":"x"})")},
            {"pinned", data(R"("id":"pinned","title":"P","is_pinned":true)")},
            {"text pin", data(R"("id":"text pin","title":"T","is_pinned":"true")")},
            {"group", data(R"("id":"group","title":"G","is_group_chat":true,)"
                           R"("roles":[{"id":"a","avatar":""},{"id":"b","name":"名字 q"}])")},
            {"group without roles", data(R"("id":"group without roles","is_group_chat":true)")},
            {"roles of no group", data(R"("id":"roles of no group","title":"N","roles":[{"id":"a"}])")},
            {"empty title", data(R"("id":"empty title","title":"")")},
            {"number title", data(R"("id":"number title","title":5,"role":null)")},
            {"no times", QStringLiteral(R"({"id":"no times","title":"C"})")},
            {"number time", QStringLiteral(R"({"id":"number time","updated_at":7,"created_at":null,"is_pinned":false})")},
            {"odd times", QStringLiteral(R"({"id":"odd times","updated_at":true,"created_at":{"a":[1]},"is_pinned":1})")},
            {"quoted", QStringLiteral("{\"id\":\"quoted\",\"title\":\"say \\\"hi\\\" 名字\",\"is_pinned\":true}")},
            {"broken", QStringLiteral("not json")},
            {"array", QStringLiteral("[1,2]")},
        };
        // The insertion order matters, because the heads are expected in the order of the rows.
        for (const auto &[id, text] : chats) putChat(id, text.toUtf8().constData());
        putMessage("plain", "2024-05-01T10:00:00.000", "older");
        // The newest message of this chat is soft-deleted, so a read that missed the flag would
        // show this text instead of "older".
        putMessage("plain", "2024-05-01T10:05:00.000", "newest, deleted", 1);
        putMessage("group", "2024-05-01T10:00:00.000", "<think>t</think>hello");
        // The one message of this chat is soft-deleted, which must look the same as having no
        // message.
        putMessage("empty title", "2024-05-01T10:00:00.000", "gone", 1);

        std::vector<Json> full = wait(m_service->chats().getChatConfigs());
        const std::vector<DbChatSummaries::Head> heads = wait(DbChatSummaries::heads(*m_service));
        QStringList ids;
        for (const auto &h : heads) ids << text((*h.summary)["id"]);
        // Of the 14 stored chats 12 have a head. "broken" and "array" are left out because their
        // data is no JSON object.
        QCOMPARE(ids, (QStringList{"plain", "pinned", "text pin", "group", "group without roles", "roles of no group",
                                   "empty title", "number title", "no times", "number time", "odd times", "quoted"}));
        for (size_t i = 1; i < heads.size(); ++i) QVERIFY(heads[i - 1].rowId < heads[i].rowId);

        // Keyed by id, so the test does not depend on the order in which the details come back.
        std::map<std::string, Json> details;
        for (Json &d : wait(DbChatSummaries::details(*m_service, ids + QStringList{"unknown", "broken"})))
            details[d["id"].get<std::string>()] = d;
        // Equal sizes show that "unknown" and "broken" brought no entry of their own.
        QCOMPARE(int(details.size()), ids.size());

        QCOMPARE(full.size(), heads.size());
        for (Json &s : full) {
            s.erase("mask");
            s.erase("api");
            const std::string id = s["id"].get<std::string>();
            const auto head = wait(DbChatSummaries::head(*m_service, toQString(id)));
            QVERIFY(head);
            // The at call throws when a chat with a head has no details, so a missing entry cannot
            // pass unnoticed.
            QCOMPARE(dumpJson(DbChatSummaries::compose(*head->summary, &details.at(id))), dumpJson(s));
        }
        // A stored chat with unreadable data and an id without a row both give an empty result,
        // not an exception.
        QVERIFY(!wait(DbChatSummaries::head(*m_service, QStringLiteral("broken"))));
        QVERIFY(!wait(DbChatSummaries::head(*m_service, QStringLiteral("unknown"))));
        QVERIFY(wait(DbChatSummaries::details(*m_service, {})).empty());

        // The heads' record details with the last messages make the same summaries, on the
        // event loop's connection and on the worker.
        for (const bool onWorker : {false, true}) {
            std::map<std::string, Json> lasts;
            for (const DbChatSummaries::LastMessage &last :
                 wait(DbChatSummaries::lastMessages(*m_service, ids + QStringList{"unknown", "broken"}, onWorker)))
                lasts[last.id] = last.content;
            QVERIFY(lasts.contains("broken")); // a stored chat, whatever its data
            QVERIFY(!lasts.contains("unknown"));
            for (const DbChatSummaries::Head &h : heads) {
                const std::string id = (*h.summary)["id"].get<std::string>();
                // The lookup with at needs an entry for each head, so lastMessages must also
                // report chats without any message, such as "pinned".
                QCOMPARE(dumpJson(DbChatSummaries::compose(h, lasts.at(id))),
                         dumpJson(DbChatSummaries::compose(*h.summary, &details.at(id))));
            }
        }
        QVERIFY(wait(DbChatSummaries::lastMessages(*m_service, {})).empty());

        // A head alone shows no picture and no message yet.
        const Json bare = DbChatSummaries::compose(*heads.front().summary, nullptr);
        // The first head is "plain", which has both a role and a live message, so the nulls come
        // from the absent details and not from absent data.
        QVERIFY(bare["role"].is_null());
        QVERIFY(bare["last_message"].is_null());
        QVERIFY(!bare.contains("roles"));
    }

    // The heads come with `updated_at` parsed (the order of the list), the same on a second
    // read (parsed times are kept) and after the time changes.
    void headsCarryTheirParsedTimes() {
        putChat("data time", R"({"updated_at":"2024-05-01T11:00:00.000Z"})");
        // The data has no updated_at, so the column is used, and its offset of two hours must be
        // taken into account.
        putChat("column time", R"({"title":"c"})", "2024-01-01T00:00:00.000", "2024-03-01T08:30:00.000+02:00");
        // The column holds a readable time here, yet the expected result is none: a value of the
        // wrong type in the data is not replaced by the column.
        putChat("number time", R"({"updated_at":7})");
        putChat("odd text", R"({"updated_at":"yesterday"})");
        // White space before the opening brace is valid JSON and must not hide the time.
        putChat("padded", " \n\t{\"updated_at\":\"2024-05-01T11:00:00.000Z\"}");
        const std::map<std::string, std::optional<qint64>> expected = {
            {"data time", TimeText::toEpochMicros(QStringLiteral("2024-05-01T11:00:00.000Z"))},
            {"column time", TimeText::toEpochMicros(QStringLiteral("2024-03-01T08:30:00.000+02:00"))},
            {"number time", std::nullopt},
            {"odd text", std::nullopt},
            {"padded", TimeText::toEpochMicros(QStringLiteral("2024-05-01T11:00:00.000Z"))},
        };
        // Without a parsed value here the later comparisons could pass with nothing on both sides.
        QVERIFY(expected.at("data time"));
        for (int pass = 0; pass < 2; ++pass) {
            const std::vector<DbChatSummaries::Head> heads = wait(DbChatSummaries::heads(*m_service));
            QCOMPARE(heads.size(), expected.size());
            for (const auto &h : heads) {
                const std::string id = (*h.summary)["id"].get<std::string>();
                QVERIFY2(h.updatedMicros == expected.at(id), id.c_str());
            }
        }
        // The row changes by plain SQL, so the reads have to notice by themselves that a time kept
        // from the two passes no longer holds.
        m_db->execute(R"(UPDATE chats SET data = '{"updated_at":"2025-01-01T00:00:00.000Z"}' WHERE id = 'data time')");
        const auto head = wait(DbChatSummaries::head(*m_service, QStringLiteral("data time")));
        QVERIFY(head);
        QCOMPARE(head->updatedMicros, TimeText::toEpochMicros(QStringLiteral("2025-01-01T00:00:00.000Z")));
        // The list read has to show the new time too, not just the one-chat read above.
        for (const auto &h : wait(DbChatSummaries::heads(*m_service)))
            if ((*h.summary)["id"] == "data time") QCOMPARE(h.updatedMicros, head->updatedMicros);
    }

    // The list read keeps what it worked out: a later read gives what a first read gives,
    // for rows unchanged, changed in data or columns, added, removed, turned unreadable or
    // readable again, and when most rows changed at once.
    void headsFollowEveryChangeOfTheRows() {
        putChat("plain", R"({"title":"Aa","updated_at":"2024-05-01T11:00:00.000Z"})");
        putChat("no title", R"({"is_pinned":true})");
        // Flags and times of the wrong type, which both kinds of read have to treat alike.
        putChat("text values", R"({"title":7,"is_pinned":"true","is_group_chat":1,"updated_at":"5"})");
        putChat("padded", " \n{\"title\":\"P\",\"created_at\":null}");
        putChat("array", "[1,2]");
        putChat("broken", "{not json");
        putChat("escaped", "{\"title\":\"say \\\"hi\\\" 名字\",\"roles\":[{\"id\":\"a\"}]}");
        // The number 12 is valid JSON but no object, so this row has no head at first.
        m_db->execute(
            "INSERT INTO chats (id, title, created_at, updated_at, data) VALUES ('number data', 't', 'c', 'u', 12)");
        // Rows that stay as they are, so that a few changes are read row by row.
        QStringList same;
        for (int i = 0; i < 10; ++i) {
            same << QStringLiteral("same %1").arg(i);
            putChat(same.back().toUtf8().constData(), R"({"title":"S"})");
        }

        // Each head as the full summaries have it, and as the one-chat read has it.
        auto check = [&](const QStringList &expectedIds) {
            const std::vector<DbChatSummaries::Head> heads = wait(DbChatSummaries::heads(*m_service));
            QStringList ids;
            for (const auto &h : heads) ids << text((*h.summary)["id"]);
            // Differences are returned as text because the Qt test macros leave with a bare
            // return, which a function with a result does not allow. An empty text means that all
            // reads agree.
            if (ids != expectedIds) return QString(ids.join(u',') + " != " + expectedIds.join(u','));
            std::map<std::string, Json> full;
            for (const Json &f : wait(m_service->chats().getChatConfigs())) full[f["id"].get<std::string>()] = f;
            for (const auto &h : heads) {
                const std::string id = (*h.summary)["id"].get<std::string>();
                const auto one = wait(DbChatSummaries::head(*m_service, toQString(id)));
                // A fingerprint of 0 counts as a failure, and the list and the one-chat read must
                // work out the same one.
                if (!one || *one->summary != *h.summary || one->rowId != h.rowId ||
                    one->updatedMicros != h.updatedMicros || one->fingerprint != h.fingerprint || h.fingerprint == 0)
                    return QString::fromStdString("one-chat read differs: " + id);
                for (const char *key : {"title", "created_at", "updated_at", "is_group_chat", "is_pinned"})
                    if (full.at(id)[key] != (*h.summary)[key])
                        return QString::fromStdString("full summary differs: " + id + " " + key);
            }
            return QString();
        };
        auto fingerprints = [&] {
            std::map<std::string, quint64> out;
            for (const auto &h : wait(DbChatSummaries::heads(*m_service)))
                out[(*h.summary)["id"].get<std::string>()] = h.fingerprint;
            return out;
        };
        QStringList ids = QStringList{"plain", "no title", "text values", "padded", "escaped"} + same;
        QCOMPARE(check(ids), QString());
        QCOMPARE(check(ids), QString()); // all from what the first read kept
        const auto before = fingerprints();

        // The same length, another title; a column time the data does not hold; unreadable
        // and readable again; one gone, one new.
        m_db->execute(
            R"(UPDATE chats SET data = '{"title":"Ab","updated_at":"2024-05-01T11:00:00.000Z"}' WHERE id = 'plain')");
        // The data stays the same and holds no updated_at, so the change shows in the column
        // alone. The fingerprint has to cover it.
        m_db->execute("UPDATE chats SET updated_at = '2025-02-02T00:00:00.000' WHERE id = 'no title'");
        // Still valid JSON and still containing the word title, but an array now, so the chat has
        // to leave the list.
        m_db->execute("UPDATE chats SET data = '[\"title\"]' WHERE id = 'text values'");
        m_db->execute(R"(UPDATE chats SET data = '{"title":"fixed"}' WHERE id = 'broken')");
        m_db->execute("DELETE FROM chats WHERE id = 'padded'");
        putChat("new", R"({"title":"N","is_group_chat":true})");
        // "broken" appears at the place of its row, between "no title" and "escaped", and the new
        // row comes last.
        ids = QStringList{"plain", "no title", "broken", "escaped"} + same + QStringList{"new"};
        QCOMPARE(check(ids), QString());
        const auto after = fingerprints();
        // Fingerprints of untouched rows must survive the changes around them, while those of
        // "plain" and "no title" must differ.
        QCOMPARE(after.at("escaped"), before.at("escaped"));
        QCOMPARE(after.at("same 3"), before.at("same 3"));
        QVERIFY(after.at("plain") != before.at("plain"));
        QVERIFY(after.at("no title") != before.at("no title"));

        // Every row changed: read again as a whole.
        m_db->execute(R"(UPDATE chats SET data = json_set(CASE WHEN json_valid(data) AND json_type(data) = 'object' )"
                      R"(THEN data ELSE '{}' END, '$.is_pinned', json('true')))");
        // The update put an object in place of data that was none, so "text values", "array" and
        // "number data" are listed now. "padded" was deleted and stays away.
        ids = QStringList{"plain", "no title", "text values", "array", "broken", "escaped", "number data"} + same +
              QStringList{"new"};
        QCOMPARE(check(ids), QString());
        QCOMPARE(check(ids), QString());
    }
};

KOVRA_TEST_MAIN(TestDbChatSummaries)
#include "tst_db_chat_summaries.moc"
