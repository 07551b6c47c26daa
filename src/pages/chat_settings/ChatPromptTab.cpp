/*
 * Edits the chat's system prompt and shows its injectable prompts as cards that can be grouped,
 * switched on and expanded. All state, including the current group and which cards are open, lives
 * in the page's model: a click changes the model, and rebuildPrompts() then throws the cards away
 * and builds them again from it. Such rebuilds are mostly queued with a zero timer, so the clicked
 * widget finishes handling its event before it is replaced. The constructor fills in no values, so
 * refresh() has to be called before the tab shows the chat.
 */
#include "pages/chat_settings/ChatPromptTab.h"

#include "l10n/L.h"
#include "pages/chat_settings/ChatSettingsHost.h"
#include "pages/chat_settings/ChatSwitchRow.h"
#include "utils/chat_settings/ChatSettingsKeys.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/layout/FlowLayout.h"
#include "widgets/layout/FormScreen.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/theme/MonospaceFont.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// Builds the fixed parts once: the prompt field, the time switch, the list of time variables and
// an empty injection card. Only the group chips and the prompt cards inside that last frame are
// replaced later.
ChatPromptTab::ChatPromptTab(ChatSettingsHost *page, QWidget *parent) : QWidget(parent), m_page(page) {
    setObjectName(QStringLiteral("PromptTab"));
    const auto &colors = AppTheme::colors();
    const FormScreen::Body scrolled = FormScreen::scrollPage(this, 12);
    QWidget *body = scrolled.widget;
    QVBoxLayout *column = scrolled.column;

    TextareaWithFullScreen::Options o;
    o.labelText = L("对话提示词（可选）", "System prompt (optional)");
    o.hintText = L("在本对话中生效的系统提示词", "System prompt that takes effect in this conversation");
    o.maxLines = 3;
    // Typing goes straight into the model and not through setValue(), so it causes no refresh of
    // the tab.
    o.onChanged = [this](const QString &text) { m_page->model().setSystemPrompt(text); };
    m_systemPrompt = new TextareaWithFullScreen(o, body);
    m_systemPrompt->setObjectName(QStringLiteral("SystemPromptField"));
    column->addWidget(m_systemPrompt);

    m_timePrompt = new ChatSwitchRow(
        QStringLiteral("EnableTimePrompt"),
        [this](bool on) { m_page->setValue(QStringLiteral("enable_time_prompt"), on); }, body);
    m_timePrompt->setTexts(L("启用时间提示词", "Enable time prompt"),
                           L("启用后会额外添加一个独立的时间上下文",
                             "After enabling, an additional independent time context will be added"));
    column->addWidget(m_timePrompt);

    auto *info = new QFrame(body);
    info->setObjectName(QStringLiteral("TimeVariableBox"));
    info->setStyleSheet(
        QStringLiteral("#TimeVariableBox { background: %1; border-radius: 8px; }").arg(colors.surfaceContainerHigh.name()));
    auto *infoColumn = new QVBoxLayout(info);
    auto *heading = new QLabel(L("时间变量说明", "Time variable description"), info);
    heading->setStyleSheet(QStringLiteral("font-weight: bold;"));
    infoColumn->addWidget(heading);
    auto *explain = new QLabel(L("以下时间变量在所有提示词中都可以使用（不管是否开启时间提示词）：",
                                 "The following time variables can be used in all prompts (regardless of whether "
                                 "time prompt is enabled):"),
                               info);
    explain->setWordWrap(true);
    infoColumn->addWidget(explain);
    auto *chipHost = new QWidget(info);
    auto *chips = new FlowLayout(chipHost, 8, 8);
    // The placeholders are shown exactly as they must be typed, so they stay untranslated; only
    // the labels beside them go through L().
    const std::pair<const char *, QString> variables[] = {
        {"{{year}}", L("年份", "Year")}, {"{{month}}", L("月份", "Month")},   {"{{day}}", L("日期", "Day")},
        {"{{hour}}", L("小时", "Hour")}, {"{{minute}}", L("分钟", "Minute")}, {"{{second}}", L("秒", "Second")}};
    for (const auto &[variable, label] : variables) {
        auto *chip = new QLabel(chipHost);
        chip->setObjectName(QStringLiteral("TimeVariableChip"));
        chip->setTextFormat(Qt::RichText);
        // The chip is rich text, so the font family and the label are escaped before they enter
        // the markup. Passing all three values to one arg() call replaces the markers in a single
        // pass, so a percent sign inside a value is not taken for a marker.
        chip->setText(
            QStringLiteral("<b style=\"font-family: '%1'\">%2</b> %3")
                .arg(MonospaceFont::family().toHtmlEscaped(), QString::fromLatin1(variable), label.toHtmlEscaped()));
        chip->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 6px; padding: 2px 6px; }")
                                .arg(colors.outlineVariant.name()));
        chips->addWidget(chip);
    }
    infoColumn->addWidget(chipHost);
    column->addWidget(info);

    m_injection = new QFrame(body);
    m_injection->setObjectName(QStringLiteral("PromptInjectionCard"));
    m_injection->setStyleSheet(QStringLiteral("#PromptInjectionCard { border: 1px solid %1; border-radius: 12px; }")
                                   .arg(colors.outlineVariant.name()));
    auto *injectionColumn = new QVBoxLayout(m_injection);
    auto *injectionTitle = new QLabel(L("提示词注入", "Prompt injection"), m_injection);
    injectionTitle->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14pt;"));
    injectionColumn->addWidget(injectionTitle);
    m_groupRow = new QScrollArea(m_injection);
    m_groupRow->setObjectName(QStringLiteral("PromptGroups"));
    m_groupRow->setWidgetResizable(true);
    m_groupRow->setFrameShape(QFrame::NoFrame);
    // The chips form one line of fixed height that scrolls sideways when the groups do not fit,
    // instead of widening the tab.
    m_groupRow->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_groupRow->setFixedHeight(44);
    auto *groupHost = new QWidget(m_groupRow);
    m_groupChips = new QHBoxLayout(groupHost);
    m_groupChips->setContentsMargins(0, 2, 0, 2);
    m_groupRow->setWidget(groupHost);
    injectionColumn->addWidget(m_groupRow);
    m_cards = new QVBoxLayout();
    injectionColumn->addLayout(m_cards);
    column->addWidget(m_injection);
    column->addStretch(1);
    // Stays hidden until rebuildPrompts() finds at least one prompt, so a chat without prompts
    // shows no empty frame.
    m_injection->hide();
}

