/*
 * Lets the user change how a chat looks and keeps the controls in step with the page's working
 * copy. The constructor builds the widgets without values; refresh() reads the model, fills them
 * in, and runs again after an edit. An edit goes to the page's setValue(), which may pass it on to
 * the chat at once, and then comes back through refresh(), so the model decides what is shown. The
 * controls of the two message sides sit in hashes keyed user and role, and the same words start
 * their setting keys. Coroutines handle the colour dialog and the stored default look, and check
 * that the tab still exists after waiting.
 */
#include "pages/chat_settings/ChatInterfaceTab.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/chat_settings/ChatSettingsHost.h"
#include "pages/chat_settings/ChatSwitchRow.h"
#include "services/chat_settings/ChatDisplayDefaults.h"
#include "services/storage/StorageService.h"
#include "utils/chat_settings/ChatSettingsKeys.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/SliderOptions.h"
#include "widgets/layout/FormScreen.h"
#include "widgets/text_style/ColorPickerDialog.h"
#include "widgets/text_style/TextStyleColorSelector.h"
#include "widgets/text_style/TextStyleFontSelector.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {

// ARGB values with the alpha byte first, here fully opaque. They serve as the defaults offered by
// the colour controls; the colours in use come from the model.
constexpr quint32 kBlack = 0xFF000000u;
constexpr quint32 kWhite = 0xFFFFFFFFu;
constexpr quint32 kBlue = 0xFF2196F3u;

QLabel *heading(QWidget *parent, const QString &text) {
    auto *l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("font-weight: bold;"));
    return l;
}

// HexArgb writes the alpha too, as #AARRGGBB, which Qt style sheets accept. Plain name() would
// drop it, and a half transparent colour would show as solid. Equal minimum and maximum sizes keep
// the button from being stretched by the layout.
QString swatchStyle(const QColor &c) {
    return QStringLiteral("QToolButton { background: %1; border: 2px solid %2; border-radius: 18px; min-width: 36px; "
                          "max-width: 36px; min-height: 36px; max-height: 36px; }")
        .arg(c.name(QColor::HexArgb), AppTheme::colors().outline.name());
}

} // namespace

// The fraction is cut, not rounded, so 99.6 gives 99% and the text does not claim more than the
// chat takes.
QString ChatInterfaceTab::displayRatioNote(double ratio) {
    if (ratio == 100.0) return L("聊天占据全部屏幕空间", "Chat occupies all screen space");
    const QString n = QString::number(qint64(std::trunc(ratio)));
    return L(QStringLiteral("聊天占据 ") + n + QStringLiteral("% 的屏幕空间"),
             QStringLiteral("Chat occupies ") + n + QStringLiteral("% of the screen space"));
}

// In binary floating point 0.29 * 100 comes out as 28.999999999999996, which trunc alone would
// turn into 28; the added 1e-9 lifts it over 29. It is far too small to push a real fraction up:
// 0.295 gives 29.5 and still shows 29%.
QString ChatInterfaceTab::percentLabel(double fraction) {
    return QString::number(qint64(std::trunc(fraction * 100 + 1e-9))) + QLatin1Char('%');
}

