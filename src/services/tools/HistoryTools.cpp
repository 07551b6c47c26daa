/*
 * Builds two tool definitions for searching one chat's past messages and runs the searches behind
 * them. Each definition carries a schema for the arguments and a handler that passes them, with
 * the captured chat id, to queryMessages() or searchHistory(). Both answer with a JSON object
 * whose "success" field tells the outcome; a std::exception raised on the way becomes such an
 * object too.
 */
#include "services/tools/HistoryTools.h"

#include "l10n/L.h"
#include "services/database/DbService.h"
#include "services/memory/PersistentMemoryIndex.h"
#include "services/tools/ToolArgs.h"
#include "services/tools/ToolSchema.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

using ToolSchema::enumOf;
using ToolSchema::property;

// Has the same "success" field as a good answer, so a caller can test one key in both cases.
Json failure(const QString &error) {
    Json out = Json::object();
    out["error"] = fromQString(error);
    out["success"] = false;
    return out;
}

// These bounds only describe the argument in the schema. The handlers do not enforce the maximum,
// and they repeat the default themselves, so 20 and 10 must be changed in both places.
Json limitsOf(int maximum, int fallback) {
    Json out = Json::object();
    out["minimum"] = 1;
    out["maximum"] = maximum;
    out["default"] = fallback;
    return out;
}

