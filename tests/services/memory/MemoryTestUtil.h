#pragma once
// Helpers of the memory tests: a fresh database per test, rows written straight into the
// full-text table, the reasoning log's lines and a statement counter.

#include "DbTestUtil.h"
#include "TestKit.h"
#include "services/database/DbService.h"
#include "services/memory/JiebaSegmenter.h"
#include "services/memory/PersistentMemoryService.h"
#include "utils/prompts/ThinkingLog.h"

#include <QStringList>
#include <atomic>
#include <memory>

namespace MemoryTest {

using DbTest::wait;

// Loading the dictionary takes seconds in sanitizer builds on a busy machine, longer than
// the kit's usual wait: tests load it once up front, and later segmenters share it.
inline bool preloadSegmenter() {
    return TestKit::runTask(
        []() -> QCoro::Task<> {
            try {
                co_await JiebaSegmenter::create();
            } catch (const std::exception &) {
            }
        }(),
        180000);
}

struct FtsRow {
    QString chatId;
    QString messageId;
    QString content;
    QString processed;
    QString timestamp = QStringLiteral("2024-05-01T10:00:00.000");
    QString role = QStringLiteral("user");
};

inline void putRow(SqlConnection &db, const FtsRow &r) {
    db.execute("INSERT INTO fts_messages_v5 (chat_id, message_id, role, content, processed_content, timestamp) "
               "VALUES (?, ?, ?, ?, ?, ?)",
               {r.chatId, r.messageId, r.role, r.content, r.processed, r.timestamp});
}

// The message ids of a chat's rows, in row order, joined with ",".
inline QString rowIds(SqlConnection &db, const QString &chatId) {
    QStringList ids;
    for (const auto &row : db.query("SELECT message_id FROM fts_messages_v5 WHERE chat_id = ? ORDER BY rowid", {chatId}))
        ids << str(row, "message_id");
    return ids.join(QLatin1Char(','));
}

inline int logLinesStartingWith(const QString &prefix) {
    int n = 0;
    for (const QString &line : ThinkingLog::logs())
        if (line.startsWith(prefix)) ++n;
    return n;
}

// Counts the statements that contain a text while alive.
class StatementCounter {
public:
    explicit StatementCounter(std::string part) : m_part(std::move(part)) {
        auto count = m_count;
        auto part2 = m_part;
        SqlConnection::setStatementHook([count, part2](const std::string &sql) {
            if (sql.find(part2) != std::string::npos) ++*count;
        });
    }
    ~StatementCounter() { SqlConnection::setStatementHook({}); }
    int count() const { return *m_count; }

private:
    std::string m_part;
    std::shared_ptr<int> m_count = std::make_shared<int>(0);
};

// Makes the statements that contain a text fail while alive.
class StatementFailure {
public:
    explicit StatementFailure(const std::string &part) {
        SqlConnection::setStatementHook([part](const std::string &sql) {
            if (sql.find(part) != std::string::npos) throw SqlError(QStringLiteral("injected failure"));
        });
    }
    ~StatementFailure() { SqlConnection::setStatementHook({}); }
};

} // namespace MemoryTest
