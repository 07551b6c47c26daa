#pragma once
// The token counts and the "Copy all" text of the last context a role was asked with.

#include "core/Json.h"

#include <QString>
#include <vector>

class GroupContextReport {
public:
    GroupContextReport() = delete;

    // cl100k_base counts: one message (its role plus its content plus 3), the whole context.
    static int messageTokens(const Json &message);
    static int totalTokens(const std::vector<Json> &context);
    // "Role: …\nContent: …\ntokens: …" blocks joined by blank lines, then the total line, in
    // the current language; "" for an empty context.
    static QString copyAllText(const std::vector<Json> &context);
};
