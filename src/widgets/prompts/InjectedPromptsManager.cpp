/*
 * Keeps a set of enabled prompt ids and draws the prompts that can be switched by hand, filtered
 * by group. The constructor shows the empty state and starts an asynchronous load, which fills the
 * prompt list and the group index and then redraws. Clicks on chips, switches and cards change the
 * selected group, the enabled ids or the expanded ids, and each change ends in a full rebuild of
 * chips and tiles. Since that rebuild discards the clicked widgets, their handlers queue the
 * change instead of making it directly. Only changes to the enabled ids reach the host's callback.
 */
#include "widgets/prompts/InjectedPromptsManager.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Preferences.h"
#include "services/prompts/InjectedPromptActions.h"
#include "services/storage/StorageService.h"
#include "utils/chat_settings/ChatSettingsKeys.h"
#include "utils/prompts/InjectedPrompt.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/rows/ClickFrame.h"
#include "widgets/rows/RowColumn.h"
#include "widgets/theme/AppTheme.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QString allWord() { return L("全部", "All"); }

// Makes a rounded badge whose background is the text colour at alpha 26 of 255, about 10 %. The
// label has no parent yet; it gets the card as its parent once the nested layouts are attached to
// the card's column. Plain text format keeps markup in a group or role name from being rendered.
QLabel *tag(const QString &text, const QColor &colour, const QString &name) {
    auto *label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    QColor back = colour;
    back.setAlphaF(0.1f);
    label->setStyleSheet(QStringLiteral("font-size: 9pt; color: %1; background: rgba(%2,%3,%4,26); "
                                        "border-radius: 4px; padding: 2px 8px;")
                             .arg(colour.name())
                             .arg(back.red())
                             .arg(back.green())
                             .arg(back.blue()));
    return label;
}
} // namespace

InjectedPromptsManager::InjectedPromptsManager(QSet<QString> enabledIds, OnChanged onChanged, QWidget *parent)
    : QWidget(parent), m_enabledIds(std::move(enabledIds)), m_onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("InjectedPromptsManager"));
    m_allLabel = allWord();
    // The translated "All" word doubles as the first group's name and as its key in m_groupIds, so
    // the selection, list and index must all hold the same text.
    m_selectedGroup = m_allLabel;
    m_groups = {m_allLabel};
    m_groupIds.insert(m_allLabel, {});

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("IpmEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    outer->addWidget(m_empty, 1);

    m_groupBar = new QWidget(this);
    m_groupBar->setObjectName(QStringLiteral("IpmGroupBar"));
    auto *bar = new QHBoxLayout(m_groupBar);
    bar->setContentsMargins(8, 8, 8, 16);
    auto *chipScroll = new QScrollArea(m_groupBar);
    chipScroll->setWidgetResizable(true);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setFixedHeight(40);
    m_chipHost = new QWidget(chipScroll);
    new QHBoxLayout(m_chipHost);
    chipScroll->setWidget(m_chipHost);
    bar->addWidget(chipScroll, 1);
    m_menuButton = new QToolButton(m_groupBar);
    m_menuButton->setObjectName(QStringLiteral("IpmMenu"));
    m_menuButton->setIcon(AppIcons::feather(QStringLiteral("more-vertical"), AppTheme::colors().onSurface));
    m_menuButton->setAutoRaise(true);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_menuButton);
    menu->addAction(QStringLiteral("enable"), this, [this] { switchWholeGroup(true); });
    menu->addAction(QStringLiteral("disable"), this, [this] { switchWholeGroup(false); });
    m_menuButton->setMenu(menu);
    bar->addWidget(m_menuButton);
    outer->addWidget(m_groupBar);

    m_scroll = RowColumn::make(this, m_list, {8, 0, 8, 8}, -1, RowColumn::Bar::NoHorizontal);
    // The trailing stretch keeps the tiles at the top; rebuild() inserts them in front of it.
    m_list->addStretch(1);
    outer->addWidget(m_scroll, 1);

    // Draws the empty state first, because the load below may finish only after the constructor
    // has returned.
    rebuild();
    fireAndForget(initData());
}

