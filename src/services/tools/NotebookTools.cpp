/*
 * Builds the notebook tools and answers their calls. A definition carries a schema for the model,
 * a binding that ToolService can turn back into the tool, and a handler lambda holding the chat
 * id. The handler lands in handleCustom or handleFixedCategory, which reads the arguments through
 * ToolArgs, picks a storage method by action and turns exceptions into failure answers. The
 * storage methods share no state: each makes its own DbService and awaits its notebook() calls.
 * Keys are trimmed on reading and on writing alike, and both sides have to keep doing so for a key
 * to be found again.
 */
#include "services/tools/NotebookTools.h"

#include "core/NumberText.h"
#include "core/OutsideJson.h"
#include "l10n/L.h"
#include "services/database/DbService.h"
#include "services/tools/ToolArgs.h"
#include "services/tools/ToolSchema.h"

#include <memory>

namespace {

using ToolSchema::enumOf;
using ToolSchema::property;

const char *kQueryDescription = "JSON查询，如 [\"age\",\">\",\"15\"]";

Json failure(const QString &error) {
    Json out = Json::object();
    out["error"] = fromQString(error);
    out["success"] = false;
    return out;
}

// Answers get and a delete by key when no row matches; update reports the same text through
// failure instead, so there it stands under "error" and not "message".
Json notFoundMessage() {
    Json out = Json::object();
    out["message"] = fromQString(L("未找到指定的数据", "Specified data not found"));
    out["success"] = false;
    return out;
}

Json keyError() { return failure(L("key参数不能为空", "Key parameter cannot be empty")); }
Json valueError() { return failure(L("value参数不能为空", "Value parameter cannot be empty")); }
QString operationFailed() { return L("操作失败：", "Operation failed: "); }

// Treats an absent text and one of spaces alone the same, so after a false result the optional may
// be dereferenced.
bool blank(const std::optional<QString> &text) { return !text || text->trimmed().isEmpty(); }

Json rowsJson(const std::vector<Json> &rows) {
    Json list = Json::array();
    for (const Json &row : rows) list.push_back(row);
    return list;
}

// Gives {"type": "array", "items": {"type": "string"}, "description": ...}: the items go in as the
// `before` part of property, which places them ahead of the description.
Json queryProperty(bool optionalSuffix) {
    Json items = Json::object();
    items["items"] = Json{{"type", "string"}};
    const QString text = QString::fromUtf8(kQueryDescription) + (optionalSuffix ? QStringLiteral("，可选") : QString());
    return property("array", text, items);
}

} // namespace

QString NotebookTools::storedText(const Json &value) {
    if (value.is_null()) return {};
    // An empty object or list still gives text, "{}" or "[]", so set and update store it, whereas
    // null and a text of spaces give an empty result that they refuse.
    if (value.is_object() || value.is_array()) return toQString(value.dump());
    if (value.is_string()) return toQString(value.get<std::string>()).trimmed();
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    // Has to precede the general number test, because is_number is true for integers too and would
    // send 42 through double.
    if (value.is_number_integer()) return numberText(value.get<qint64>());
    if (value.is_number()) return numberText(value.get<double>());
    return toQString(value.dump()).trimmed();
}

Json NotebookTools::readQuery(const Json &value) {
    if (value.is_array()) return value;
    if (value.is_string()) {
        // The list may arrive as a text: ["age",">","15"] in quotes becomes a list of three. A
        // text that fails to decode, or decodes to something else such as an object, ends in the
        // null below and is not reported as an error.
        const auto decoded = parseOutsideJson(value.get_ref<const std::string &>(), OutsideJson::kMaxTextBytes);
        if (decoded && decoded->is_array()) return *decoded;
    }
    return Json();
}