// Builds the controls from top to bottom but leaves them without the chat's values, since the page
// creates its tabs before its data has loaded. The page calls refresh() once the model is filled.
// The controls hang on the scrolled body, not on the tab itself, so that they move with the
// column.
ChatInterfaceTab::ChatInterfaceTab(ChatSettingsHost *page, QWidget *parent) : QWidget(parent), m_page(page) {
    setObjectName(QStringLiteral("InterfaceTab"));
    const FormScreen::Body scrolled = FormScreen::scrollPage(this, 10, QStringLiteral("InterfaceTabScroll"));
    QWidget *body = scrolled.widget;
    QVBoxLayout *column = scrolled.column;

    column->addWidget(heading(body, L("聊天显示比例", "Chat display ratio")));
    // The ratio is kept as a percentage, while the opacities further down are kept as fractions of
    // 1. The refresh() in the callback also rewrites the note under the slider.
    const auto ratio = SliderOptions::count(
        50, 30, 100,
        [this](double v) {
            m_page->setValue(QStringLiteral("chat_display_ratio"), v);
            refresh();
        },
        1, 90);
    m_ratio = new EnhancedSlider(ratio, body);
    m_ratio->setObjectName(QStringLiteral("DisplayRatioSlider"));
    column->addWidget(m_ratio);
    m_ratioNote = new QLabel(body);
    m_ratioNote->setObjectName(QStringLiteral("DisplayRatioNote"));
    m_ratioNote->setWordWrap(true);
    m_ratioNote->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11pt;").arg(AppTheme::colors().onSurfaceVariant.name()));
    column->addWidget(m_ratioNote);

    // A switch is tied to its setting by the key string alone; the object name and the texts only
    // serve the widget. The key has to name a flag of the model, because refresh() reads it back
    // with flag().
    addSwitch(
        column, QStringLiteral("ShowNewTopicSwitch"), "allow_new_topic", L("显示新话题按钮", "Show new topic button"),
        L("开启后在输入框左侧显示按钮", "After enabling, a button will be displayed on the left side of the input box"));
    addSwitch(column, QStringLiteral("ConciseInputSwitch"), "concise_input_mode",
              L("输入框简洁模式", "Simple input mode"),
              L("将左侧“新话题/重新生成”和右侧“建议”合并为更多菜单",
                "Merge New topic/Regenerate and Suggestions into more menu"));
    addSwitch(column, QStringLiteral("FocusInputSwitch"), "focus_input_after_send",
              L("发送消息后聚焦输入框", "Refocus input after sending"),
              L("发送后自动将光标返回到输入框", "Keep the input focused after sending a message"));
    addSwitch(column, QStringLiteral("AutoLivePageSwitch"), "auto_launch_livepage",
              L("自动弹出 LivePage", "Auto Launch LivePage"),
              L("AI回复完成后，如果包含LivePage将自动弹出", "Automatically launch LivePage after AI reply is complete"));
    addSwitch(column, QStringLiteral("ShowRoleAvatarSwitch"), "show_role_avatar", L("显示角色头像", "Show role avatar"),
              L("在消息气泡中显示发送者的角色头像",
                "After enabling, the role avatar will be displayed in the message bubble"));
    addSwitch(
        column, QStringLiteral("ShowMaskAvatarSwitch"), "show_mask_avatar", L("显示面具头像", "Show mask avatar"),
        L("在对话启用面具时显示面具头像", "After enabling, the mask avatar will be displayed in the message bubble"));
    addSwitch(column, QStringLiteral("ShowRoleNameSwitch"), "show_role_name", L("显示说话人名称", "Show role name"),
              L("在消息气泡上方显示说话人名称", "After enabling, the role name will be displayed in the message bubble"));
    addSwitch(column, QStringLiteral("ShowStatusBarSwitch"), "show_status_bar", L("显示状态栏", "Show status bar"),
              L("显示角色状态、属性等信息的状态栏",
                "After enabling, the status bar will be displayed in the message bubble"));

    column->addWidget(heading(body, L("背景图片透明度", "Background image opacity")));
    const auto bg = SliderOptions::share(1, 0, 1, 100, 0.01, [this](double v) {
        m_page->setValue(QStringLiteral("background_opacity"), v);
        refresh();
    });
    m_background = new EnhancedSlider(bg, body);
    m_background->setObjectName(QStringLiteral("BackgroundOpacitySlider"));
    column->addWidget(m_background);

    column->addWidget(heading(body, L("文字大小", "Font size")));
    const auto fs = SliderOptions::count(16, 12, 24, [this](double v) {
        m_page->setValue(QStringLiteral("font_size"), v);
        refresh();
    });
    m_fontSize = new EnhancedSlider(fs, body);
    m_fontSize->setObjectName(QStringLiteral("FontSizeSlider"));
    column->addWidget(m_fontSize);

    // Both sides get the same set of controls. The side word is at once the hash key, the test for
    // the texts and the start of the setting names. refresh() must loop over the same two words:
    // operator[] on a missing one would insert a null pointer, which is then dereferenced.
    for (const QString &side : {QStringLiteral("user"), QStringLiteral("role")}) {
        const bool user = side == QLatin1String("user");
        column->addWidget(
            heading(body, user ? L("用户消息气泡", "User message bubble") : L("角色消息气泡", "Role message bubble")));
        auto *row = new QHBoxLayout();
        auto *swatch = new QToolButton(body);
        swatch->setObjectName(user ? QStringLiteral("UserBubbleSwatch") : QStringLiteral("RoleBubbleSwatch"));
        swatch->setToolTip(L("选择颜色", "Select color"));
        swatch->setCursor(Qt::PointingHandCursor);
        // side is captured by value, as the loop's reference is gone by the time of a click. The
        // coroutine is started and left to run, since a signal handler cannot await it.
        connect(swatch, &QToolButton::clicked, this, [this, side] { fireAndForget(pickBubbleColour(side)); });
        row->addWidget(swatch);
        auto *opacityColumn = new QVBoxLayout();
        opacityColumn->addWidget(new QLabel(L("透明度", "Opacity"), body));
        // Gives user_bubble_opacity or role_bubble_opacity, the same keys that refresh() puts
        // together.
        const QString opacityKey = side + QStringLiteral("_bubble_opacity");
        const auto op = SliderOptions::real(0.8, 0.1, 1, 90, 0.1, 1, [this, opacityKey](double v) {
            m_page->setValue(opacityKey, v);
            refresh();
        });
        auto *opacity = new EnhancedSlider(op, body);
        opacity->setObjectName(user ? QStringLiteral("UserBubbleOpacitySlider")
                                    : QStringLiteral("RoleBubbleOpacitySlider"));
        opacityColumn->addWidget(opacity);
        row->addLayout(opacityColumn, 1);
        column->addLayout(row);
        m_bubbleSwatch.insert(side, swatch);
        m_bubbleOpacity.insert(side, opacity);

        // Both selectors start with empty options. Their titles, values and callbacks come from
        // refresh() through setOptions(), so before its first run a pick in them would reach
        // nothing.
        auto *colours = new TextStyleColorSelector({}, body);
        colours->setObjectName(user ? QStringLiteral("UserColorSelector") : QStringLiteral("RoleColorSelector"));
        column->addWidget(colours);
        m_colours.insert(side, colours);
        auto *fonts = new TextStyleFontSelector({}, body);
        fonts->setObjectName(user ? QStringLiteral("UserFontSelector") : QStringLiteral("RoleFontSelector"));
        column->addWidget(fonts);
        m_fonts.insert(side, fonts);
    }

    const auto &colors = AppTheme::colors();
    auto *divider = new QFrame(body);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    column->addWidget(heading(body, L("显示设置默认值", "Display settings default")));
    auto *note = new QLabel(L("可以将当前的显示设置保存为默认值，在创建新对话时会自动应用这些设置。",
                              "You can save the current display settings as the default value, and these settings "
                              "will be automatically applied when creating a new conversation."),
                            body);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: %1; font-size: 10pt;").arg(colors.onSurfaceVariant.name()));
    column->addWidget(note);
    auto *defaults = new QVBoxLayout(); // one button a line: side by side they overflow a narrow window
    const QString errorStyle = QStringLiteral("QPushButton { background: %1; color: %2; padding: 8px; }")
                                   .arg(colors.errorContainer.name(), colors.onErrorContainer.name());
    auto *saveDefault = new QPushButton(AppIcons::feather(QStringLiteral("save"), colors.onErrorContainer),
                                        L("设为默认", "Save as default"), body);
    saveDefault->setObjectName(QStringLiteral("SaveDisplayDefault"));
    saveDefault->setStyleSheet(errorStyle);
    saveDefault->setCursor(Qt::PointingHandCursor);
    connect(saveDefault, &QPushButton::clicked, this, [this] { fireAndForget(saveAsDefaultDisplaySettings()); });
    auto *resetDefault = new QPushButton(AppIcons::feather(QStringLiteral("rotate-ccw"), colors.onErrorContainer),
                                         L("重置默认", "Reset to default"), body);
    resetDefault->setObjectName(QStringLiteral("ResetDisplayDefault"));
    resetDefault->setStyleSheet(errorStyle);
    resetDefault->setCursor(Qt::PointingHandCursor);
    connect(resetDefault, &QPushButton::clicked, this, [this] { fireAndForget(resetToDefaultDisplaySettings()); });
    defaults->addWidget(saveDefault, 1);
    defaults->addWidget(resetDefault, 1);
    column->addLayout(defaults);
    column->addStretch(1);
}

