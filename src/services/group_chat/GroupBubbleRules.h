#pragma once
// What a group bubble shows for one message: the sender's name, the avatar, the loading form,
// the sender's role and whether its name tag reads the message aloud.

#include "core/Json.h"

#include <QString>
#include <optional>
#include <vector>

class GroupBubbleRules {
public:
    struct Look {
        bool isUser = false;
        bool isSystem = false;
        bool isLoading = false; // not the user's, content empty: the spinner form
        QString senderName;
        // The picture; none for a user without a mask avatar (a 1-pixel spacer instead).
        std::optional<QString> avatar;
        bool defaultAvatar = false; // the built-in icon with a grey border
        bool showVoiceButton = false;
        Json roleConfig = Json::object(); // the sender's role map, or empty
        QString speechContentFilter;
    };

    GroupBubbleRules() = delete;

    static Look look(const Json &message, const Json &chatRecord, const std::vector<Json> &roles);
};