ToolDefinition NotebookTools::createCustomNotebookTool(const QString &chatId) {
    ToolDefinition tool;
    tool.name = QStringLiteral("custom_notebook");
    tool.description = L("自定义记事本工具 - 用于记录和管理自定义分类的信息",
                         "Custom notebook tool - for recording and managing custom category information");
    Json props = Json::object();
    props["action"] = property(
        "string",
        L("操作类型：set（设置）、get（获取）、update（更新）、delete（删除）、list（列出分类下所有记录名称）、list_with_"
          "value（列出分类下所有记录的名称和值）、list_categories（获取分类列表）",
          "Action type: set (set), get (get), update (update), delete (delete), list (list all records under category), "
          "list_categories (get category list)"),
        enumOf({"set", "get", "update", "delete", "list", "list_with_value", "list_categories", "search"}));
    props["category"] = property("string", L("自定义分类名称", "Custom category name"));
    props["key"] = property("string", L("记录的键名", "Record key name"));
    props["value"] = property("string", L("记录的内容", "Record content"));
    props["json_query"] = queryProperty(true);
    // The default told to the model must match the value_or in handleCustom, which is what applies
    // it when the argument is absent. The same goes for delete_type.
    props["query_type"] = property("string",
                                   L("查询类型：by_key（按键名查询）、by_category（按分类查询所有）",
                                     "Query type: by_key (query by key), by_category (query by category)"),
                                   enumOf({"by_key", "by_category"}), Json{{"default", "by_key"}});
    props["delete_type"] = property("string",
                                    L("删除类型：by_key（按键名删除）、by_category（删除整个分类）",
                                      "Delete type: by_key (delete by key), by_category (delete entire category)"),
                                    enumOf({"by_key", "by_category"}), Json{{"default", "by_key"}});
    // Only action is marked as required, because the other arguments needed depend on it;
    // handleCustom and the storage methods check them per call.
    tool.argumentSchema = ToolSchema::object(std::move(props), {"action"});
    // ToolService::bind uses this to build the tool again from its record, so the creator has to
    // be a name that ToolService::create knows.
    tool.binding = Json{{"creator", "custom_notebook"}, {"chatId", fromQString(chatId)}};
    // handleCustom takes its parameters by value, so the running coroutine owns copies and does
    // not depend on the lambda or its arguments staying alive.
    tool.handler = [chatId](Json args) { return handleCustom(chatId, std::move(args)); };
    return tool;
}

// Builds the character, scene and item tools from one template: name is what the model calls and
// what the binding records, category is where the handler works. The schema has no category
// argument, so the model cannot choose another one.
ToolDefinition NotebookTools::fixedTool(const QString &chatId, const char *name, const char *category) {
    struct Texts {
        QString tool, action, key, value;
    };
    const QString which = QString::fromUtf8(category);
    Texts t;
    if (which == QLatin1String("character")) {
        t = {L("角色记事本工具 - 用于记录和管理角色相关信息",
               "Character notebook tool - for recording and managing character related information"),
             L("操作类型：set（设置）、get（获取）、update（更新）、delete（删除）、list（列出所有角色的名称）、list_with_"
               "value（列出所有角色的名称和值）",
               "Action type: set (set), get (get), update (update), delete (delete), list (list all characters)"),
             L("角色名称或标识", "Character name or identifier"), L("角色信息内容", "Character information content")};
    } else if (which == QLatin1String("scene")) {
        t = {L("场景记事本工具 - 用于记录和管理场景相关信息",
               "Scene notebook tool - for recording and managing scene related information"),
             L("操作类型：set（设置）、get（获取）、update（更新）、delete（删除）、list（列出所有场景名称）、list_with_"
               "value（列出所有场景的名称和值）",
               "Action type: set (set), get (get), update (update), delete (delete), list (list all scenes)"),
             L("场景名称或标识", "Scene name or identifier"), L("场景信息内容", "Scene information content")};
    } else {
        // Taken for each category other than character and scene, so a further fixed category
        // needs a branch of its own to get fitting texts.
        t = {L("物品记事本工具 - 用于记录和管理物品相关信息",
               "Item notebook tool - for recording and managing item related information"),
             L("操作类型：set（设置）、get（获取）、update（更新）、delete（删除）、list（列出所有物品名称）、list_with_"
               "value（列出所有物品的名称和值）",
               "Action type: set (set), get (get), update (update), delete (delete), list (list all items)"),
             L("物品名称或标识", "Item name or identifier"), L("物品信息内容", "Item information content")};
    }
    ToolDefinition tool;
    tool.name = QString::fromUtf8(name);
    tool.description = t.tool;
    Json props = Json::object();
    props["action"] = property("string", t.action,
                               enumOf({"set", "get", "update", "delete", "list", "list_with_value", "search"}));
    props["key"] = property("string", t.key);
    props["value"] = property("string", t.value);
    props["json_query"] = queryProperty(false);
    tool.argumentSchema = ToolSchema::object(std::move(props), {"action"});
    tool.binding = Json{{"creator", name}, {"chatId", fromQString(chatId)}};
    tool.handler = [chatId, which](Json args) { return handleFixedCategory(chatId, which, std::move(args)); };
    return tool;
}