// Makes one on/off row and files it under its key, which is how refresh() finds the value for it.
// The key must be unique in the tab: a second insert would replace the first row in the hash, and
// that row would no longer follow the model. The callback stores the new state before it
// refreshes, as refresh() reads the model and would otherwise put the old state back.
ChatSwitchRow *ChatInterfaceTab::addSwitch(QVBoxLayout *column, const QString &name, const char *key,
                                           const QString &title, const QString &subtitle) {
    // An owned copy for the lambda, which outlives this call and so must not lean on the caller's
    // pointer.
    const QString k = QString::fromLatin1(key);
    auto *row = new ChatSwitchRow(
        name,
        [this, k](bool on) {
            m_page->setValue(k, on);
            refresh();
        },
        column->parentWidget());
    row->setTexts(title, subtitle);
    column->addWidget(row);
    m_switches.insert(k, row);
    return row;
}

// Reads a colour stored as a plain integer that holds 32 ARGB bits. The blue 0xFF2196F3 is stored
// as 4280391411, too large for a signed 32-bit int, so the value is read first and then narrowed
// to quint32. fromRgba() keeps the alpha, which the QColor constructor taking a QRgb would ignore.
QColor ChatInterfaceTab::colour(const QString &key) const {
    return QColor::fromRgba(QRgb(quint32(m_page->model().integer(key))));
}

