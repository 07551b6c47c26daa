#pragma once
// The appearance keys of a chat record and the colour rules of message bubbles.

#include "core/Json.h"

#include <QColor>
#include <QString>
#include <optional>

struct BubbleAppearance {
    std::optional<QColor> userBubbleColor, roleBubbleColor, userTextColor, roleTextColor;
    std::optional<QColor> roleItalicTextColor, roleBoldTextColor, userItalicTextColor, userBoldTextColor;
    std::optional<QColor> userBlockquoteBackgroundColor, roleBlockquoteBackgroundColor;
    std::optional<QColor> userNicknameBackgroundColor, roleNicknameBackgroundColor;
    std::optional<double> userBubbleOpacity, roleBubbleOpacity, userTextOpacity, roleTextOpacity;
    bool useCustomUserBubbleColor = false, useCustomRoleBubbleColor = false;
    bool useCustomUserTextColor = false, useCustomRoleTextColor = false;
    bool useCustomRoleItalicTextColor = false, useCustomRoleBoldTextColor = false;
    bool useCustomUserItalicTextColor = false, useCustomUserBoldTextColor = false;
    bool useCustomUserBlockquoteBackgroundColor = false, useCustomRoleBlockquoteBackgroundColor = false;
    bool useCustomUserNicknameBackgroundColor = false, useCustomRoleNicknameBackgroundColor = false;
    std::optional<QString> userNormalTextFont, userItalicTextFont, userBoldTextFont;
    std::optional<QString> roleNormalTextFont, roleItalicTextFont, roleBoldTextFont;

    // Colours are 32-bit ARGB integers, opacities reals, switches the boolean true.
    static BubbleAppearance fromRecord(const Json &chatRecord);
};

namespace BubbleRules {
// A colour from a stored 32-bit ARGB integer.
QColor fromArgb(qint64 value);
QColor bubbleBackground(const BubbleAppearance &a, bool isUser);
// The simple form: system messages and replies still on their way.
QColor simpleBackground(const BubbleAppearance &a, bool isSystem);
QColor textColor(const BubbleAppearance &a, bool isUser);
std::optional<QColor> italicTextColor(const BubbleAppearance &a, bool isUser);
std::optional<QColor> boldTextColor(const BubbleAppearance &a, bool isUser);
std::optional<QColor> blockquoteBackground(const BubbleAppearance &a, bool isUser);
std::optional<QString> normalTextFont(const BubbleAppearance &a, bool isUser);
std::optional<QString> italicTextFont(const BubbleAppearance &a, bool isUser);
std::optional<QString> boldTextFont(const BubbleAppearance &a, bool isUser);
QColor nameLabelBackground(const BubbleAppearance &a, bool isUser);
// `is_synced`, else `Is_synced`: a non-zero integer, a text other than "" and "0", or true.
bool isMessageSynced(const Json &message);
} // namespace BubbleRules