ToolDefinition NotebookTools::createCharacterNotebookTool(const QString &chatId) {
    return fixedTool(chatId, "character_notebook", "character");
}
ToolDefinition NotebookTools::createSceneNotebookTool(const QString &chatId) {
    return fixedTool(chatId, "scene_notebook", "scene");
}
ToolDefinition NotebookTools::createItemNotebookTool(const QString &chatId) {
    return fixedTool(chatId, "item_notebook", "item");
}

// Reads the arguments first and dispatches afterwards, so an argument of the wrong kind, such as a
// number for key, fails the call even when the action does not use it.
QCoro::Task<Json> NotebookTools::handleCustom(QString chatId, Json args) {
    try {
        const QString action = ToolArgs::requiredText(args, "action");
        const auto category = ToolArgs::text(args, "category");
        const auto key = ToolArgs::text(args, "key");
        const auto queryType = ToolArgs::text(args, "query_type");
        const auto deleteType = ToolArgs::text(args, "delete_type");
        const Json value = ToolArgs::value(args, "value");
        const Json query = readQuery(ToolArgs::value(args, "json_query"));
        // list_categories covers the whole chat and search can do without a category; for the rest
        // a blank category ends the call here, before an unknown action is noticed.
        const bool needsCategory = action != QLatin1String("list_categories") && action != QLatin1String("search");
        if (needsCategory && blank(category)) co_return failure(L("分类不能为空", "Category is required"));
        const QString cat = category.value_or(QString());
        // The co_await inside the try block matters: an exception from the called coroutine is
        // rethrown at this point and so reaches the catch below.
        if (action == QLatin1String("set")) co_return co_await set(chatId, cat, key, value);
        if (action == QLatin1String("get"))
            co_return co_await get(chatId, cat, key, queryType.value_or(QStringLiteral("by_key")));
        if (action == QLatin1String("update")) co_return co_await update(chatId, cat, key, value);
        if (action == QLatin1String("delete"))
            co_return co_await remove(chatId, cat, key, deleteType.value_or(QStringLiteral("by_key")));
        if (action == QLatin1String("list")) co_return co_await getKeys(chatId, cat);
        // Reuses the category branch of get, which ignores the key.
        if (action == QLatin1String("list_with_value"))
            co_return co_await get(chatId, cat, key, QStringLiteral("by_category"));
        if (action == QLatin1String("list_categories")) co_return co_await listCategories(chatId);
        if (action == QLatin1String("search")) {
            // A blank category becomes nullopt, so the search is asked for without a category and
            // not for one named by an empty text.
            std::optional<QString> trimmed;
            if (!blank(category)) trimmed = category->trimmed();
            co_return co_await search(chatId, trimmed, query);
        }
        // Reached when no action matched; the comparison is exact, so "Set" ends here and is named
        // in the error text.
        co_return failure(operationFailed() + action);
    } catch (const std::exception &e) {
        co_return failure(operationFailed() + ToolArgs::failureText(e));
    }
}