// Stores a colour and, under the key that flagOf() derives, whether it is the user's own choice or
// the default. Both writes come before the single refresh(), so that the colour and its flag are
// shown together.
void ChatInterfaceTab::setColour(const QString &key, const QColor &c, bool custom) {
    // Going through quint32 before widening keeps the number positive: with alpha 0xFF a signed
    // 32-bit step would extend the sign and store a negative one.
    m_page->setValue(key, int64_t(quint32(c.rgba())));
    m_page->setValue(ChatSettingsKeys::flagOf(key), custom);
    refresh();
}

// The same pair of writes for a font, whose value is text instead of a number. The flag must
// follow the value here too, or the selector would show the new font with the old custom state.
void ChatInterfaceTab::setFont(const QString &key, const QString &font, bool custom) {
    m_page->setValue(key, fromQString(font));
    m_page->setValue(ChatSettingsKeys::flagOf(key), custom);
    refresh();
}

// Awaits the colour dialog for one side's bubble and stores the result as a custom colour; an
// empty result changes nothing. side is taken by value, because the coroutine goes on after its
// caller has returned and a reference could dangle.
QCoro::Task<> ChatInterfaceTab::pickBubbleColour(QString side) {
    QPointer<ChatInterfaceTab> self(this);
    const QString key = side + QStringLiteral("_bubble_color");
    // The default given to the dialog depends on the side alone, black for the user and blue for
    // the role, whatever colour is stored now.
    const QColor fallback = QColor::fromRgba(side == QLatin1String("user") ? kBlack : kBlue);
    // Named before the await: a temporary inside a co_await expression is not safe here.
    ColorPickerDialog::ResetFn onReset = [self, key](const QColor &d) {
        // The callback holds its own guarded pointer, as it is handed to the dialog and may run
        // when the tab is gone. Passing false marks the colour as the default again, not as a
        // custom one.
        if (self) self->setColour(key, d, false);
    };
    const auto picked = co_await ColorPickerDialog::pick(this, colour(key), fallback, std::move(onReset),
                                                         L("选择颜色", "Select color"));
    // self is tested first, since the tab may have been deleted while the dialog was open, and
    // setColour() would then work on a dead object.
    if (self && picked) setColour(key, *picked, true);
}