// Going from list to set drops the order and any repeated ids.
QSet<QString> InjectedPromptsManager::enabledIdsOf(const Json &chatRecord) {
    const QStringList ids = ChatSettingsKeys::enabledPromptIds(chatRecord);
    return QSet<QString>(ids.begin(), ids.end());
}

// Reads the prompts once and builds the list and group index in locals. The members are replaced
// together after the only suspension point, so no redraw can see a new list with an old index.
QCoro::Task<> InjectedPromptsManager::initData() {
    QPointer<InjectedPromptsManager> self(this);
    Json prompts = Json::array();
    try {
        StorageService storage(Preferences::instance());
        prompts = co_await InjectedPromptActions::load(storage);
    } catch (const std::exception &e) {
        // A failed read is only logged. The method goes on with the empty array, so m_loaded still
        // becomes true, loaded() is emitted and the empty text stays visible.
        qWarning().noquote() << "InjectedPromptsManager - prompts not read:" << e.what();
    }
    // The page may have been closed while the read was suspended; past this point members are
    // touched.
    if (!self) co_return;
    Json kept = Json::array();
    QStringList groups{m_allLabel};
    QHash<QString, QSet<QString>> map;
    map.insert(m_allLabel, {});
    for (const Json &p : prompts) {
        // Entries that aren't objects, or have another status, are left out of both the list and
        // the index, so the group switches can't reach them.
        if (!p.is_object() || str(p, "enableStatus") != QLatin1String("manual")) continue;
        kept.push_back(p);
        const QString id = InjectedPrompt::id(p);
        map[m_allLabel].insert(id);
        const QString group = InjectedPrompt::group(p);
        // A prompt without a group is reachable only under "All". For example, a in group G and b
        // without one give All = {a, b} and G = {a}.
        if (group.isEmpty()) continue;
        // Groups appear in the order in which the stored list first mentions them, after "All".
        if (!groups.contains(group)) groups << group;
        map[group].insert(id);
    }
    m_prompts = std::move(kept);
    m_groups = std::move(groups);
    m_groupIds = std::move(map);
    m_loaded = true;
    rebuild();
    emit loaded();
}

// Returns the shown prompts in stored order, as the set of ids serves only as a filter. A group
// name missing from the index yields an empty set and so an empty list.
Json InjectedPromptsManager::currentGroupPrompts() const {
    if (m_selectedGroup == m_allLabel) return m_prompts;
    Json out = Json::array();
    const QSet<QString> ids = m_groupIds.value(m_selectedGroup);
    for (const Json &p : m_prompts)
        if (ids.contains(InjectedPrompt::id(p))) out.push_back(p);
    return out;
}

// Changes only what is shown; the enabled ids stay as they are and the host is not called.
void InjectedPromptsManager::switchGroup(const QString &name) {
    if (name == m_selectedGroup) return;
    m_selectedGroup = name;
    rebuild();
}

// Adds or removes the selected group's ids as a set operation, leaving the others alone. With {a,
// x} enabled and a group {a, b}, enabling gives {a, b, x} and disabling gives {x}. The callback
// runs once for the whole group, even if nothing changed.
void InjectedPromptsManager::switchWholeGroup(bool enable) {
    const QSet<QString> ids = m_groupIds.value(m_selectedGroup);
    if (enable) m_enabledIds.unite(ids);
    else m_enabledIds.subtract(ids);
    rebuild();
    if (m_onChanged) m_onChanged(m_enabledIds);
}

// The widget is redrawn before the host is told, so the host's callback finds the tiles already
// matching the set it receives.
void InjectedPromptsManager::setPromptEnabled(const QString &id, bool enabled) {
    if (enabled) m_enabledIds.insert(id);
    else m_enabledIds.remove(id);
    rebuild();
    if (m_onChanged) m_onChanged(m_enabledIds);
}

