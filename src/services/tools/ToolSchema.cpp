/*
 * Assembles JSON Schema fragments: the caller gathers property results into one JSON object, which
 * object then wraps as the tool's argument schema.
 */
#include "services/tools/ToolSchema.h"

namespace ToolSchema {

Json property(const char *type, const QString &description, Json before, Json after) {
    Json p = Json::object();
    p["type"] = type;
    // Keys are assigned, not appended: a "type" in `before` replaces the one above, and `after`,
    // copied last, wins over what is there.
    for (auto it = before.begin(); it != before.end(); ++it) p[it.key()] = it.value();
    p["description"] = fromQString(description);
    for (auto it = after.begin(); it != after.end(); ++it) p[it.key()] = it.value();
    return p;
}

Json enumOf(const QStringList &values) {
    Json list = Json::array();
    for (const QString &v : values) list.push_back(fromQString(v));
    Json out = Json::object();
    out["enum"] = list;
    return out;
}

Json object(Json properties, const QStringList &required) {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    if (!required.isEmpty()) {
        Json list = Json::array();
        for (const QString &name : required) list.push_back(fromQString(name));
        schema["required"] = list;
    }
    return schema;
}

} // namespace ToolSchema