void ChatPromptTab::refresh() {
    const ChatSettingsModel &model = m_page->model();
    // The field is written only when its text differs. The usual case after typing is that both
    // agree, and then a refresh does not disturb the user's editing.
    if (m_systemPrompt->text() != model.systemPrompt()) m_systemPrompt->setText(model.systemPrompt());
    m_timePrompt->setChecked(model.flag(QStringLiteral("enable_time_prompt")));
    rebuildPrompts();
}

// Replaces all cards with those of the current group. The old ones are removed before the early
// return, so none remain when the last prompt is gone. Visibility depends on all prompts and not
// on the filtered ones: an empty group still shows the frame with a short message, and the user
// can switch to another group.
void ChatPromptTab::rebuildPrompts() {
    ChatSettingsModel &model = m_page->model();
    const bool any = !model.manualPrompts().empty();
    m_injection->setVisible(any);
    while (QLayoutItem *item = m_cards->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Taking an item out of a layout does not remove its widget from the screen, and
            // deleteLater() acts only when control returns to the event loop. Without hide() the
            // old card would stay visible over the new ones until then. The layout item does not
            // own the widget, so it is deleted separately.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (!any) return;
    rebuildGroups();
    const std::vector<Json> shown = model.filteredPrompts();
    if (shown.empty()) {
        auto *none = new QLabel(L("当前分组没有提示词", "No prompts in group"), m_injection);
        none->setObjectName(QStringLiteral("NoPromptsInGroup"));
        none->setAlignment(Qt::AlignCenter);
        m_cards->addWidget(none);
        return;
    }
    for (const Json &prompt : shown) m_cards->addWidget(buildCard(prompt));
}

// Replaces the group chips and the menu behind them. It also runs alone, without the cards, when
// only the checked state of a chip has to be restored. The trailing stretch has no widget, so for
// it only the layout item is deleted.
void ChatPromptTab::rebuildGroups() {
    ChatSettingsModel &model = m_page->model();
    while (QLayoutItem *item = m_groupChips->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const QStringList groups = model.promptGroups();
    // With one group or none there is nothing to choose, so the row is hidden and left empty; from
    // two groups on, each gets a chip.
    m_groupRow->setVisible(groups.size() > 1);
    if (groups.size() <= 1) return;
    const auto &colors = AppTheme::colors();
    for (const QString &group : groups) {
        auto *chip = new QToolButton(m_groupRow->widget());
        chip->setObjectName(QStringLiteral("PromptGroupChip"));
        chip->setText(group);
        chip->setCheckable(true);
        chip->setChecked(group == model.currentGroup());
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(
            QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 8px; padding: 4px 10px; }"
                           "QToolButton:checked { background: %2; color: %3; }")
                .arg(colors.outline.name(), colors.secondaryContainer.name(), colors.onSecondaryContainer.name()));
        connect(chip, &QToolButton::clicked, this, [this, group] {
            // A checkable button unchecks itself when clicked again, which would leave the current
            // group without a mark. Building the chips anew from the model restores it. This can
            // run directly inside the click because the old chip is only scheduled for deletion.
            if (group == m_page->model().currentGroup()) {
                rebuildGroups();
                return;
            }
            m_page->model().switchPromptGroup(group);
            QTimer::singleShot(0, this, [this] { rebuildPrompts(); });
        });
        m_groupChips->addWidget(chip);
    }
    auto *more = new QToolButton(m_groupRow->widget());
    more->setObjectName(QStringLiteral("PromptGroupMenu"));
    more->setIcon(AppIcons::feather(QStringLiteral("more-vertical"), colors.onSurface, 18));
    more->setToolTip(L("更多", "More"));
    more->setAutoRaise(true);
    more->setPopupMode(QToolButton::InstantPopup);
    // Owned by the button, so the menu and its actions disappear with it at the next rebuild.
    auto *menu = new QMenu(more);
    menu->setObjectName(QStringLiteral("PromptGroupMenuPopup"));
    QAction *enable = menu->addAction(L("全部启用", "Enable all"));
    enable->setObjectName(QStringLiteral("EnableAllPrompts"));
    QAction *disable = menu->addAction(L("全部停用", "Disable all"));
    disable->setObjectName(QStringLiteral("DisableAllPrompts"));
    connect(enable, &QAction::triggered, this, [this] {
        // The model changes the prompts in bulk; the rebuild afterwards is what makes the switches
        // on the visible cards show it. It is queued because it also deletes the menu whose action
        // is being handled.
        m_page->model().toggleGroupPrompts(true);
        QTimer::singleShot(0, this, [this] { rebuildPrompts(); });
    });
    connect(disable, &QAction::triggered, this, [this] {
        m_page->model().toggleGroupPrompts(false);
        QTimer::singleShot(0, this, [this] { rebuildPrompts(); });
    });
    more->setMenu(menu);
    m_groupChips->addWidget(more);
    m_groupChips->addStretch(1);
}