// Expansion is remembered by id rather than in the tile, because every rebuild replaces the tiles.
// It is view state and is not reported.
void InjectedPromptsManager::toggleExpanded(const QString &id) {
    if (m_expanded.contains(id)) m_expanded.remove(id);
    else m_expanded.insert(id);
    rebuild();
}

// The "All" text is used as a key, so a language change has to rename it everywhere before
// redrawing. From "全部" to "All", the id set moves to the new key, the first group name is
// replaced, and a selection of the old word follows. Otherwise the selected name would match no
// group.
void InjectedPromptsManager::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        const QString all = allWord();
        if (all != m_allLabel) {
            const QSet<QString> allIds = m_groupIds.take(m_allLabel);
            m_groupIds.insert(all, allIds);
            if (!m_groups.isEmpty()) m_groups[0] = all;
            if (m_selectedGroup == m_allLabel) m_selectedGroup = all;
            m_allLabel = all;
        }
        rebuild();
    }
    QWidget::changeEvent(event);
}

// Redraws everything from the members, so callers update their state first. It also sets the
// translated texts again, which is how a language change takes effect.
void InjectedPromptsManager::rebuild() {
    m_empty->setText(L("没有可用的手动启用提示词", "No available manual prompts"));
    const bool empty = m_prompts.empty();
    m_empty->setVisible(empty);
    // With "All" as the only group there is nothing to filter, so the bar is hidden together with
    // its enable and disable menu.
    m_groupBar->setVisible(!empty && m_groups.size() > 1);
    m_scroll->setVisible(!empty);

    auto *chips = static_cast<QHBoxLayout *>(m_chipHost->layout());
    // takeAt() hands over the layout item but not its widget, so both need releasing. Detaching
    // the chip removes it from view at once, while deleteLater() leaves its destruction to the
    // event loop. The old stretch is an item without a widget and goes the same way.
    while (QLayoutItem *item = chips->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    chips->setSpacing(8);
    for (const QString &g : std::as_const(m_groups)) {
        auto *chip = new QToolButton(m_chipHost);
        chip->setObjectName(QStringLiteral("IpmGroupChip"));
        chip->setText(g);
        chip->setCheckable(true);
        chip->setChecked(g == m_selectedGroup);
        chip->setCursor(Qt::PointingHandCursor);
        // Queued so that the chip's click handling finishes before switchGroup() rebuilds the bar
        // and discards that chip. The name is captured by value because the chip will not outlive
        // the call.
        connect(chip, &QToolButton::clicked, this, [this, g] {
            QMetaObject::invokeMethod(
                this, [this, g] { switchGroup(g); }, Qt::QueuedConnection);
        });
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    const QList<QAction *> entries = m_menuButton->menu()->actions();
    // The constructor gives the two actions placeholder texts; the order there, enable then
    // disable, decides which label belongs to which.
    if (entries.size() == 2) {
        entries[0]->setText(L("全部启用", "Enable all"));
        entries[1]->setText(L("全部停用", "Disable all"));
    }

    // Only the recorded tiles are removed, so the stretch at the end of the list survives each
    // rebuild.
    for (QWidget *w : std::as_const(m_tiles)) {
        m_list->removeWidget(w);
        w->setParent(nullptr);
        w->deleteLater();
    }
    m_tiles.clear();
    // Inserting at 0, 1, 2 and so on keeps the prompt order and leaves the stretch last.
    int at = 0;
    for (const Json &p : currentGroupPrompts()) {
        QWidget *tile = buildPromptTile(p);
        m_list->insertWidget(at++, tile);
        m_tiles << tile;
    }
}

// Builds one card from the prompt and the current state of its id. Nothing in the card is updated
// later: a changed switch or expansion shows up because a new card is built.
QWidget *InjectedPromptsManager::buildPromptTile(const Json &prompt) {
    const auto &colors = AppTheme::colors();
    const QString id = InjectedPrompt::id(prompt);
    const bool expanded = m_expanded.contains(id);
    // The heading falls back from "name" to "title" to a placeholder, so a card always has one.
    QString title = str(prompt, "name");
    if (title.isEmpty()) title = str(prompt, "title");
    if (title.isEmpty()) title = L("未命名提示词", "Unnamed Prompt");
    const QString role = InjectedPrompt::role(prompt);
    const QString position = InjectedPrompt::position(prompt);
    const QString group = InjectedPrompt::group(prompt);

    // A click anywhere on the card that reaches the frame folds or unfolds it. The call is queued
    // because the rebuild it causes discards this card.
    auto *card = new ClickFrame([this, id] {
        QMetaObject::invokeMethod(
            this, [this, id] { toggleExpanded(id); }, Qt::QueuedConnection);
    });
    card->setObjectName(QStringLiteral("IpmTile"));
    card->setProperty("promptId", id);
    card->setFrameShape(QFrame::StyledPanel);
    card->setCursor(Qt::PointingHandCursor);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    auto *line = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    auto *name = new QLabel(title, card);
    name->setObjectName(QStringLiteral("IpmTitle"));
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(QStringLiteral("font-size: 12pt; font-weight: bold;"));
    texts->addWidget(name);
    auto *tags = new QHBoxLayout;
    tags->setSpacing(8);
    tags->addWidget(tag(role, colors.primary, QStringLiteral("IpmRoleTag")));
    tags->addWidget(tag(position, colors.secondary, QStringLiteral("IpmPositionTag")));
    // Depth is shown only for the chat_history position. The badge takes the secondary colour if
    // the theme has no valid tertiary one.
    if (position == QLatin1String("chat_history"))
        tags->addWidget(tag(L("深度: ", "Depth: ") + QString::number(InjectedPrompt::depth(prompt)),
                            colors.tertiary.isValid() ? colors.tertiary : colors.secondary,
                            QStringLiteral("IpmDepthTag")));
    if (!group.isEmpty()) tags->addWidget(tag(group, colors.primary, QStringLiteral("IpmGroupTag")));
    tags->addStretch(1);
    texts->addSpacing(8);
    texts->addLayout(tags);
    line->addLayout(texts, 1);
    auto *toggle = new QCheckBox(card);
    toggle->setObjectName(QStringLiteral("IpmSwitch"));
    toggle->setChecked(m_enabledIds.contains(id));
    toggle->setToolTip(L("启用", "Enable"));
    // clicked is emitted for user actions only, so setting the initial state can't be mistaken for
    // a change. The new state travels with the queued call, as the checkbox itself will be gone
    // after the rebuild.
    connect(toggle, &QCheckBox::clicked, this, [this, id](bool on) {
        QMetaObject::invokeMethod(
            this, [this, id, on] { setPromptEnabled(id, on); }, Qt::QueuedConnection);
    });
    line->addWidget(toggle);
    line->addSpacing(4);
    auto *arrow = new QLabel(card);
    arrow->setPixmap(AppIcons::feather(expanded ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"),
                                       QColor(Qt::gray), 20)
                         .pixmap(20, 20));
    line->addWidget(arrow);
    column->addLayout(line);
    // The prompt text is built only for expanded cards, and as plain text so that tags inside a
    // prompt stay readable.
    if (expanded) {
        column->addSpacing(12);
        auto *divider = new QFrame(card);
        divider->setFrameShape(QFrame::HLine);
        column->addWidget(divider);
        column->addSpacing(12);
        auto *content = new QLabel(InjectedPrompt::content(prompt), card);
        content->setObjectName(QStringLiteral("IpmContent"));
        content->setTextFormat(Qt::PlainText);
        content->setWordWrap(true);
        content->setStyleSheet(QStringLiteral("font-size: 11pt; background: #303030; border-radius: 8px; padding: 10px;"));
        column->addWidget(content);
    }
    return card;
}
