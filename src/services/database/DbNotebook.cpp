// The per-chat notebook: table kvdata, one row per (chat, category, key).

#include "services/database/DbNotebook.h"
#include "platform/Clock.h"
#include "services/database/DbSchema.h"
#include "services/database/SqlWorker.h"
#include "services/database/Sqlite.h"

#include <QDebug>
#include <QPair>
#include <QSet>
#include <array>
#include <charconv>
#include <exception>
#include <memory>

namespace {

// Stores, reads, moves and searches small text values that belong to a chat, all through SQL on
// the kvdata table. Single operations take the connection from the schema's database() and run on
// it, while the two batch moves hand a lambda to the schema's onWorker and use the connection
// passed to that. Row reads share one column list and one SELECT builder, so their rows have the
// same shape. Failures are logged with a method name and rethrown, so callers still get the
// original exception.
const char *const kColumns = "id, chat_id, category, key, value, created_at, updated_at";

// The where text goes into the statement as it is, so callers pass fixed fragments with ?
// placeholders and bind the data. The result ends with the ORDER BY terms, which lets a caller
// append LIMIT 1.
std::string selectRows(const std::string &where, const char *order) {
    return std::string("SELECT ") + kColumns + " FROM kvdata WHERE " + where + " ORDER BY " + order;
}

// The error text is appended after arg() has run, so a "%1" inside it is not taken for a
// placeholder.
void logFailure(const char *method, const char *what, const std::exception &e) {
    qWarning().noquote() << QStringLiteral("DbService.%1 - %2: ").arg(QString::fromUtf8(method), QString::fromUtf8(what)) +
                                QString::fromUtf8(e.what());
}

// The text form of a query element: a text as it is, null as "null", anything else as JSON.
std::string textForm(const Json &value) {
    if (value.is_string()) return value.get<std::string>();
    // With the replace handler, invalid UTF-8 becomes the replacement character; the default
    // handler would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The operator as it may appear in the statement; anything outside the list becomes "=".
std::string safeOperator(const Json &element) {
    // An operator cannot be bound as a parameter, so it must match one of these texts exactly
    // before it is joined to the SQL. "Like" in mixed case or ">" with a space beside it falls
    // back to "=".
    static const std::array<const char *, 9> allowed = {"=", ">", "<", ">=", "<=", "!=", "<>", "LIKE", "like"};
    if (element.is_null()) return "=";
    const std::string op = textForm(element);
    if (op == "==") return "=";
    for (const char *candidate : allowed)
        if (op == candidate) return op;
    return "=";
}

// A number, or a text that reads completely as one.
std::optional<double> numericValue(const Json &value) {
    // A JSON boolean is not a number here: true gives no value and is later compared by its text
    // form.
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    const std::string text = QString::fromStdString(value.get<std::string>()).trimmed().toStdString();
    if (text.empty()) return std::nullopt;
    double out = 0;
    const char *begin = text.data();
    const char *end = begin + text.size();
    // std::from_chars takes a minus sign but no plus sign, so "+5" is read from the 5 on.
    if (*begin == '+') ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, out);
    // The end check refuses a partial read: "12px" parses as 12 but stops at the p, so it stays a
    // text. A number out of double's range is refused by the error code.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return out;
}

} // namespace

namespace {

// The delete has to come before the insert: when the old and new pair are equal, the reverse order
// would remove the row just written. A missing old row is no error, since the delete then touches
// nothing and the new entry is still written. The old created_at is not carried over.
void moveOne(SqlConnection &db, const QString &chatId, const DbNotebook::KvMove &move) {
    const QString now = Clock::nowText();
    db.transaction([&] {
        db.execute("DELETE FROM kvdata WHERE chat_id = ? AND category = ? AND key = ?",
                   {chatId, move.oldCategory, move.oldKey});
        // The table's UNIQUE(chat_id, category, key) is what makes OR REPLACE find a row already
        // stored at the new pair.
        db.execute("INSERT OR REPLACE INTO kvdata (chat_id, category, key, value, created_at, updated_at) "
                   "VALUES (?, ?, ?, ?, ?, ?)",
                   {chatId, move.category, move.key, move.value, now, now});
    });
}

} // namespace

DbNotebook::DbNotebook(DbSchema &schema) : m_schema(schema) {}

