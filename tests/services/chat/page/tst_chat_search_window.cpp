// The search in a chat: the query with its history, the previews and names, and the result
// page's windows around a hit.
#include "ChatTestUtil.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Preferences.h"
#include "services/chat/page/ChatSearchWindow.h"
#include "services/storage/StorageService.h"

using namespace ChatTest;

namespace {
// Runs ChatSearchWindow against a real message table and keyword history, both created anew for
// each test. A search writes its keyword to the history and returns the number of matches together
// with the rows to show. A hit's id then opens the result page: untilHit loads the window that
// ends at the hit, and after continues from a given id towards newer messages. The tests get such
// ids from idAt, which turns a position in the chat into a row id.
const QString kChat = QStringLiteral("search-chat");

// The index counts from 0 over the rows not marked deleted, oldest first, with the id deciding
// between equal timestamps. It must lie below the number of such rows, because the first result
// row is read without a check.
QString idAt(int index) {
    const auto rows = connection()->query(
        "SELECT id FROM messages WHERE chat_id = ? AND is_deleted = 0 ORDER BY timestamp, id LIMIT 1 OFFSET ?",
        {kChat, index});
    return QString::number(rows.at(0).at("id").get<qint64>());
}
} // namespace

class TestChatSearchWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    // Runs before each test and each data row. The home is replaced first, so the chat is seeded
    // into the new storage and no keywords carry over from an earlier search.
    void init() {
        TestKit::freshHome();
        useLocale("en");
        seedChat(kChat);
    }

    void historyKeepsOrderAndLimit() {
        StorageService storage(Preferences::instance());
        // k0 to k20 are 21 keywords for a history of 20, so k0 drops out. Searching k5 again moves
        // it to the front instead of adding a second entry, and the size stays 20.
        for (int i = 0; i < 21; ++i) wait(ChatSearchWindow::search(storage, kChat, QStringLiteral("k%1").arg(i)));
        wait(ChatSearchWindow::search(storage, kChat, QStringLiteral("k5")));
        const QStringList history = wait(storage.getSearchKeywordHistory());
        QCOMPARE(history.size(), 20);
        QCOMPARE(history.first(), QStringLiteral("k5"));
        QVERIFY(!history.contains(QStringLiteral("k0")));
        QCOMPARE(history.count(QStringLiteral("k5")), 1);
    }

    void matching_data() {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<int>("found");
        QTest::addColumn<int>("shown");
        // Matches "hello there" and "say Hello": case is ignored for ASCII letters.
        QTest::newRow("ascii other case") << "HELLO" << 2 << 2;
        // Only the second text matches; the last one has another character between the two.
        QTest::newRow("chinese exact") << QStringLiteral("你好") << 1 << 1;
        // The stored continue request does contain the keyword, so it counts as found, yet it is
        // left out of the rows to show. The two numbers may therefore differ.
        QTest::newRow("continue request counted, not shown") << "continue the" << 1 << 0;
        QTest::newRow("none") << "absent" << 0 << 0;
    }
    void matching() {
        QFETCH(QString, keyword);
        QFETCH(int, found);
        QFETCH(int, shown);
        std::vector<Json> rows;
        int second = 0;
        for (const char *text : {"hello there", "你好", "<Continue the Chat/>", "say Hello", "你们好"}) {
            Json m = Json::object();
            m["role"] = "user";
            m["content"] = text;
            m["timestamp"] = timeAt(++second);
            rows.push_back(m);
        }
        DbService db;
        wait(db.saveChatMessages(kChat, rows));
        StorageService storage(Preferences::instance());
        const auto hits = wait(ChatSearchWindow::search(storage, kChat, keyword));
        QCOMPARE(hits.found, found);
        QCOMPARE(int(hits.shown.size()), shown);
        // The keyword is recorded even when nothing was found, as the "none" row shows.
        QCOMPARE(wait(storage.getSearchKeywordHistory()).value(0), keyword);
    }

    void previewAndNames() {
        // The cut comes at 100 characters and the dots are added after it, so a long preview is
        // 103 characters long.
        QCOMPARE(ChatSearchWindow::preview(QString(150, QLatin1Char('a'))), QString(100, QLatin1Char('a')) + "...");
        QCOMPARE(ChatSearchWindow::preview(QStringLiteral("short")), QStringLiteral("short"));
        QCOMPARE(ChatSearchWindow::roleName(QString()), QStringLiteral("AI"));
        QCOMPARE(ChatSearchWindow::userName(QStringLiteral("User")), QStringLiteral("ME"));
        QCOMPARE(ChatSearchWindow::userName(QStringLiteral("Sam")), QStringLiteral("Sam"));
        // The default user name is recognised in the language in use, so the locale has to change
        // before the Chinese name is checked.
        useLocale("zh");
        QCOMPARE(ChatSearchWindow::userName(QStringLiteral("用户")), QStringLiteral("我"));
        // A timestamp that cannot be parsed is shown as it stands; a valid one is cut to the
        // minute.
        QCOMPARE(ChatSearchWindow::timeText(J(R"({"timestamp":"not a time"})")), QStringLiteral("not a time"));
        QCOMPARE(ChatSearchWindow::timeText(J(R"({"timestamp":"2024-03-05T09:07:00.123"})")),
                 QStringLiteral("2024-03-05 09:07"));
    }

    void windowsAroundTheHit() {
        seedMessages(kChat, 400, 0);
        // The hit is the last row of its window: 100 rows ending at m250 start at m151.
        auto page = wait(ChatSearchWindow::untilHit(kChat, idAt(250), 100));
        QVERIFY(page.found);
        QCOMPARE(page.messages.size(), size_t(100));
        JCOMPARE(page.messages.front()["content"], "m151");
        JCOMPARE(page.messages.back()["content"], "m250");
        QVERIFY(page.hasMore);

        // The given row itself is excluded, so this window joins the previous one without
        // repeating m250.
        auto next = wait(ChatSearchWindow::after(kChat, idAt(250), 100));
        QCOMPARE(next.messages.size(), size_t(100));
        JCOMPARE(next.messages.front()["content"], "m251");
        JCOMPARE(next.messages.back()["content"], "m350");
        QVERIFY(next.hasMore);
        // Only m351 to m399 remain, which makes 49 rows and nothing further to load.
        auto last = wait(ChatSearchWindow::after(kChat, idAt(350), 100));
        QCOMPARE(last.messages.size(), size_t(49));
        JCOMPARE(last.messages.back()["content"], "m399");
        QVERIFY(!last.hasMore);

        // Only 31 rows exist up to m30; the window stays short and is not filled up with rows
        // after the hit.
        auto early = wait(ChatSearchWindow::untilHit(kChat, idAt(30), 100));
        JCOMPARE(early.messages.front()["content"], "m0");
        QCOMPARE(early.messages.size(), size_t(31));

        // hasMore speaks of newer rows only: it is false here although m0 to m299 lie before this
        // window.
        auto newest = wait(ChatSearchWindow::untilHit(kChat, idAt(399), 100));
        QVERIFY(!newest.hasMore);
    }

    void deletedHitIsNotFound() {
        seedMessages(kChat, 10, 0);
        // The id must be taken before the row is marked deleted, since idAt skips deleted rows and
        // would then return the next message.
        const QString id = idAt(4);
        connection()->execute("UPDATE messages SET is_deleted = 1 WHERE id = ?", {id.toLongLong()});
        const auto page = wait(ChatSearchWindow::untilHit(kChat, id, 100));
        QVERIFY(!page.found);
        QVERIFY(page.messages.empty());
        QVERIFY(!page.hasMore);
    }
};

QTEST_GUILESS_MAIN(TestChatSearchWindow)
#include "tst_chat_search_window.moc"
