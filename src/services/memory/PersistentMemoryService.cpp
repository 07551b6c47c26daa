/*
 * Keeps a searchable row per message in fts_messages_v5 and ranks a chat's rows against a query.
 * Each index operation first awaits _ensureInitialized, which loads the segmenter and creates the
 * table. Messages pass through the filters and the segmenter into processed_content, while content
 * keeps the readable text. A search segments the query in a similar way, lets FTS5 pick the rows,
 * then scores them here by counting words. A null m_segmenter is the shared sign for "paused":
 * writes that need segmentation and searches stop there, whereas deletes and counts go on.
 */
#include "services/memory/PersistentMemoryService.h"

#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/memory/JiebaSegmenter.h"
#include "utils/filters/ContentFilter.h"
#include "utils/filters/ThinkTagFilter.h"
#include "utils/prompts/ThinkingLog.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>

namespace {

// Messages per rebuild step, and so per transaction and per progress report: 250 messages make
// batches of 100, 100 and 50.
constexpr int kRebuildBatch = 100;

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

// The reasoning log must never break an index operation.
void reason(const QString &line) {
    try {
        ThinkingLog::log(line);
    } catch (...) {
    }
}

// Covers the basic ideograph block only; kana, hangul and full-width punctuation lie outside it
// and count as ordinary characters in the word and length rules.
bool isCjkIdeograph(QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; }

// "x" with inner quotes doubled: the term is matched as a phrase and never read as an operator.
QString quotedTerm(const QString &term) {
    QString inner = term;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// Cuts the text around the first term, in query order, that occurs in the content, matching case
// exactly. A 4-character term at position 500 of a 1000-character text gives positions 300 to 704;
// at position 50 the cut starts at 0. When no term occurs literally, the first 400 characters
// stand in. The dots are added even where the cut reaches the end of the text.
QString snippetOf(const QString &content, const QStringList &terms) {
    for (const QString &term : terms) {
        if (term.isEmpty()) continue;
        const qsizetype p = content.indexOf(term);
        if (p < 0) continue;
        const qsizetype start = std::max<qsizetype>(0, p - 200);
        const qsizetype end = std::min<qsizetype>(content.size(), p + term.size() + 200);
        return QStringLiteral("\n...") + content.mid(start, end - start) + QStringLiteral("...\n");
    }
    const QString piece = content.size() <= 400 ? content : content.left(400) + QStringLiteral("...");
    return QStringLiteral("\n...") + piece + QStringLiteral("...\n");
}

} // namespace

// A null database service is replaced by a new one, so m_db is set for the whole life of the
// object.
PersistentMemoryService::PersistentMemoryService(std::shared_ptr<DbService> db) : m_db(std::move(db)) {
    if (!m_db) m_db = std::make_shared<DbService>();
}

// Defined here because the header only forward-declares JiebaSegmenter, and destroying the
// unique_ptr needs the complete type.
PersistentMemoryService::~PersistentMemoryService() = default;

void PersistentMemoryService::registerFactory() {
    PersistentMemoryIndex::setFactory([](std::shared_ptr<DbService> db) -> std::shared_ptr<PersistentMemoryIndex> {
        return std::make_shared<PersistentMemoryService>(std::move(db));
    });
}

QCoro::Task<> PersistentMemoryService::initialize() {
    if (m_initialized) co_return;
    try {
        auto segmenter = co_await JiebaSegmenter::create();
        m_segmenter = std::move(segmenter);
    } catch (const std::exception &e) {
        m_segmenter.reset();
        reason(L("永久记忆功能暂停：jieba分词器初始化失败: ", "Persistent memory pause by jieba: ") + errorText(e));
    }
    // Runs even when the segmenter failed, because deleting, clearing and counting still need the
    // table.
    try {
        co_await _createFTSTables();
    } catch (const std::exception &e) {
        reason(L("永久记忆服务初始化失败: ", "Persistent memory service initialize failed: ") + errorText(e));
    }
    // Set after failures too, so an instance tries only once; a segmenter that did not load leaves
    // this instance paused, and a new instance has to be built for another try.
    m_initialized = true;
}

QCoro::Task<> PersistentMemoryService::_ensureInitialized() {
    if (!m_initialized) co_await initialize();
}

// Looks the table up in sqlite_master first, so an existing index is kept and the create statement
// runs only when the table is missing. Failures pass to initialize, which logs them.
QCoro::Task<> PersistentMemoryService::_createFTSTables() {
    const SqlConnectionPtr db = co_await m_db->database();
    const auto rows = db->query("SELECT name FROM sqlite_master WHERE type='table' AND name='fts_messages_v5'");
    if (rows.empty()) db->execute(DbService::ftsTableStatement());
}

void PersistentMemoryService::logPaused() const {
    reason(L("永久记忆功能暂停：jieba分词器不可用", "Persistent memory pause by jieba no available"));
}

// Stores the text twice: content without its reasoning parts, for display and snippets, and
// processed_content as blank-separated words, for matching. It adds a row without looking for an
// earlier one with the same message id, so a caller that indexes again must remove the old rows
// first. An empty timestamp becomes the current time.
void PersistentMemoryService::insertRow(SqlConnection &db, const QString &chatId, const QString &messageId,
                                        const QString &role, const QString &content, const QString &timestamp) const {
    db.execute("INSERT INTO fts_messages_v5 (chat_id, message_id, role, content, processed_content, timestamp) "
               "VALUES (?, ?, ?, ?, ?, ?)",
               {chatId, messageId, role, filterCotDetails(content), _preprocessContent(content),
                timestamp.isEmpty() ? Clock::nowText() : timestamp});
}

QCoro::Task<> PersistentMemoryService::addMessageToIndex(QString chatId, QString messageId, QString role,
                                                         QString content, QString timestamp) {
    co_await _ensureInitialized();
    if (!m_segmenter) {
        logPaused();
        co_return;
    }
    try {
        const SqlConnectionPtr db = co_await m_db->database();
        insertRow(*db, chatId, messageId, role, content, timestamp);
    } catch (const std::exception &e) {
        reason(L("永久记忆添加失败: ", "Persistent memory add failed: ") + errorText(e));
    }
}

QCoro::Task<> PersistentMemoryService::updateMessageInIndex(QString chatId, QString messageId, QString content) {
    co_await _ensureInitialized();
    if (!m_segmenter) {
        logPaused();
        co_return;
    }
    try {
        const SqlConnectionPtr db = co_await m_db->database();
        // Both text columns change in one statement, so snippets and matched words stay in step;
        // role and timestamp keep their values. A message without a row is not added.
        db->execute("UPDATE fts_messages_v5 SET content = ?, processed_content = ? WHERE chat_id = ? AND message_id = ?",
                    {filterCotDetails(content), _preprocessContent(content), chatId, messageId});
    } catch (const std::exception &e) {
        reason(L("永久记忆更新失败: ", "Persistent memory update failed: ") + errorText(e));
    }
}

// Needs no segmentation, so it has no pause check and works on a paused instance. The failure is
// logged and rethrown, which tells the caller that the row may still be there.
QCoro::Task<> PersistentMemoryService::deleteMessageFromIndex(QString chatId, QString messageId) {
    co_await _ensureInitialized();
    try {
        const SqlConnectionPtr db = co_await m_db->database();
        db->execute("DELETE FROM fts_messages_v5 WHERE chat_id = ? AND message_id = ?", {chatId, messageId});
    } catch (const std::exception &e) {
        qWarning().noquote() << "PersistentMemoryService.deleteMessageFromIndex failed:" << e.what();
        throw;
    }
}

QCoro::Task<> PersistentMemoryService::clearChatIndex(QString chatId) {
    co_await _ensureInitialized();
    try {
        const SqlConnectionPtr db = co_await m_db->database();
        db->execute("DELETE FROM fts_messages_v5 WHERE chat_id = ?", {chatId});
    } catch (const std::exception &e) {
        qWarning().noquote() << "PersistentMemoryService.clearChatIndex failed:" << e.what();
        throw;
    }
}

QCoro::Task<> PersistentMemoryService::deleteChatIndexSince(QString chatId, QString messageId) {
    co_await _ensureInitialized();
    try {
        bool ok = false;
        // The id must be an integer as a whole, apart from surrounding blanks; otherwise
        // toLongLong clears ok and nothing is deleted.
        const qint64 since = messageId.trimmed().toLongLong(&ok);
        if (!ok) throw std::invalid_argument("message id is not an integer: " + messageId.left(40).toStdString());
        const SqlConnectionPtr db = co_await m_db->database();
        // Ids are stored as text, so they are cast to compare by value: as text "10" would sort
        // before "9". The comparison is strict: given 6, rows 7 and 8 go and row 6 stays.
        db->execute("DELETE FROM fts_messages_v5 WHERE chat_id = ? AND CAST(message_id AS INTEGER) > ?", {chatId, since});
    } catch (const std::exception &e) {
        qWarning().noquote() << "PersistentMemoryService.deleteChatIndexSince failed:" << e.what();
        throw;
    }
}

// A result of 0 can mean an empty index or a failed query; the caller cannot tell them apart, only
// the log does.
QCoro::Task<int> PersistentMemoryService::getChatIndexCount(QString chatId) {
    co_await _ensureInitialized();
    int count = 0;
    try {
        const SqlConnectionPtr db = co_await m_db->database();
        const auto rows = db->query("SELECT COUNT(*) as count FROM fts_messages_v5 WHERE chat_id = ?", {chatId});
        if (!rows.empty()) count = int(intValue(rows.front(), "count", 0));
    } catch (const std::exception &e) {
        qWarning().noquote() << "PersistentMemoryService.getChatIndexCount failed:" << e.what();
        count = 0;
    }
    co_return count;
}

QCoro::Task<bool> PersistentMemoryService::rebuildChatIndexWithProgress(QString chatId, std::vector<Json> messages,
                                                                        Progress onProgress) {
    co_await _ensureInitialized();
    const int total = int(messages.size());
    // An empty callback is allowed. A callback that throws is treated like a failed rebuild, which
    // is why the reports on the two failure paths are wrapped in their own try.
    const auto report = [&](int processed, const QString &text) {
        if (onProgress) onProgress(processed, total, text);
    };
    // This check has to come before clearChatIndex: a paused instance could not refill the index,
    // so the existing rows are left alone.
    if (!m_segmenter) {
        logPaused();
        try {
            report(0, L("分词器不可用，索引重建已暂停", "Word segmenter unavailable, index rebuild paused"));
        } catch (...) {
        }
        co_return false;
    }
    try {
        report(0, L("正在清空现有索引... %1 条消息", "Preparing to clean existing index... %1 messages").arg(total));
        // insertRow does not replace rows, so the old ones must go first. clearChatIndex rethrows,
        // so a failed delete ends the rebuild before any message is stored a second time.
        co_await clearChatIndex(chatId);
        // Rounds up: 250 messages give (250 + 99) / 100 = 3 batches, 100 give 1, and 0 give none,
        // so an empty chat goes straight to the final report.
        const int batches = (total + kRebuildBatch - 1) / kRebuildBatch;
        int processed = 0;
        for (int k = 1; k <= batches; ++k) {
            report(
                processed,
                L("正在准备重建索引... %1/%2 条消息", "Preparing to rebuild index... %1/%2 messages").arg(k).arg(batches));
            const int end = std::min(total, processed + kRebuildBatch);
            const auto fieldsOf = [&](const Json &m) {
                QString id;
                // A string id is taken without its JSON quotes and a number as its digits, so 42
                // and "42" index under the same id; a missing or null id becomes an empty string.
                if (m.contains("id") && !m["id"].is_null())
                    id = m["id"].is_string() ? toQString(m["id"].get<std::string>()) : toQString(m["id"].dump());
                QString timestamp = str(m, "timestamp");
                if (timestamp.isEmpty()) timestamp = Clock::nowText();
                return std::array<QString, 4>{id, str(m, "role"), str(m, "content"), timestamp};
            };
            if (m_batchTransactions) {
                const SqlConnectionPtr db = co_await m_db->database();
                // The lambda does not suspend, so no other event-loop work runs inside the open
                // transaction. Failures of single messages are caught within it; letting one out
                // would end the rebuild instead of skipping that message.
                db->transaction([&] {
                    for (int i = processed; i < end; ++i) {
                        const auto f = fieldsOf(messages[size_t(i)]);
                        try {
                            insertRow(*db, chatId, f[0], f[1], f[2], f[3]);
                        } catch (const std::exception &e) {
                            reason(L("永久记忆添加失败: ", "Persistent memory add failed: ") + errorText(e));
                        }
                    }
                });
            } else {
                for (int i = processed; i < end; ++i) {
                    const auto f = fieldsOf(messages[size_t(i)]);
                    // Here addMessageToIndex catches and logs its own failures, so one bad message
                    // is skipped as in the transaction branch.
                    co_await addMessageToIndex(chatId, f[0], f[1], f[2], f[3]);
                }
            }
            processed = end;
            // Gives the event loop a turn between batches, so a long rebuild does not hold up
            // other work; no transaction is open at this point.
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        }
        report(total, L("永久记忆索引重建完成", "Rebuild persistent memory index success"));
    } catch (const std::exception &e) {
        reason(QStringLiteral("永久记忆索引重建失败: ") + errorText(e));
        try {
            report(0, L("重建索引失败", "Rebuild persistent memory index failed"));
        } catch (...) {
        }
        // Batches finished before the failure remain, so false can leave the chat partly indexed.
        co_return false;
    }
    co_return true;
}

QString PersistentMemoryService::_preprocessContent(const QString &content) const {
    if (!m_segmenter) return content.trimmed();
    try {
        const QString cleaned = ContentFilter::filterForIndexing(filterCotDetails(content));
        if (cleaned.trimmed().isEmpty()) return QString();
        // Messages use cutForSearch and queries use cut: jieba's search mode also emits the
        // shorter words inside a long one, so a query for such a shorter word can still match.
        return m_segmenter->cutForSearch(cleaned).join(QLatin1Char(' '));
    } catch (const std::exception &e) {
        qWarning().noquote() << "PersistentMemoryService._preprocessContent failed:" << e.what();
        return content.trimmed();
    }
}

QString PersistentMemoryService::_preprocessQuery(const QString &query) const { return prepareQuery(query).text; }

// Turns the query into terms and notes in raw whether that worked. Tokens "hello", "db" and "sql"
// give "hello OR sql", since "db" is too short. When every token is dropped the text is empty with
// raw false, and the search ends without hits; when cleaning leaves nothing, the trimmed query
// itself is returned with raw true.
PersistentMemoryService::PreparedQuery PersistentMemoryService::prepareQuery(const QString &query) const {
    if (!m_segmenter) return {query.trimmed(), true};
    try {
        const QString cleaned = ContentFilter::filterForIndexing(filterCotDetails(query));
        if (cleaned.trimmed().isEmpty()) return {query.trimmed(), true};
        QStringList terms;
        for (const QString &token : m_segmenter->cut(cleaned)) {
            const QString word = token.trimmed();
            if (word.isEmpty() || !_shouldIncludeWord(word)) continue;
            terms.append(word);
        }
        return {terms.join(QStringLiteral(" OR ")), false};
    } catch (const std::exception &e) {
        qWarning().noquote() << "PersistentMemoryService._preprocessQuery failed:" << e.what();
        return {query.trimmed(), true};
    }
}

// Short words pass only if they hold an ideograph: "ab" is dropped, while "abc" and a single
// ideograph are kept.
bool PersistentMemoryService::_shouldIncludeWord(const QString &word) {
    const QString w = word.trimmed();
    if (w.isEmpty()) return false;
    if (std::any_of(w.begin(), w.end(), isCjkIdeograph)) return true;
    return w.size() > 2;
}

int PersistentMemoryService::_effectiveLengthCount(const QString &query) {
    int length = 0;
    for (QChar c : query) {
        if (c.isSpace()) continue;
        length += isCjkIdeograph(c) ? 2 : 1;
    }
    return length;
}

QCoro::Task<std::vector<Json>> PersistentMemoryService::searchMessages(QString chatId, QString query, int maxResults) {
    co_await _ensureInitialized();
    std::vector<Json> hits;
    if (!m_segmenter) {
        logPaused();
        co_return hits;
    }
    try {
        const PreparedQuery prepared = prepareQuery(query);
        const QString &processed = prepared.text;
        if (processed.trimmed().isEmpty()) co_return hits;
        // Measured on the query as typed, not on its terms: "abc" counts 3 and finds nothing,
        // "abcd" counts 4 and is searched; one ideograph counts 2 and is too short, two count 4.
        if (_effectiveLengthCount(query) <= 3) co_return hits;

        // Undoes the join made by prepareQuery; the separate terms serve the quoting, the scoring
        // and the snippets below.
        QStringList terms = processed.split(QStringLiteral(" OR "));
        for (QString &t : terms) t = t.trimmed();
        // Segmented terms are matched as quoted phrases; the raw fallback (nothing was left
        // to segment) goes to FTS5 as it is, always as a bound value.
        const SqlConnectionPtr db = co_await m_db->database();
        std::vector<SqlRow> rows;
        if (prepared.raw) {
            rows = db->query("SELECT chat_id, message_id, role, content, processed_content, timestamp "
                             "FROM fts_messages_v5 WHERE chat_id = ? AND processed_content MATCH ? "
                             "ORDER BY timestamp DESC",
                             {chatId, processed});
        } else {
            QStringList quoted;
            for (const QString &t : terms)
                if (!t.isEmpty()) quoted.append(quotedTerm(t));
            const QString words = quoted.join(QStringLiteral(" OR "));
            // The chat id as a phrase of the chat_id column lets the index narrow the rows to
            // the chat's before any row is read; "chat_id = ?" still decides (a phrase may
            // also match other ids that hold the same words).
            const bool narrow = std::any_of(chatId.begin(), chatId.end(), [](QChar c) { return c.isLetterOrNumber(); });
            if (narrow) {
                // Matches against the whole table because the expression names two columns. For
                // chat "c1" and the terms hello and sql it reads {chat_id} : "c1" AND
                // {processed_content} : ("hello" OR "sql"); the parentheses keep the chat
                // condition on every term.
                rows = db->query("SELECT chat_id, message_id, role, content, processed_content, timestamp "
                                 "FROM fts_messages_v5 WHERE chat_id = ? AND fts_messages_v5 MATCH ? "
                                 "ORDER BY timestamp DESC",
                                 {chatId, QStringLiteral("{chat_id} : ") + quotedTerm(chatId) +
                                              QStringLiteral(" AND {processed_content} : (") + words + QLatin1Char(')')});
            } else {
                rows = db->query("SELECT chat_id, message_id, role, content, processed_content, timestamp "
                                 "FROM fts_messages_v5 WHERE chat_id = ? AND processed_content MATCH ? "
                                 "ORDER BY timestamp DESC",
                                 {chatId, words});
            }
        }
        hits.reserve(rows.size());
        for (const SqlRow &row : rows) {
            Json hit = row;
            const QStringList words = str(row, "processed_content").split(QLatin1Char(' '));
            int matchCount = 0;
            int totalMatches = 0;
            for (const QString &term : terms) {
                if (term.isEmpty()) continue;
                // Counts whole words with exact case, so a term inside a longer word adds nothing,
                // and a row that FTS5 returned may still score 0.
                const int n = int(std::count(words.begin(), words.end(), term));
                if (n > 0) {
                    ++matchCount;
                    totalMatches += n;
                }
            }
            const QString content = str(row, "content");
            QString snippet;
            try {
                snippet = snippetOf(content, terms);
            } catch (const std::exception &) {
                snippet = content;
            }
            // Ten points per different term found plus one per occurrence, so breadth usually
            // beats repetition: two terms found 3 and 1 times give 20 + 4 = 24, one term found 12
            // times gives 10 + 12 = 22.
            hit["relevance_score"] = double(10 * matchCount + totalMatches);
            hit["match_count"] = matchCount;
            hit["total_matches"] = totalMatches;
            hit["snippet"] = fromQString(snippet);
            hits.push_back(std::move(hit));
        }
        // Higher scores come first, then later timestamps. These compare as text, which follows
        // time only while they share one sortable format.
        std::stable_sort(hits.begin(), hits.end(), [](const Json &a, const Json &b) {
            const double sa = a["relevance_score"].get<double>();
            const double sb = b["relevance_score"].get<double>();
            if (sa != sb) return sa > sb;
            return str(a, "timestamp") > str(b, "timestamp");
        });
        // A negative limit must be caught before the cast to size_t, where it would become a huge
        // number and cut nothing. The exception goes to the handler below, so the caller gets an
        // empty list.
        if (maxResults < 0) throw std::out_of_range("invalid result limit: " + std::to_string(maxResults));
        if (hits.size() > size_t(maxResults)) hits.resize(size_t(maxResults));
    } catch (const std::exception &e) {
        // Drops hits gathered before the failure, so the caller gets a full ranking or nothing.
        hits.clear();
        reason(L("永久记忆搜索失败: ", "Persistent memory search failed: ") + errorText(e));
    }
    co_return hits;
}
