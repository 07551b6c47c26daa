#pragma once
// The rules of the API configuration deck apart from its screen: the order of the cards,
// the search, the masked key, activation and deletion.

#include "core/Json.h"

#include <QString>

namespace ApiConfigListRules {

bool isActive(const Json &config);
// Inactive configurations in their order, then the active ones (a stable sort).
void sortConfigs(Json &list);
// The whole list for an empty query; otherwise those whose name, base URL, chat model or
// embedding model holds the trimmed, lower-cased query. A query of blanks shows all.
Json filterConfigs(const Json &list, const QString &query);
// More than 12 characters: the first 8, "..." and the last 4; otherwise one "•" each.
QString maskKey(const QString &key);
// Every configuration "false", the one at `index` "true".
void activate(Json &list, int index);
// Removes the one at `index` (never the last one); the first left becomes active when the
// removed one was. False when refused.
bool removeAt(Json &list, int index);

} // namespace ApiConfigListRules