// fromValues() makes the default out of the working copy, the settings store writes it, and a
// toast tells the outcome. The model does not change, so no refresh() follows.
QCoro::Task<> ChatInterfaceTab::saveAsDefaultDisplaySettings() {
    QPointer<ChatInterfaceTab> self(this);
    // A shared reference held by the coroutine itself: the storage stays alive until the write has
    // ended, even if the page is closed meanwhile.
    const std::shared_ptr<StorageService> storage = m_page->storage();
    try {
        // The working values, saved or not: what the tab shows.
        co_await storage->settings().saveDefaultDisplaySettings(ChatDisplayDefaults::fromValues(m_page->model().values()));
    } catch (const std::exception &e) {
        // Shown without testing self, as it touches no member: a failed write is reported even
        // after the tab has gone. The exception text passes through redactSecrets() before it
        // reaches the screen.
        ToastUtils::showError(L("保存默认设置失败: ", "Save default settings failed: ") +
                              redactSecrets(QString::fromUtf8(e.what())));
        co_return;
    }
    if (self) ToastUtils::showInfo(L("显示设置已设为默认值", "Display settings has been set to default"));
}

// Asks first, then clears the stored default, then changes the working copy. The order matters: if
// clearing throws, the coroutine ends before the working values are touched, and the tab goes on
// showing the look it had.
QCoro::Task<> ChatInterfaceTab::resetToDefaultDisplaySettings() {
    QPointer<ChatInterfaceTab> self(this);
    const bool yes = co_await DialogAwait::ask(
        this, QStringLiteral("ResetDisplayDefaultDialog"), L("确认重置", "Confirm Reset"),
        L("确定要重置显示设置为系统默认值吗？这将清除您之前保存的默认设置。",
          "Are you sure you want to reset the display settings to the system default value? This will clear all your "
          "previous default settings."),
        L("取消", "Cancel"), L("确定", "Confirm"));
    // The tab may have gone while the question was open, so m_page may be read only after this
    // test.
    if (!self || !yes) co_return;
    const std::shared_ptr<StorageService> storage = m_page->storage();
    try {
        co_await storage->settings().clearDefaultDisplaySettings();
    } catch (const std::exception &e) {
        ToastUtils::showError(L("重置默认设置失败: ", "Reset to default display settings failed: ") +
                              redactSecrets(QString::fromUtf8(e.what())));
        co_return;
    }
    // The stored default is already cleared at this point; a tab that has gone only skips the
    // change of the working values and the message.
    if (!self) co_return;
    // Working values only: the chat gets them on Save, and nothing is handed back now.
    m_page->model().setWorkingValues(ChatDisplayDefaults::builtIns());
    // The values were replaced in bulk and not through the controls, so the whole page is told to
    // read the model again, not just this tab.
    m_page->refreshTabs();
    ToastUtils::showInfo(L("显示设置已重置为默认值", "Reset to default display settings success"));
}

