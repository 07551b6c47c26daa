// Stored-chat edits of the chat page against a real database in a fresh home: edit and its
// trimming, delete with the hidden continue request, reset to the opening message, and the
// refresh of the configuration copies (keys never stored in the chat row).

#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/Uuid.h"
#include "l10n/LocaleService.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/page/ChatConversationEdits.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/StorageService.h"

#include <memory>

using TestKit::wait;

namespace {
// Reads the chat's row with plain SQL, past the manager and the storage service, so a test sees
// what was really written. If the result is not text, for example because the row is missing, a
// null Json comes back. Calling value() on that throws, so seed the chat first.
Json rowOf(const QString &chatId) {
    DbService db;
    auto conn = wait(db.database());
    const Json data = conn->queryValue("SELECT data FROM chats WHERE id = ?", {chatId.toStdString()});
    return data.is_string() ? Json::parse(data.get<std::string>()) : Json();
}

// The id is written into a copy, so one record can serve both as the stored row and as the base of
// the page's record. The call returns after the save has finished, and later steps can rely on the
// row.
void seedChat(const QString &chatId, const Json &record) {
    StorageService s(Preferences::instance());
    Json copy = record;
    copy["id"] = chatId.toStdString();
    wait(s.saveChatRecord(copy));
}

// Stores the messages (role, content) in order, one second apart.
void seedMessages(const QString &chatId, const std::vector<std::pair<const char *, const char *>> &messages) {
    std::vector<Json> rows;
    // The counter gives each message a later timestamp than the one before, which keeps their
    // order clear. It fills the two-digit seconds field, so a list of more than 60 messages would
    // produce invalid times.
    int second = 0;
    for (const auto &[role, content] : messages) {
        char ts[40];
        std::snprintf(ts, sizeof ts, "2024-01-01T00:00:%02d.000", second++);
        rows.push_back(Json{{"role", role}, {"content", content}, {"timestamp", ts}, {"uuid", uuidV4().toStdString()}});
    }
    DbService db;
    wait(db.saveChatMessages(chatId, rows));
}

// Reduces messages to their texts so that a whole conversation can be compared in one line. A
// message without content counts as an empty string.
std::vector<std::string> contents(const std::vector<Json> &messages) {
    std::vector<std::string> out;
    for (const Json &m : messages) out.push_back(m.value("content", std::string()));
    return out;
}
} // namespace

// Tests that work on messages follow one order: seed the chat row and the messages, get the
// manager for m_chatId, load, call the edit, then load again and compare. The edits take the
// storage service, the manager or the page's record as arguments, so each test builds those
// itself.
class TestChatConversationEdits : public QObject {
    Q_OBJECT

    QString m_chatId;
    // Stays null in tests that need no messages. loaded() dereferences it, so it must be set
    // before the first call.
    std::shared_ptr<MessageManager> m_manager;

    // Waits for a refresh and returns its result, whereas messages() gives the list the manager
    // holds at that moment. Comparing the two shows whether an edit reached both places.
    std::vector<Json> loaded() { return wait(m_manager->refreshMessages()); }

private slots:
    void init() {
        // The fresh home has to come before anything opens preferences, storage or the database,
        // or a test would meet data left by the previous one.
        TestKit::freshHome();
        TestKit::switchLanguage("en");
        // Managers are looked up by chat id, so a new id for each test also keeps their instances
        // apart.
        m_chatId = uuidV4();
    }
    void cleanup() {
        // Runs after each test, including those that asked for no manager. The shared instance is
        // released by its id as well as through the member, so that neither keeps it alive into
        // the next test.
        MessageManager::releaseInstance(m_chatId);
        m_manager.reset();
    }

