#pragma once
// Reads a LivePage generator or modifier answer: blocks <KovraLivePageX>value</KovraLivePageX>.

#include "core/Json.h"

#include <QString>
#include <optional>

namespace LivePagePrompts {

// The fields (Name, Slug, Icon, ShowIcon, HtmlCode, DataDefine, DataDemo, Note, or any
// other suffix) in order of first appearance, values trimmed; a repeated field takes the
// later value. std::nullopt when the answer holds no block (a failed generation) or the
// search fails.
std::optional<Json> parseAnswer(const QString &answer);

} // namespace LivePagePrompts
