#pragma once
// The context of one role's reply in a group chat: the time, the group prompt with every
// role's settings, the role's personality, the chat's own system prompt, and the shared
// history as one system message of labelled lines under a character budget, closed by a user
// turn that opens the role's line. Nothing of the one-to-one extras (memories, books,
// injected prompts, rules) takes part.

#include "core/Json.h"

#include <QString>
#include <vector>

class GroupContextBuilder {
public:
    // Read during the call only.
    struct Sources {
        const std::vector<Json> &roles;    // every role of the room, in list order
        const Json &chatRecord;            // `mask`, `system_prompt`
        const std::vector<Json> &messages; // the room's messages, oldest first
        qint64 historyCount;
        qint64 maxTokens; // a budget in UTF-16 code units
    };

    GroupContextBuilder() = delete;

    // Maps {role, content} in request order. Reads the user's prompt overrides; a failing
    // read reaches the caller.
    static std::vector<Json> build(const Json &role, const QString &userName, const Sources &sources);
};