    // The result column cannot express "no value", so a separate flag tells a cancelled edit from
    // one that returned an empty text. Cancelled, empty and blank input all mean that nothing is
    // to be stored.
    void editedContent_data() {
        QTest::addColumn<bool>("hasResult");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("stored"); // "-" for no change
        QTest::newRow("cancelled") << false << ""
                                   << "-";
        QTest::newRow("emptied") << true << ""
                                 << "-";
        QTest::newRow("blanks only") << true << "  "
                                     << "-";
        QTest::newRow("trimmed") << true << " x "
                                 << "x";
    }
    void editedContent() {
        QFETCH(bool, hasResult);
        QFETCH(QString, result);
        QFETCH(QString, stored);
        // The flag and the text are joined into the optional that the function expects. With
        // hasResult false the text is ignored.
        const auto r = ChatConversationEdits::editedContent(hasResult ? std::optional<QString>(result) : std::nullopt);
        if (stored == QLatin1String("-")) {
            QVERIFY(!r);
        } else {
            QCOMPARE(*r, stored);
        }
    }

    void editNewestSetsLastMessage() {
        seedChat(m_chatId, Json{{"title", "t"}});
        seedMessages(m_chatId, {{"user", "hi"}, {"assistant", "old"}});
        // The manager is fetched after the rows are in the database, so its first load finds them.
        m_manager = MessageManager::instance(m_chatId);
        const auto before = loaded();
        QCOMPARE(before.size(), size_t(2));
        const QString newest = *ChatConversationEdits::messageId(before.back());
        // Only the outer blanks are removed. The think block belongs to the content and must
        // survive the edit.
        const QString text = *ChatConversationEdits::editedContent(QStringLiteral(" <think>r</think>x "));
        StorageService storage(Preferences::instance());
        wait(ChatConversationEdits::storeEdit(storage, *m_manager, m_chatId, newest, text));
        // No refresh has happened since the edit, so this checks that storeEdit also updated the
        // manager's own list.
        QCOMPARE(contents(m_manager->messages()), (std::vector<std::string>{"hi", "<think>r</think>x"}));
        // The row's preview leaves out the think block: "<think>r</think>x" is stored as the
        // message, but last_message is just "x".
        QCOMPARE(rowOf(m_chatId).value("last_message", std::string()), std::string("x"));
        // After a refresh the full text is still there, so the shortened preview did not replace
        // the message.
        QCOMPARE(contents(loaded()).back(), std::string("<think>r</think>x"));
    }

    void deleteRemovesTrailingContinueRequest_data() {
        QTest::addColumn<int>("deleteIndex");
        QTest::addColumn<QStringList>("left");
        // hi, r1, <continue>, r2, then (for the second row) more.
        QTest::newRow("reply after a continue request") << 3 << QStringList{"hi", "r1"};
        // Index 4 is r3. After its removal r2 is last, so the request before it stays, with its
        // surrounding blanks untouched.
        QTest::newRow("continue request in the middle") << 4 << QStringList{"hi", "r1", " <Continue the Chat/> ", "r2"};
    }
    void deleteRemovesTrailingContinueRequest() {
        QFETCH(int, deleteIndex);
        QFETCH(QStringList, left);
        seedChat(m_chatId, Json{{"title", "t"}});
        if (deleteIndex == 3) {
            seedMessages(m_chatId,
                         {{"user", "hi"}, {"assistant", "r1"}, {"user", " <Continue the Chat/> "}, {"assistant", "r2"}});
        } else {
            seedMessages(m_chatId, {{"user", "hi"},
                                    {"assistant", "r1"},
                                    {"user", " <Continue the Chat/> "},
                                    {"assistant", "r2"},
                                    {"assistant", "r3"}});
        }
        m_manager = MessageManager::instance(m_chatId);
        std::vector<Json> list = loaded();
        // The target is copied before the erase, because a reference into the vector would
        // afterwards point to a different element or past the end.
        const Json target = list[size_t(deleteIndex)];
        list.erase(list.begin() + deleteIndex);
        StorageService storage(Preferences::instance());
        // deleteMessage receives the id of the removed message together with the messages that
        // remain, so the target must already be out of the list when it is passed.
        wait(ChatConversationEdits::deleteMessage(storage, *m_manager, m_chatId,
                                                  ChatConversationEdits::messageId(target), list));
        QStringList got;
        for (const auto &c : contents(loaded())) got << QString::fromStdString(c);
        QCOMPARE(got, left);
    }