// Builds one card from a prompt and the model's state for its id, and returns it for the caller to
// place. The handlers capture the id and not the prompt, since the caller's list of prompts is
// gone by the time of a click.
QWidget *ChatPromptTab::buildCard(const Json &prompt) {
    const auto &colors = AppTheme::colors();
    const QString id = ChatSettingsKeys::idOf(prompt);
    const bool expanded = m_page->model().isExpanded(id);
    auto *card = new QFrame(m_injection);
    card->setObjectName(QStringLiteral("PromptCard"));
    // Lets eventFilter() find out which prompt a clicked card stands for.
    card->setProperty("promptId", id);
    card->setCursor(Qt::PointingHandCursor);
    card->setStyleSheet(
        QStringLiteral("#PromptCard { background: %1; border-radius: 8px; }").arg(colors.surfaceContainer.name()));
    card->installEventFilter(this);
    auto *column = new QVBoxLayout(card);
    auto *top = new QHBoxLayout();
    auto *texts = new QVBoxLayout();
    auto *title = new QLabel(ChatSettingsModel::promptTitle(prompt), card);
    title->setObjectName(QStringLiteral("PromptTitle"));
    // Title, tags and content are free text. QLabel would otherwise guess the format and could
    // render something that looks like HTML, so plain text is requested for each.
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    title->setWordWrap(true);
    texts->addWidget(title);
    // The tags break into lines rather than widen the card past a narrow window.
    auto *tagBox = new QWidget(card);
    auto *tags = new FlowLayout(tagBox, 6, 4);
    tags->setContentsMargins(0, 0, 0, 0);
    for (const QString &tag : ChatSettingsModel::promptTags(prompt)) {
        auto *t = new QLabel(tag, card);
        t->setObjectName(QStringLiteral("PromptTag"));
        t->setTextFormat(Qt::PlainText);
        t->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 4px; padding: 1px 6px; "
                                        "font-size: 10pt; }")
                             .arg(colors.secondaryContainer.name()));
        tags->addWidget(t);
    }
    texts->addWidget(tagBox);
    top->addLayout(texts, 1);
    auto *toggle = new QCheckBox(card);
    toggle->setObjectName(QStringLiteral("PromptSwitch"));
    toggle->setChecked(m_page->model().isPromptEnabled(id));
    // Connected after setChecked(), so setting the initial state does not write back to the model.
    // No rebuild follows a toggle, because the checkbox already shows the new state.
    connect(toggle, &QCheckBox::toggled, this, [this, id](bool on) { m_page->model().setPromptEnabled(id, on); });
    top->addWidget(toggle);
    auto *arrow = new QToolButton(card);
    arrow->setObjectName(QStringLiteral("PromptExpand"));
    arrow->setAutoRaise(true);
    arrow->setIcon(AppIcons::feather(expanded ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"),
                                     colors.onSurface, 18));
    connect(arrow, &QToolButton::clicked, this, [this, id] {
        m_page->model().toggleExpanded(id);
        QTimer::singleShot(0, this, [this] { rebuildPrompts(); });
    });
    top->addWidget(arrow);
    column->addLayout(top);
    // The content label exists only on an open card; expanding or collapsing therefore needs the
    // rebuild and is not a matter of showing a hidden widget.
    if (expanded) {
        auto *line = new QFrame(card);
        line->setFrameShape(QFrame::HLine);
        column->addWidget(line);
        auto *content = new QLabel(str(prompt, "content"), card);
        content->setObjectName(QStringLiteral("PromptContent"));
        content->setTextFormat(Qt::PlainText);
        content->setWordWrap(true);
        content->setTextInteractionFlags(Qt::TextSelectableByMouse);
        content->setStyleSheet(QStringLiteral("QLabel { background: %1; padding: 8px; border-radius: 4px; }")
                                   .arg(colors.surfaceContainerHighest.name()));
        column->addWidget(content);
    }
    return card;
}

// Makes the whole card act like its arrow: a left click toggles it. Clicks on the switch or the
// arrow are handled by those buttons themselves. Other mouse buttons and other events go on to the
// default handling.
bool ChatPromptTab::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonRelease && watched->objectName() == QLatin1String("PromptCard")) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_page->model().toggleExpanded(watched->property("promptId").toString());
            // The card is still receiving this event, so its replacement waits for the next pass
            // of the event loop. With the tab as context object, the queued call is dropped if the
            // tab is destroyed first.
            QTimer::singleShot(0, this, [this] { rebuildPrompts(); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