// In a call through fixedTool the category comes from the lambda and not from the arguments, so it
// is not checked here. Unlike in handleCustom, get and delete work on a single key only.
QCoro::Task<Json> NotebookTools::handleFixedCategory(QString chatId, QString category, Json args) {
    try {
        const QString action = ToolArgs::requiredText(args, "action");
        const auto key = ToolArgs::text(args, "key");
        const Json value = ToolArgs::value(args, "value");
        if (action == QLatin1String("set")) co_return co_await set(chatId, category, key, value);
        if (action == QLatin1String("update")) co_return co_await update(chatId, category, key, value);
        if (action == QLatin1String("get") || action == QLatin1String("delete")) {
            if (blank(key)) co_return keyError();
            if (action == QLatin1String("get")) co_return co_await get(chatId, category, key, QStringLiteral("by_key"));
            co_return co_await remove(chatId, category, key, QStringLiteral("by_key"));
        }
        if (action == QLatin1String("list")) co_return co_await getKeys(chatId, category);
        if (action == QLatin1String("list_with_value"))
            co_return co_await get(chatId, category, key, QStringLiteral("by_category"));
        if (action == QLatin1String("search"))
            co_return co_await search(chatId, category, readQuery(ToolArgs::value(args, "json_query")));
        co_return failure(operationFailed() + action);
    } catch (const std::exception &e) {
        co_return failure(QStringLiteral("操作失败: ") + ToolArgs::failureText(e));
    }
}

// Validation comes before the database is touched. A null value and one whose stored text is empty
// give the same error: a text of spaces is refused, while the boolean false is stored as "false".
QCoro::Task<Json> NotebookTools::set(QString chatId, QString category, std::optional<QString> key, Json value) {
    if (blank(key)) co_return keyError();
    if (value.is_null()) co_return valueError();
    const QString text = storedText(value);
    if (text.isEmpty()) co_return valueError();
    const QString k = key->trimmed();
    auto db = std::make_shared<DbService>();
    co_await db->notebook().setKvData(chatId, category, k, text);
    Json out = Json::object();
    out["message"] = fromQString(L("数据设置成功", "Data set successfully"));
    out["category"] = fromQString(category);
    out["key"] = fromQString(k);
    out["value"] = fromQString(text);
    out["success"] = true;
    co_return out;
}

// "by_key" needs a key and answers a single row. Another query type takes the category branch,
// where the key is ignored and an empty category is still a success, with an empty list and count
// 0.
QCoro::Task<Json> NotebookTools::get(QString chatId, QString category, std::optional<QString> key, QString queryType) {
    auto db = std::make_shared<DbService>();
    if (queryType != QLatin1String("by_key")) {
        const std::vector<Json> rows = co_await db->notebook().getKvDataByCategory(chatId, category);
        Json out = Json::object();
        out["data"] = rowsJson(rows);
        out["category"] = fromQString(category);
        out["count"] = rows.size();
        out["success"] = true;
        co_return out;
    }
    if (blank(key)) co_return keyError();
    const QString k = key->trimmed();
    const std::optional<Json> row = co_await db->notebook().getKvDataByKey(chatId, category, k);
    if (!row) co_return notFoundMessage();
    Json out = Json::object();
    out["data"] = *row;
    out["category"] = fromQString(category);
    out["key"] = fromQString(k);
    out["success"] = true;
    co_return out;
}