QCoro::Task<> DbNotebook::setKvData(QString chatId, QString category, QString key, QString value) {
    try {
        auto db = co_await m_schema.database();
        const QString now = Clock::nowText();
        db->execute("INSERT OR REPLACE INTO kvdata (chat_id, category, key, value, created_at, updated_at) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    {chatId, category, key, value, now, now});
    } catch (const std::exception &e) {
        logFailure("setKvData", "保存失败", e);
        throw;
    }
}

// Gives nullopt when no row matches; a failed query throws instead, so the two cases stay apart.
QCoro::Task<std::optional<Json>> DbNotebook::getKvDataByKey(QString chatId, QString category, QString key) {
    try {
        auto db = co_await m_schema.database();
        auto rows = db->query(selectRows("chat_id = ? AND category = ? AND key = ?", "id ASC") + " LIMIT 1",
                              {chatId, category, key});
        if (rows.empty()) co_return std::nullopt;
        Json row = std::move(rows.front());
        co_return row;
    } catch (const std::exception &e) {
        logFailure("getKvDataByKey", "查询失败", e);
        throw;
    }
}

// Keys sort by SQLite's default byte order, so "Z" comes before "a". An unknown category gives an
// empty list.
QCoro::Task<std::vector<Json>> DbNotebook::getKvDataByCategory(QString chatId, QString category) {
    try {
        auto db = co_await m_schema.database();
        co_return db->query(selectRows("chat_id = ? AND category = ?", "key ASC"), {chatId, category});
    } catch (const std::exception &e) {
        logFailure("getKvDataByCategory", "查询失败", e);
        throw;
    }
}

// Categories are not stored on their own: one exists as long as a row names it and disappears from
// this list with its last entry.
QCoro::Task<QStringList> DbNotebook::getKvDataCategories(QString chatId) {
    try {
        auto db = co_await m_schema.database();
        QStringList out;
        for (const SqlRow &row :
             db->query("SELECT DISTINCT category FROM kvdata WHERE chat_id = ? ORDER BY category ASC", {chatId}))
            if (row.at("category").is_string()) out << toQString(row.at("category").get<std::string>());
        co_return out;
    } catch (const std::exception &e) {
        logFailure("getKvDataCategories", "查询失败", e);
        throw;
    }
}

QCoro::Task<std::vector<Json>> DbNotebook::getAllKvData(QString chatId) {
    try {
        auto db = co_await m_schema.database();
        co_return db->query(selectRows("chat_id = ?", "category ASC, key ASC"), {chatId});
    } catch (const std::exception &e) {
        logFailure("getAllKvData", "查询失败", e);
        throw;
    }
}

// Returns the count that execute reports; a category without entries gives 0 and is not an error.
QCoro::Task<int> DbNotebook::deleteKvDataByCategory(QString chatId, QString category) {
    try {
        auto db = co_await m_schema.database();
        const int n = db->execute("DELETE FROM kvdata WHERE chat_id = ? AND category = ?", {chatId, category});
        co_return n;
    } catch (const std::exception &e) {
        logFailure("deleteKvDataByCategory", "删除失败", e);
        throw;
    }
}

QCoro::Task<bool> DbNotebook::deleteKvDataByKey(QString chatId, QString category, QString key) {
    try {
        auto db = co_await m_schema.database();
        const int n = db->execute("DELETE FROM kvdata WHERE chat_id = ? AND category = ? AND key = ?",
                                  {chatId, category, key});
        co_return n > 0;
    } catch (const std::exception &e) {
        logFailure("deleteKvDataByKey", "删除失败", e);
        throw;
    }
}

// Runs the same moveOne as the batch moves, but on the connection from database() and not on the
// worker.
QCoro::Task<> DbNotebook::moveKvData(QString chatId, QString oldCategory, QString oldKey, QString category, QString key,
                                     QString value) {
    try {
        auto db = co_await m_schema.database();
        moveOne(*db, chatId, KvMove{oldCategory, oldKey, category, key, value});
    } catch (const std::exception &e) {
        logFailure("moveKvData", "保存失败", e);
        throw;
    }
}

QCoro::Task<> DbNotebook::moveKvDataEntries(QString chatId, std::vector<KvMove> moves) {
    try {
        // Behind a shared pointer, a copy of the worker's lambda copies one pointer and not the
        // whole list of texts.
        auto shared = std::make_shared<const std::vector<KvMove>>(std::move(moves));
        co_await m_schema.onWorker<void>(
            [chatId, shared = std::move(shared)](SqlConnection &db, const SqlWorker::Job &job) {
                for (const KvMove &move : *shared) {
                    // The stop is checked between moves, so it cannot leave one half done; the
                    // moves already committed stay.
                    job.throwIfStopped();
                    moveOne(db, chatId, move);
                }
            });
    } catch (const std::exception &e) {
        logFailure("moveKvDataEntries", "保存失败", e);
        throw;
    }
}

QCoro::Task<std::vector<Json>> DbNotebook::moveKvDataEntriesRead(QString chatId, std::vector<KvMove> moves) {
    try {
        auto shared = std::make_shared<const std::vector<KvMove>>(std::move(moves));
        co_return co_await m_schema.onWorker<std::vector<Json>>(
            [chatId, shared = std::move(shared)](SqlConnection &db, const SqlWorker::Job &job) {
                for (const KvMove &move : *shared) {
                    job.throwIfStopped();
                    moveOne(db, chatId, move);
                }
                // Reading starts after the last move, so the list shows the final state. With
                // moves A to B and then B to C, the query for B finds no row and only C is
                // returned.
                std::vector<Json> out;
                out.reserve(shared->size());
                QSet<QPair<QString, QString>> seen;
                const std::string one = selectRows("chat_id = ? AND category = ? AND key = ?", "id ASC") + " LIMIT 1";
                for (const KvMove &move : *shared) {
                    // Two moves to the same pair leave one row, that of the later move; without
                    // this check it would be returned twice.
                    if (seen.contains({move.category, move.key})) continue;
                    seen.insert({move.category, move.key});
                    job.throwIfStopped();
                    for (SqlRow &row : db.query(one, {chatId, move.category, move.key})) out.push_back(std::move(row));
                }
                return out;
            });
    } catch (const std::exception &e) {
        logFailure("moveKvDataEntries", "保存失败", e);
        throw;
    }
}

// The condition and its arguments grow side by side, so each added placeholder needs its argument
// appended in the same order.
QCoro::Task<std::vector<Json>> DbNotebook::searchKvData(QString chatId, std::optional<QString> category, Json query) {
    try {
        auto db = co_await m_schema.database();
        // json_extract raises an error on malformed JSON, so entries holding plain text are left
        // out of the search.
        std::string where = "chat_id = ? AND json_valid(value) = 1";
        SqlArgs args{chatId};
        // Trimming only decides whether the category is blank; the text is bound untrimmed.
        if (category && !category->trimmed().isEmpty()) {
            where += " AND category = ?";
            args.emplace_back(*category);
        }
        // A query of another shape adds no condition, and the JSON entries of the chat or category
        // all come back.
        if (query.is_array() && query.size() == 3) {
            const std::string op = safeOperator(query[1]);
            const Json &first = query[0];
            std::string path = first.is_string() ? first.get<std::string>() : std::string();
            // A bare name becomes a path: "level" turns into "$.level", while "$.a.b" stays as it
            // is.
            if (!first.is_string() || path.rfind("$.", 0) != 0) path = "$." + textForm(first);
            const Json &value = query[2];
            // Numbers are compared as REAL because text order differs: 10 > 9 holds, but "10"
            // sorts before "9". A member the value lacks extracts as NULL, so its row drops out
            // even with "!=".
            if (const auto number = numericValue(value)) {
                where += " AND CAST(json_extract(value, ?) AS REAL) " + op + " ?";
                args.emplace_back(path);
                args.emplace_back(*number);
            } else if (QString::fromStdString(op).toLower() == QLatin1String("like")) {
                where += " AND json_extract(value, ?) LIKE ?";
                args.emplace_back(path);
                // The percent signs make this a substring match: "cat" is bound as "%cat%" and
                // finds "a cat sat".
                args.emplace_back("%" + textForm(value) + "%");
            } else {
                where += " AND json_extract(value, ?) " + op + " ?";
                args.emplace_back(path);
                args.emplace_back(textForm(value));
            }
        }
        co_return db->query(selectRows(where, "updated_at DESC"), args);
    } catch (const std::exception &e) {
        logFailure("searchKvData", "搜索失败", e);
        throw;
    }
}