// Narrowing without the clamp could change the sign or size of a large number; 3000000000 becomes
// 2147483647 here.
int clampToInt(qint64 value) {
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

ToolDefinition HistoryTools::createDatabaseQueryTool(const QString &chatId) {
    ToolDefinition tool;
    tool.name = QStringLiteral("query_chat_messages");
    tool.description = L("通过关键词查询当前对话的历史消息记录", "Query the current conversation history by keyword");
    Json props = Json::object();
    props["keyword"] = property("string", L("搜索关键词（使用 LIKE 查询）", "Search keyword (using LIKE query)"));
    props["limit"] = property("integer", L("返回结果的最大数量", "Maximum number of results to return"), Json::object(),
                              limitsOf(100, 20));
    props["order"] = property("string", L("结果排序方式", "Result sorting method"), enumOf({"newest", "oldest"}),
                              Json{{"default", "newest"}});
    tool.argumentSchema = ToolSchema::object(std::move(props), {"keyword"});
    // Names the chat as plain JSON beside the handler's captured copy; the two must stay the same
    // chat.
    tool.binding = Json{{"creator", "query_chat_messages"}, {"chatId", fromQString(chatId)}};
    // The id is captured by value because the handler outlives this call. The arguments have no
    // chat field, so a call cannot reach into another conversation.
    tool.handler = [chatId](Json args) { return queryMessages(chatId, std::move(args)); };
    return tool;
}

ToolDefinition HistoryTools::createFullTextSearchTool(const QString &chatId, MemoryAccess memory) {
    ToolDefinition tool;
    tool.name = QStringLiteral("search_chat_history");
    tool.description = L("输入一个整句，然后在当前对话的历史记录中搜索相关内容",
                         "Enter a full sentence and search for related content in the current conversation history");
    Json props = Json::object();
    props["query"] = property("string", L("完整的句子", "Full sentence"));
    props["limit"] = property("integer", L("返回结果的最大数量", "Maximum number of results to return"), Json::object(),
                              limitsOf(50, 10));
    props["role_filter"] = property("string", L("按消息角色筛选结果", "Filter results by message role"),
                                    enumOf({"all", "user", "assistant", "system"}), Json{{"default", "all"}});
    tool.argumentSchema = ToolSchema::object(std::move(props), {"query"});
    tool.binding = Json{{"creator", "search_chat_history"}, {"chatId", fromQString(chatId)}};
    // The memory function is only stored here and first called when a search runs, so building the
    // tool does not open the memory.
    tool.handler = [chatId, memory](Json args) { return searchHistory(chatId, memory, std::move(args)); };
    return tool;
}

QCoro::Task<Json> HistoryTools::queryMessages(QString chatId, Json args) {
    try {
        const QString keyword = ToolArgs::requiredText(args, "keyword");
        const qint64 limit = ToolArgs::integer(args, "limit").value_or(20);
        const QString order = ToolArgs::text(args, "order").value_or(QStringLiteral("newest"));
        // Trimming serves this test alone: the keyword goes to the search with its outer spaces,
        // so " cat " is looked for as written.
        if (keyword.trimmed().isEmpty()) co_return failure(L("搜索关键词不能为空", "Search keyword cannot be empty"));
        if (limit < 0) co_return failure(L("查询失败: limit 不能为负数", "Query failed: limit must not be negative"));
        auto db = std::make_shared<DbService>();
        // The newest matches, at most `limit` of them, chosen by the statement itself.
        std::vector<Json> rows = co_await db->chats().searchChatMessages(chatId, keyword, clampToInt(limit));
        // Reverses the chosen rows only. With ten matches and a limit of 3, "oldest" gives matches
        // 8, 9, 10 and not 1, 2, 3. Any other value leaves the newest first.
        if (order == QLatin1String("oldest")) std::reverse(rows.begin(), rows.end());
        Json results = Json::array();
        for (Json &row : rows) results.push_back(std::move(row));
        Json out = Json::object();
        out["results"] = results;
        // Counts the rows returned, not all that match: 50 matches under a limit of 20 report 20.
        out["total_found"] = results.size();
        out["keyword"] = fromQString(keyword);
        out["chat_id"] = fromQString(chatId);
        out["order"] = fromQString(order);
        out["success"] = true;
        co_return out;
    } catch (const std::exception &e) {
        co_return failure(L("查询失败: ", "Query failed: ") + ToolArgs::failureText(e));
    }
}

QCoro::Task<Json> HistoryTools::searchHistory(QString chatId, MemoryAccess memory, Json args) {
    try {
        const QString query = ToolArgs::requiredText(args, "query");
        const qint64 limit = ToolArgs::integer(args, "limit").value_or(10);
        const QString roleFilter = ToolArgs::text(args, "role_filter").value_or(QStringLiteral("all"));
        if (query.trimmed().isEmpty()) co_return failure(L("搜索关键词不能为空", "Search query cannot be empty"));
        // (No co_await inside ?: here: GCC 12 releases that branch's temporary twice.)
        std::shared_ptr<PersistentMemoryIndex> index;
        if (memory) index = co_await memory();
        // Covers both an empty memory function and one that yields null. The exception is caught
        // below and becomes a failure object.
        if (!index) throw std::runtime_error("full-text memory not available");
        std::vector<Json> hits;
        // Zero or a negative limit skips the search and gives a successful, empty answer, whereas
        // queryMessages() refuses a negative one.
        if (limit > 0) hits = co_await index->searchMessages(chatId, query, clampToInt(limit));
        Json results = Json::array();
        for (const Json &hit : hits) {
            const QString role = str(hit, "role");
            // The role is filtered after the search, so the limit applies before it. If 7 of 10
            // hits are from the assistant, the filter "user" leaves at most 3 results even when
            // more exist further down.
            if (roleFilter != QLatin1String("all") && role != roleFilter) continue;
            Json m = Json::object();
            // A field that the hit lacks is written as null, so each result has the same keys.
            m["message_id"] = hit.value("message_id", Json());
            m["role"] = hit.value("role", Json());
            m["content"] = hit.value("content", Json());
            m["timestamp"] = hit.value("timestamp", Json());
            const auto score = hit.find("relevance_score");
            // A missing or non-numeric score counts as 1.0; the text "0.7" does too.
            m["relevance_score"] = score != hit.end() && score->is_number() ? score->get<double>() : 1.0;
            results.push_back(std::move(m));
        }
        Json out = Json::object();
        out["results"] = results;
        out["total_found"] = results.size();
        out["query"] = fromQString(query);
        out["chat_id"] = fromQString(chatId);
        out["role_filter"] = fromQString(roleFilter);
        out["success"] = true;
        co_return out;
    } catch (const std::exception &e) {
        co_return failure(L("搜索失败: ", "Search failed: ") + ToolArgs::failureText(e));
    }
}