// Copies the model into the controls and does not write to the model itself. It relies on the
// constructor having created the widgets and filled the hashes. The selectors get a fresh set of
// options, callbacks included, on each run.
void ChatInterfaceTab::refresh() {
    const ChatSettingsModel &model = m_page->model();
    const double ratio = model.real(QStringLiteral("chat_display_ratio"));
    // The slider takes the exact value while its label shows the cut one, so 72.8 stands under the
    // label 72%.
    m_ratio->setValue(ratio, QString::number(qint64(std::trunc(ratio))) + QLatin1Char('%'));
    m_ratioNote->setText(displayRatioNote(ratio));
    // The hash gives its rows in no fixed order, which does not matter, as each row is set by
    // itself from its own key.
    for (auto it = m_switches.cbegin(); it != m_switches.cend(); ++it) it.value()->setChecked(model.flag(it.key()));
    const double bg = model.real(QStringLiteral("background_opacity"));
    m_background->setValue(bg, percentLabel(bg));
    const double fs = model.real(QStringLiteral("font_size"));
    m_fontSize->setValue(fs, QString::number(qint64(std::trunc(fs))));

    for (const QString &side : {QStringLiteral("user"), QStringLiteral("role")}) {
        // The underscore belongs to the prefix: p is user_ or role_, and p with bubble_color gives
        // user_bubble_color.
        const QString p = side + QLatin1Char('_');
        m_bubbleSwatch[side]->setStyleSheet(swatchStyle(colour(p + QStringLiteral("bubble_color"))));
        const double op = model.real(p + QStringLiteral("bubble_opacity"));
        m_bubbleOpacity[side]->setValue(op, percentLabel(op));

        TextStyleColorSelector::Options c;
        c.title = side == QLatin1String("user") ? L("用户消息文字色", "User message text color")
                                                : L("角色消息文字色", "Role message text color");
        // Builds one colour entry with its current value, its default and its callback; for the
        // user side text_color becomes the key user_text_color. The callback holds its own copy of
        // the key, because it is used long after this loop has ended.
        const auto entry = [this, p](const char *what, quint32 fallback) {
            const QString key = p + QLatin1String(what);
            TextStyleColorSelector::Colour out;
            out.value = colour(key);
            out.defaultValue = QColor::fromRgba(fallback);
            out.onChanged = [this, key](const QColor &picked, bool custom) { setColour(key, picked, custom); };
            return out;
        };
        // The defaults are the same for both sides: white for the texts, black for the quote and
        // nickname backgrounds.
        c.normal = entry("text_color", kWhite);
        c.italic = entry("italic_text_color", kWhite);
        c.bold = entry("bold_text_color", kWhite);
        c.blockquote = entry("blockquote_background_color", kBlack);
        c.nickname = entry("nickname_background_color", kBlack);
        // The flag keys put their own prefix before the side, as in
        // use_custom_user_italic_text_color. Italic and bold are the two styles whose flag is
        // passed to the selector.
        c.customItalic = model.flag(QStringLiteral("use_custom_") + p + QStringLiteral("italic_text_color"));
        c.customBold = model.flag(QStringLiteral("use_custom_") + p + QStringLiteral("bold_text_color"));
        m_colours[side]->setOptions(std::move(c));

        TextStyleFontSelector::Options f;
        f.title = side == QLatin1String("user") ? L("用户消息字体", "User message font")
                                                : L("角色消息字体", "Role message font");
        // Joins side and style, so role_ and bold give role_bold_text_font. Unlike the colours, a
        // font entry carries no default value.
        const auto font = [this, p](const char *style) {
            const QString key = p + QLatin1String(style) + QStringLiteral("_text_font");
            TextStyleFontSelector::Font out;
            out.value = m_page->model().text(key);
            out.onChanged = [this, key](const QString &picked, bool custom) { setFont(key, picked, custom); };
            return out;
        };
        f.normal = font("normal");
        f.italic = font("italic");
        f.bold = font("bold");
        f.customItalic = model.flag(QStringLiteral("use_custom_") + p + QStringLiteral("italic_text_font"));
        f.customBold = model.flag(QStringLiteral("use_custom_") + p + QStringLiteral("bold_text_font"));
        m_fonts[side]->setOptions(std::move(f));
    }
}
