/*
 * Turns a chat record's JSON into a BubbleAppearance and answers which colour or font a message
 * bubble should use. fromRecord() reads the keys through small typed readers that yield "unset"
 * for a missing or wrongly typed value, so one bad key does not spoil the others. The BubbleRules
 * functions then combine a stored colour, its switch and an opacity with a default or theme
 * colour. They keep no state and read the theme during the call, so a caller has to ask again
 * after a theme change.
 */
#include "widgets/chat/BubbleStyle.h"

#include "widgets/theme/AppTheme.h"

namespace {
// Null, text and fractional numbers count as unset, the same as a missing key.
std::optional<QColor> colourOf(const Json &r, const char *key) {
    const auto it = r.find(key);
    if (it == r.end() || !it->is_number_integer()) return std::nullopt;
    return BubbleRules::fromArgb(it->get<qint64>());
}
// Integers pass too: a stored 1 is read as 1.0. The range is not checked here; withAlpha() clamps
// when the value is used.
std::optional<double> realOf(const Json &r, const char *key) {
    const auto it = r.find(key);
    if (it == r.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}
bool switchOf(const Json &r, const char *key) {
    const auto it = r.find(key);
    return it != r.end() && it->is_boolean() && it->get<bool>();
}
std::optional<QString> fontOf(const Json &r, const char *key) {
    const auto it = r.find(key);
    if (it == r.end() || !it->is_string()) return std::nullopt;
    return toQString(it->get_ref<const std::string &>());
}
// Tells whether a stored colour lacks transparency of its own. The ground rules below apply an
// opacity only to a colour with alpha 255; a translucent one keeps the alpha it was stored with.
bool opaque(const QColor &c) { return c.alpha() == 255; }
// Replaces the alpha rather than scaling it. The factor is clamped to 0..1 and rounded: 0.6 gives
// 153, 0.8 gives 204 and 1.7 gives 255.
QColor withAlpha(QColor c, double alpha) {
    c.setAlpha(int(std::lround(std::clamp(alpha, 0.0, 1.0) * 255)));
    return c;
}
} // namespace

BubbleAppearance BubbleAppearance::fromRecord(const Json &r) {
    BubbleAppearance a;
    if (!r.is_object()) return a;
    a.userBubbleColor = colourOf(r, "user_bubble_color");
    a.roleBubbleColor = colourOf(r, "role_bubble_color");
    a.userTextColor = colourOf(r, "user_text_color");
    a.roleTextColor = colourOf(r, "role_text_color");
    a.roleItalicTextColor = colourOf(r, "role_italic_text_color");
    a.roleBoldTextColor = colourOf(r, "role_bold_text_color");
    a.userItalicTextColor = colourOf(r, "user_italic_text_color");
    a.userBoldTextColor = colourOf(r, "user_bold_text_color");
    a.userBlockquoteBackgroundColor = colourOf(r, "user_blockquote_background_color");
    a.roleBlockquoteBackgroundColor = colourOf(r, "role_blockquote_background_color");
    a.userNicknameBackgroundColor = colourOf(r, "user_nickname_background_color");
    a.roleNicknameBackgroundColor = colourOf(r, "role_nickname_background_color");
    a.userBubbleOpacity = realOf(r, "user_bubble_opacity");
    a.roleBubbleOpacity = realOf(r, "role_bubble_opacity");
    a.userTextOpacity = realOf(r, "user_text_opacity");
    a.roleTextOpacity = realOf(r, "role_text_opacity");
    // Switches are stored apart from their colours, so one can be on while its colour is unset;
    // the rules below have to cope with that.
    a.useCustomUserBubbleColor = switchOf(r, "use_custom_user_bubble_color");
    a.useCustomRoleBubbleColor = switchOf(r, "use_custom_role_bubble_color");
    a.useCustomUserTextColor = switchOf(r, "use_custom_user_text_color");
    a.useCustomRoleTextColor = switchOf(r, "use_custom_role_text_color");
    a.useCustomRoleItalicTextColor = switchOf(r, "use_custom_role_italic_text_color");
    a.useCustomRoleBoldTextColor = switchOf(r, "use_custom_role_bold_text_color");
    a.useCustomUserItalicTextColor = switchOf(r, "use_custom_user_italic_text_color");
    a.useCustomUserBoldTextColor = switchOf(r, "use_custom_user_bold_text_color");
    a.useCustomUserBlockquoteBackgroundColor = switchOf(r, "use_custom_user_blockquote_background_color");
    a.useCustomRoleBlockquoteBackgroundColor = switchOf(r, "use_custom_role_blockquote_background_color");
    a.useCustomUserNicknameBackgroundColor = switchOf(r, "use_custom_user_nickname_background_color");
    a.useCustomRoleNicknameBackgroundColor = switchOf(r, "use_custom_role_nickname_background_color");
    a.userNormalTextFont = fontOf(r, "user_normal_text_font");
    a.userItalicTextFont = fontOf(r, "user_italic_text_font");
    a.userBoldTextFont = fontOf(r, "user_bold_text_font");
    a.roleNormalTextFont = fontOf(r, "role_normal_text_font");
    a.roleItalicTextFont = fontOf(r, "role_italic_text_font");
    a.roleBoldTextFont = fontOf(r, "role_bold_text_font");
    return a;
}

namespace BubbleRules {

// The mask keeps the low 32 bits, so a value saved as signed reads like its unsigned twin:
// -16777216 becomes 0xFF000000, opaque black. QColor takes red, green, blue and then alpha, hence
// the top byte goes last.
QColor fromArgb(qint64 value) {
    const quint32 v = quint32(value & 0xFFFFFFFFLL);
    return QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, (v >> 24) & 0xFF);
}

// The opacity setting also applies to the default ground: with nothing set, a user bubble is black
// at alpha 153 (0.6) and a role bubble has the theme's colour at alpha 204 (0.8).
QColor bubbleBackground(const BubbleAppearance &a, bool isUser) {
    if (isUser) {
        const double opacity = a.userBubbleOpacity.value_or(0.6);
        // Switch on without a colour: the switch-off colour.
        if (a.useCustomUserBubbleColor && a.userBubbleColor)
            return opaque(*a.userBubbleColor) ? withAlpha(*a.userBubbleColor, opacity) : *a.userBubbleColor;
        return withAlpha(Qt::black, opacity);
    }
    const double opacity = a.roleBubbleOpacity.value_or(0.8);
    if (a.useCustomRoleBubbleColor && a.roleBubbleColor)
        return opaque(*a.roleBubbleColor) ? withAlpha(*a.roleBubbleColor, opacity) : *a.roleBubbleColor;
    const ThemeColors &theme = AppTheme::colors();
    return withAlpha(theme.primaryContainer.isValid() ? theme.primaryContainer : theme.primary, opacity);
}

QColor simpleBackground(const BubbleAppearance &a, bool isSystem) {
    if (isSystem) {
        const ThemeColors &theme = AppTheme::colors();
        return withAlpha(theme.onSurfaceVariant.isValid() ? theme.onSurfaceVariant : theme.onSurface, 1.0);
    }
    return bubbleBackground(a, false);
}

// Unlike the grounds, the text opacity replaces the stored alpha even when the colour is
// translucent: a colour saved at alpha 128 without an opacity setting comes out at 255. The
// default white ignores the opacity.
QColor textColor(const BubbleAppearance &a, bool isUser) {
    const bool on = isUser ? a.useCustomUserTextColor : a.useCustomRoleTextColor;
    const auto &colour = isUser ? a.userTextColor : a.roleTextColor;
    if (on && colour) return withAlpha(*colour, (isUser ? a.userTextOpacity : a.roleTextOpacity).value_or(1.0));
    return Qt::white;
}

// Unset means no colour of its own for this kind of text, whether the switch is off or is on
// without a stored colour.
std::optional<QColor> italicTextColor(const BubbleAppearance &a, bool isUser) {
    if (isUser) return a.useCustomUserItalicTextColor ? a.userItalicTextColor : std::nullopt;
    return a.useCustomRoleItalicTextColor ? a.roleItalicTextColor : std::nullopt;
}
std::optional<QColor> boldTextColor(const BubbleAppearance &a, bool isUser) {
    if (isUser) return a.useCustomUserBoldTextColor ? a.userBoldTextColor : std::nullopt;
    return a.useCustomRoleBoldTextColor ? a.roleBoldTextColor : std::nullopt;
}
std::optional<QColor> blockquoteBackground(const BubbleAppearance &a, bool isUser) {
    if (isUser) return a.useCustomUserBlockquoteBackgroundColor ? a.userBlockquoteBackgroundColor : std::nullopt;
    return a.useCustomRoleBlockquoteBackgroundColor ? a.roleBlockquoteBackgroundColor : std::nullopt;
}
// Fonts have no switch: a stored name is in force as soon as it is present.
std::optional<QString> normalTextFont(const BubbleAppearance &a, bool isUser) {
    return isUser ? a.userNormalTextFont : a.roleNormalTextFont;
}
std::optional<QString> italicTextFont(const BubbleAppearance &a, bool isUser) {
    return isUser ? a.userItalicTextFont : a.roleItalicTextFont;
}
std::optional<QString> boldTextFont(const BubbleAppearance &a, bool isUser) {
    return isUser ? a.userBoldTextFont : a.roleBoldTextFont;
}

// The label has no opacity setting: an opaque chosen colour gets a fixed 0.8, and the role's
// default is the theme colour at full alpha.
QColor nameLabelBackground(const BubbleAppearance &a, bool isUser) {
    if (isUser) {
        if (a.useCustomUserNicknameBackgroundColor && a.userNicknameBackgroundColor)
            return opaque(*a.userNicknameBackgroundColor) ? withAlpha(*a.userNicknameBackgroundColor, 0.8)
                                                          : *a.userNicknameBackgroundColor;
        return withAlpha(Qt::black, 0.8);
    }
    if (a.useCustomRoleNicknameBackgroundColor && a.roleNicknameBackgroundColor)
        return opaque(*a.roleNicknameBackgroundColor) ? withAlpha(*a.roleNicknameBackgroundColor, 0.8)
                                                      : *a.roleNicknameBackgroundColor;
    return withAlpha(AppTheme::colors().onPrimary, 1.0);
}

bool isMessageSynced(const Json &message) {
    if (!message.is_object()) return false;
    auto it = message.find("is_synced");
    // The second spelling is tried only when the first key is absent; an is_synced that is present
    // but null or false settles the answer.
    if (it == message.end()) it = message.find("Is_synced");
    if (it == message.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number_integer()) return it->get<qint64>() != 0;
    if (it->is_string()) {
        const std::string &s = it->get_ref<const std::string &>();
        return !s.empty() && s != "0";
    }
    return false;
}

} // namespace BubbleRules