    void deleteWithoutIdTouchesNothing() {
        seedChat(m_chatId, Json{{"title", "t"}});
        seedMessages(m_chatId, {{"user", "hi"}});
        m_manager = MessageManager::instance(m_chatId);
        loaded();
        StorageService storage(Preferences::instance());
        // Without an id nothing is deleted, even though the list of remaining messages is empty
        // and could be read as "all gone".
        wait(ChatConversationEdits::deleteMessage(storage, *m_manager, m_chatId, std::nullopt, {}));
        QCOMPARE(loaded().size(), size_t(1));
    }

    void reset_data() {
        // The flag is kept as Json so that the text "true" can be tried too. Only the real boolean
        // leads to an opening message.
        QTest::addColumn<Json>("rolePlay");
        QTest::addColumn<QString>("firstMessage");
        QTest::addColumn<QStringList>("expected");
        // The record has no mask, so {{user}} is filled with the English default name and the
        // stored text is "Hello User".
        QTest::newRow("role play on") << Json(true) << "Hello {{user}}" << QStringList{"Hello User"};
        QTest::newRow("role play off") << Json(false) << "Hello {{user}}" << QStringList{};
        QTest::newRow("role play as text") << Json("true") << "Hello {{user}}" << QStringList{};
        QTest::newRow("empty first message") << Json(true) << "" << QStringList{};
    }
    void reset() {
        QFETCH(Json, rolePlay);
        QFETCH(QString, firstMessage);
        QFETCH(QStringList, expected);
        const Json record = {{"title", "Keep me"},
                             {"role_play_enabled", rolePlay},
                             {"role", {{"id", "r1"}, {"first_message", firstMessage.toStdString()}}}};
        seedChat(m_chatId, record);
        seedMessages(m_chatId, {{"user", "hi"}, {"assistant", "there"}});
        StorageService storage(Preferences::instance());
        // Saves an older topic beside the current messages. The reset must clear the conversation
        // but leave this history entry, which is counted at the end.
        const QString topic = wait(storage.saveChatHistory(m_chatId, {Json{{"role", "user"}, {"content", "old"}}}, "T"));
        m_manager = MessageManager::instance(m_chatId);
        loaded();

        Json page = record;
        page["id"] = m_chatId.toStdString();
        // The page's record carries a message that is not in the database. It must not come back
        // in the record that the reset returns.
        page["messages"] = Json::array({Json{{"content", "stale"}}});
        const Json stored = wait(ChatConversationEdits::resetStoredChat(page, *m_manager));

        const std::vector<Json> now = loaded();
        QStringList got;
        for (const Json &m : now) {
            got << QString::fromStdString(m.value("content", std::string()));
            // If an opening message is stored, it has to come from the assistant. For rows that
            // expect an empty chat the loop does not run, and the list comparison below does the
            // checking.
            QCOMPARE(m.value("role", std::string()), std::string("assistant"));
        }
        QCOMPARE(got, expected);
        QCOMPARE(dumpJson(stored["messages"]), QStringLiteral("[]"));
        // Read directly from the row: the reset replaces messages but keeps the rest of the chat,
        // such as its title.
        QCOMPARE(rowOf(m_chatId).value("title", std::string()), std::string("Keep me"));
        QCOMPARE(wait(storage.getChatHistories(m_chatId)).size(), size_t(1));
        QVERIFY(!topic.isEmpty());
    }