// Changes only a row that exists. After the key, a null value is refused first, then a missing
// row, and only then a value whose text is empty, so a text of spaces for an unknown key reports
// the missing row.
QCoro::Task<Json> NotebookTools::update(QString chatId, QString category, std::optional<QString> key, Json value) {
    if (blank(key)) co_return keyError();
    if (value.is_null()) co_return valueError();
    const QString k = key->trimmed();
    auto db = std::make_shared<DbService>();
    const std::optional<Json> row = co_await db->notebook().getKvDataByKey(chatId, category, k);
    if (!row) co_return failure(L("未找到指定的数据", "Specified data not found"));
    const QString text = storedText(value);
    if (text.isEmpty()) co_return valueError();
    co_await db->notebook().setKvData(chatId, category, k, text);
    Json out = Json::object();
    out["message"] = fromQString(L("数据更新成功", "Data updated successfully"));
    out["category"] = fromQString(category);
    out["key"] = fromQString(k);
    // Comes from the row read before the write, so it is the previous value; "" stands in when the
    // row has no "value".
    out["old_value"] = row->value("value", Json(""));
    out["new_value"] = fromQString(text);
    out["success"] = true;
    co_return out;
}

QCoro::Task<Json> NotebookTools::remove(QString chatId, QString category, std::optional<QString> key, QString deleteType) {
    auto db = std::make_shared<DbService>();
    if (deleteType == QLatin1String("by_key")) {
        if (blank(key)) co_return keyError();
        const QString k = key->trimmed();
        if (!co_await db->notebook().deleteKvDataByKey(chatId, category, k)) co_return notFoundMessage();
        Json out = Json::object();
        out["message"] = fromQString(L("数据删除成功", "Data deleted successfully"));
        out["category"] = fromQString(category);
        out["key"] = fromQString(k);
        out["success"] = true;
        co_return out;
    }
    // The key plays no part here, and a count of 0 is still answered with success true, unlike the
    // missing row above.
    const int count = co_await db->notebook().deleteKvDataByCategory(chatId, category);
    Json out = Json::object();
    out["message"] = fromQString(L("数据删除成功", "Data deleted successfully"));
    out["category"] = fromQString(category);
    out["deleted_count"] = count;
    out["success"] = true;
    co_return out;
}

QCoro::Task<Json> NotebookTools::getKeys(QString chatId, QString category) {
    auto db = std::make_shared<DbService>();
    const std::vector<Json> rows = co_await db->notebook().getKvDataByCategory(chatId, category);
    Json keys = Json::array();
    // The complete rows are loaded and just their keys kept; a row without "key" adds an empty
    // text, so the list has as many entries as count says.
    for (const Json &row : rows) keys.push_back(row.value("key", Json("")));
    Json out = Json::object();
    out["keys"] = keys;
    out["category"] = fromQString(category);
    out["count"] = rows.size();
    out["success"] = true;
    co_return out;
}

// This method and search catch exceptions themselves and return a failure map as a normal result;
// set, get, update, remove and getKeys leave that to the two handlers.
QCoro::Task<Json> NotebookTools::listCategories(QString chatId) {
    try {
        auto db = std::make_shared<DbService>();
        const QStringList categories = co_await db->notebook().getKvDataCategories(chatId);
        Json list = Json::array();
        for (const QString &c : categories) list.push_back(fromQString(c));
        Json out = Json::object();
        out["categories"] = list;
        out["count"] = categories.size();
        out["success"] = true;
        co_return out;
    } catch (const std::exception &e) {
        co_return failure(operationFailed() + ToolArgs::failureText(e));
    }
}

// The query is passed on as readQuery left it, so it may be null: an absent json_query and an
// unreadable one arrive here in the same form.
QCoro::Task<Json> NotebookTools::search(QString chatId, std::optional<QString> category, Json query) {
    try {
        auto db = std::make_shared<DbService>();
        const std::vector<Json> rows = co_await db->notebook().searchKvData(chatId, category, query);
        Json out = Json::object();
        out["data"] = rowsJson(rows);
        out["count"] = rows.size();
        out["category"] = category ? Json(fromQString(*category)) : Json();
        out["json_query"] = query;
        out["success"] = true;
        co_return out;
    } catch (const std::exception &e) {
        co_return failure(operationFailed() + ToolArgs::failureText(e));
    }
}
