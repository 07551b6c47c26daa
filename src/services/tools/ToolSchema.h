#pragma once
// Builders for the argument schemas of the built-in tools. A property lists "type" first,
// then what `before` holds ("enum" or "items"), then "description", then what `after` holds
// ("format", "minimum", "maximum", "default"), each in the order given.

#include "core/Json.h"

#include <QString>
#include <QStringList>

namespace ToolSchema {
Json property(const char *type, const QString &description, Json before = Json::object(), Json after = Json::object());
// {"enum": [...]} for `before`.
Json enumOf(const QStringList &values);
// {"type": "object", "properties": ..., "required": [...]} ("required" only when not empty).
Json object(Json properties, const QStringList &required = {});
} // namespace ToolSchema