    void refreshCopies() {
        StorageService storage(Preferences::instance());
        // A recognizable key is stored with the API configuration, so its absence from the chat
        // row can be checked by a plain text search.
        const QString key = TestKit::markerSecret(1);
        wait(storage.saveApiConfigs(Json::array(
            {Json{{"id", "a1"}, {"name", "New API"}, {"isActive", "true"}, {"apiKey", key.toStdString()}}})));
        wait(storage.saveRoleConfigs(Json::array({Json{{"id", "r1"}, {"name", "New role"}}})));
        wait(storage.saveMaskConfigs(Json::array({Json{{"id", "m1"}, {"name", "New mask"}}})));
        const Json record = {{"title", "t"},
                             {"api", {{"id", "a1"}, {"name", "Old API"}}},
                             {"role", {{"id", "r1"}, {"name", "Old role"}}},
                             {"mask", {{"id", "m1"}, {"name", "Old mask"}}},
                             {"updated_at", "2020-01-01T00:00:00.000"}};
        seedChat(m_chatId, record);
        Json page = record;
        page["id"] = m_chatId.toStdString();
        // The clock is set just before the refresh, which makes the new updated_at predictable:
        // noon on 1 June 2025 becomes "2025-06-01T12:00:00.000" in place of the 2020 value.
        TestKit::clock().setLocal(QDateTime(QDate(2025, 6, 1), QTime(12, 0)));
        const auto stored = wait(ChatConversationEdits::refreshConfigCopies(page));
        QVERIFY(stored);
        QCOMPARE(dumpJson((*stored)["api"]["name"]), dumpJson(Json("New API")));
        QCOMPARE(dumpJson((*stored)["role"]["name"]), dumpJson(Json("New role")));
        QCOMPARE(dumpJson((*stored)["mask"]["name"]), dumpJson(Json("New mask")));
        QCOMPARE(dumpJson((*stored)["updated_at"]), dumpJson(Json("2025-06-01T12:00:00.000")));
        // The returned record and the stored row are checked separately, since the page goes on
        // with the first and the next start reads the second.
        const Json row = rowOf(m_chatId);
        QCOMPARE(dumpJson(row["api"]["name"]), dumpJson(Json("New API")));
        // The whole row is searched, so the key may not appear under any field name.
        QVERIFY(!QString::fromStdString(row.dump()).contains(key));
    }

    // The API and role copies belong together: with the role gone, the API copy also stays old
    // although a1 still exists with a new name. The mask is handled on its own and is updated, so
    // a record is still returned.
    void refreshKeepsCopiesWhenRoleGone() {
        StorageService storage(Preferences::instance());
        wait(storage.saveApiConfigs(Json::array({Json{{"id", "a1"}, {"name", "New API"}, {"isActive", "true"}}})));
        wait(storage.saveRoleConfigs(Json::array()));
        wait(storage.saveMaskConfigs(Json::array({Json{{"id", "m1"}, {"name", "New mask"}}})));
        const Json record = {{"title", "t"},
                             {"api", {{"id", "a1"}, {"name", "Old API"}}},
                             {"role", {{"id", "r1"}, {"name", "Old role"}}},
                             {"mask", {{"id", "m1"}, {"name", "Old mask"}}}};
        seedChat(m_chatId, record);
        Json page = record;
        page["id"] = m_chatId.toStdString();
        const auto stored = wait(ChatConversationEdits::refreshConfigCopies(page));
        QVERIFY(stored);
        QCOMPARE(dumpJson((*stored)["api"]["name"]), dumpJson(Json("Old API")));
        QCOMPARE(dumpJson((*stored)["role"]["name"]), dumpJson(Json("Old role")));
        QCOMPARE(dumpJson((*stored)["mask"]["name"]), dumpJson(Json("New mask")));
    }

    void refreshWithoutIdsStoresNothing() {
        // The api object has a name but no id. The role's id alone is not enough for a refresh,
        // and the result is an empty optional.
        const Json record = {{"id", m_chatId.toStdString()}, {"api", {{"name", "x"}}}, {"role", {{"id", "r1"}}}};
        QVERIFY(!wait(ChatConversationEdits::refreshConfigCopies(record)));
    }
};

KOVRA_TEST_MAIN(TestChatConversationEdits)
#include "tst_chat_conversation_edits.moc"
