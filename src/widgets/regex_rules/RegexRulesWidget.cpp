/*
 * Shows the regex rules as a list of rows with a group filter and a main switch, and turns each
 * user action into a new list for the owner. m_options.scripts holds the list on display; editing,
 * deleting and switching pass a changed list to the callbacks and leave the stored one alone. The
 * owner is expected to return the accepted list through setScripts, which recomputes the groups
 * and rebuilds the rows. Each row keeps a copy of its rule and looks up its index only when used,
 * because positions can shift. Import and export are delegated to m_importExport.
 */
#include "widgets/regex_rules/RegexRulesWidget.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "utils/prompts/RegexRuleEditing.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/GroupSelector.h"
#include "widgets/regex_rules/RegexRuleDialog.h"
#include "widgets/regex_rules/RegexRuleImportExport.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// The helper receives this widget twice, as the parent for its dialogs and as the source of the
// rules. A confirmed import returns through handOver, the same way out that edits take.
RegexRulesWidget::RegexRulesWidget(Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)),
      m_importExport(std::make_unique<RegexRuleImportExport>(
          *this, *this, [this](const QList<RegexScript> &scripts) { handOver(scripts); })) {
    setObjectName(QStringLiteral("RegexRulesWidget"));
    const auto &colors = AppTheme::colors();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout();
    auto *icon = new QLabel(this);
    icon->setPixmap(AppIcons::material(QStringLiteral("find_replace"), colors.primary, 22).pixmap(22, 22));
    header->addWidget(icon);
    auto *title = new QLabel(L("正则处理设置", "Regex Processing Settings"), this);
    title->setObjectName(QStringLiteral("RegexRulesTitle"));
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14pt;"));
    header->addWidget(title, 1);
    m_switch = new QCheckBox(this);
    m_switch->setObjectName(QStringLiteral("RegexEnabledSwitch"));
    m_switch->setChecked(m_options.regexEnabled);
    // Connected after setChecked, so the starting value is not reported as a change. The handler
    // only tells the owner; the body is shown or hidden when setRegexEnabled is called.
    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) {
        if (m_options.onRegexEnabledChanged) m_options.onRegexEnabledChanged(on);
    });
    header->addWidget(m_switch);
    column->addLayout(header);
    auto *explain = new QLabel(L("启用后可以对消息内容进行正则表达式处理，支持在发送到API前或保存到数据库前进行文本替换",
                                 "When enabled, message content can be processed with regular expressions, supporting "
                                 "text replacement before sending to API or saving to database"),
                               this);
    explain->setWordWrap(true);
    explain->setStyleSheet(QStringLiteral("color: %1; font-size: 10pt;").arg(colors.onSurfaceVariant.name()));
    column->addWidget(explain);

    m_body = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    // Created with empty options; rebuildList supplies the groups, the selection and the
    // callbacks.
    m_groupBar = new GroupSelector({}, m_body);
    m_bodyLayout->addWidget(m_groupBar);
    auto *listHeader = new QHBoxLayout();
    listHeader->addWidget(new QLabel(L("正则规则列表", "Regex Rules List"), m_body), 1);
    auto *add = new QToolButton(m_body);
    add->setObjectName(QStringLiteral("AddRuleButton"));
    add->setText(L("添加规则", "Add Rule"));
    add->setIcon(AppIcons::material(QStringLiteral("add"), colors.onPrimaryContainer, 18));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A click opens the menu at once, as the button has no action of its own.
    add->setPopupMode(QToolButton::InstantPopup);
    add->setStyleSheet(QStringLiteral("QToolButton { background: %1; color: %2; border-radius: 8px; padding: 4px 10px; }")
                           .arg(colors.primaryContainer.name(), colors.onPrimaryContainer.name()));
    auto *addMenu = new QMenu(add);
    QAction *create = addMenu->addAction(AppIcons::material(QStringLiteral("add"), colors.onSurface, 18),
                                         L("创建规则", "Create Rule"));
    create->setObjectName(QStringLiteral("CreateRuleAction"));
    connect(create, &QAction::triggered, this, &RegexRulesWidget::addRegexScript);
    QAction *import = addMenu->addAction(AppIcons::material(QStringLiteral("download"), colors.onSurface, 18),
                                         L("导入", "Import"));
    import->setObjectName(QStringLiteral("ImportRulesAction"));
    // A slot cannot wait for a coroutine, so the task is started and left to finish by itself.
    connect(import, &QAction::triggered, this, [this] { fireAndForget(showImportDialog()); });
    add->setMenu(addMenu);
    listHeader->addWidget(add);
    m_bodyLayout->addLayout(listHeader);
    m_listHost = new QWidget(m_body);
    m_listLayout = new QVBoxLayout(m_listHost);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->addWidget(m_listHost);
    column->addWidget(m_body);
    // Comes last because it rebuilds the list, which uses the body, the group bar and the list
    // layout created above.
    updateGroups();
}

// Replaces the displayed list and refreshes all that depends on it. This is how a change handed to
// the owner becomes visible.
void RegexRulesWidget::setScripts(const QList<RegexScript> &scripts) {
    m_options.scripts = scripts;
    updateGroups();
}

// Sets the state from the owner's side, in contrast to the switch handler, which reports the
// user's wish.
void RegexRulesWidget::setRegexEnabled(bool enabled) {
    m_options.regexEnabled = enabled;
    {
        // Without the blocker setChecked would emit toggled and send the owner's own value back as
        // a user change.
        const QSignalBlocker block(m_switch);
        m_switch->setChecked(enabled);
    }
    rebuildList();
}

void RegexRulesWidget::updateGroups() {
    const QString all = GroupSelector::allLabel();
    m_groups = RegexRuleEditing::groups(m_options.scripts, all);
    // The first run selects the "all" entry. Later runs keep the selection as long as the group
    // exists: if "chat" is selected and its last rule is deleted, the view falls back to all rules
    // instead of staying on a vanished group.
    if (!m_groupsComputed || !m_groups.contains(m_selectedGroup)) m_selectedGroup = all;
    m_groupsComputed = true;
    rebuildList();
}

// The name is not checked against m_groups here; updateGroups does that when the next list
// arrives.
void RegexRulesWidget::selectGroup(const QString &group) {
    m_selectedGroup = group;
    rebuildList();
}

// The "all" label is passed along so that the filter can tell the whole list from a real group.
// Export reads its rules from here too, so it writes what the selected group shows.
QList<RegexScript> RegexRulesWidget::filteredScripts() const {
    return RegexRuleEditing::filtered(m_options.scripts, m_selectedGroup, GroupSelector::allLabel());
}

// Brings the view in line with m_options, m_groups and m_selectedGroup by discarding the rows and
// building new ones. It can be called at any time after construction and keeps no state of the old
// rows.
void RegexRulesWidget::rebuildList() {
    m_body->setVisible(m_options.regexEnabled);
    GroupSelector::Options bar;
    bar.groups = m_groups;
    bar.selectedGroup = m_selectedGroup;
    // selectGroup leads back to this method, which replaces the options of the very bar that is
    // calling. The zero timer lets the bar finish its callback first, and the timer is dropped if
    // this widget is destroyed before it fires.
    bar.onGroupSelected = [this](const QString &g) { QTimer::singleShot(0, this, [this, g] { selectGroup(g); }); };
    bar.onEnableAll = [this] { enableAll(true); };
    bar.onDisableAll = [this] { enableAll(false); };
    bar.onExport = [this] { fireAndForget(exportCurrentGroup()); };
    bar.onImport = [this] { fireAndForget(importRegexRules()); };
    m_groupBar->setOptions(bar);

    // deleteLater instead of delete, since a rebuild may be set off by a signal of one of these
    // rows.
    for (QWidget *row : std::as_const(m_rows)) row->deleteLater();
    m_rows.clear();
    // takeAt gives up ownership of the layout item, so it is deleted here. This loop also removes
    // the "empty" label, which is not in m_rows; for a row the second deleteLater has no further
    // effect.
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    // While the feature is off no rows are built; setRegexEnabled rebuilds them when it is turned
    // on.
    if (!m_options.regexEnabled) return;
    const QList<RegexScript> shown = filteredScripts();
    // The text tells an empty list, where adding a rule is suggested, from a group without rules.
    if (shown.isEmpty()) {
        auto *empty = new QLabel(
            m_selectedGroup == GroupSelector::allLabel()
                ? L("暂无正则规则，点击\"添加规则\"创建", "No regex rules yet, click Add Rule to create")
                : L("当前分组没有正则规则", "Current group has no regex rules"),
            m_listHost);
        empty->setObjectName(QStringLiteral("RegexRulesEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        empty->setMinimumHeight(60);
        empty->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; padding: 12px;")
                                 .arg(AppTheme::colors().surfaceContainerHigh.name()));
        m_listLayout->addWidget(empty);
        return;
    }
    for (const RegexScript &rule : shown) {
        QWidget *row = buildRow(rule);
        m_listLayout->addWidget(row);
        m_rows << row;
    }
}

// Builds the card for one rule. The handlers capture the rule by value, because the reference
// points into a list that may be replaced while the card is still shown, and they search the
// current list for it when they run.
QWidget *RegexRulesWidget::buildRow(const RegexScript &rule) {
    const auto &colors = AppTheme::colors();
    auto *card = new QFrame(m_listHost);
    card->setObjectName(QStringLiteral("RegexRuleRow"));
    card->setStyleSheet(
        QStringLiteral("#RegexRuleRow { border: 1px solid %1; border-radius: 8px; }").arg(colors.outlineVariant.name()));
    card->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in the card's coordinates and is converted to screen coordinates for
    // the menu.
    connect(card, &QWidget::customContextMenuRequested, this,
            [this, card, rule](const QPoint &pos) { showRowMenu(rule, card->mapToGlobal(pos)); });
    auto *v = new QVBoxLayout(card);
    v->setContentsMargins(10, 6, 6, 6);
    auto *first = new QHBoxLayout();
    auto *name = new QLabel(rule.scriptName, card);
    name->setObjectName(QStringLiteral("RegexRuleRowName"));
    // Names and patterns are shown as typed; with automatic detection a text such as "<b>" could
    // be rendered as markup.
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(QStringLiteral("font-weight: bold;"));
    first->addWidget(name, 1);
    auto chip = [card](const QString &objectName, const QString &text, const QColor &bg, const QColor &fg) {
        auto *c = new QToolButton(card);
        c->setObjectName(objectName);
        c->setText(text);
        c->setStyleSheet(QStringLiteral("QToolButton { background: %1; color: %2; border-radius: 6px; padding: 1px 6px;"
                                        " font-size: 9pt; border: none; }")
                             .arg(bg.name(), fg.name()));
        return c;
    };
    const bool all = m_selectedGroup == GroupSelector::allLabel();
    // Within a single group the chip would repeat the same name on every row, so it appears only
    // in the view of all rules.
    if (all && rule.group && !rule.group->isEmpty()) {
        auto *g = chip(QStringLiteral("RegexRuleGroupChip"), *rule.group, colors.tertiary, colors.onTertiary);
        const QString group = *rule.group;
        // Selecting the group removes the row that holds this chip, so the switch waits until the
        // click has been handled.
        connect(g, &QToolButton::clicked, this,
                [this, group] { QTimer::singleShot(0, this, [this, group] { selectGroup(group); }); });
        first->addWidget(g);
    }
    // An empty text means there is no depth to show, and the chip is left out.
    if (const QString depth = RegexRuleEditing::depthChip(rule); !depth.isEmpty())
        first->addWidget(
            chip(QStringLiteral("RegexRuleDepthChip"), depth, colors.surfaceContainerHighest, colors.onSurface));
    const bool api = rule.placement == RegexPlacement(RegexPlacement::beforeToApi);
    first->addWidget(chip(QStringLiteral("RegexRulePlacementChip"), RegexRuleEditing::placementName(rule.placement),
                          api ? colors.primaryContainer : colors.secondaryContainer,
                          api ? colors.onPrimaryContainer : colors.onSecondaryContainer));
    auto *enabled = new QCheckBox(card);
    enabled->setObjectName(QStringLiteral("RegexRuleRowEnabled"));
    enabled->setChecked(rule.enabled);
    // The index is looked up at once, while the change itself waits for the event loop, because
    // the owner's answer may rebuild the list and remove this check box. setScriptEnabled ignores
    // an index outside the list.
    connect(enabled, &QCheckBox::toggled, this, [this, rule](bool on) {
        const int index = RegexRuleEditing::indexOf(m_options.scripts, rule);
        QTimer::singleShot(0, this, [this, index, on] { setScriptEnabled(index, on); });
    });
    first->addWidget(enabled);
    auto *edit = new QToolButton(card);
    edit->setObjectName(QStringLiteral("RegexRuleRowEdit"));
    edit->setIcon(AppIcons::material(QStringLiteral("edit"), colors.primary, 18));
    edit->setToolTip(L("编辑", "Edit"));
    edit->setAutoRaise(true);
    // A rule no longer in the list gives no usable index, and editRegexScript then does nothing.
    connect(edit, &QToolButton::clicked, this,
            [this, rule] { editRegexScript(RegexRuleEditing::indexOf(m_options.scripts, rule)); });
    first->addWidget(edit);
    auto *remove = new QToolButton(card);
    remove->setObjectName(QStringLiteral("RegexRuleRowDelete"));
    remove->setIcon(AppIcons::material(QStringLiteral("delete"), colors.error, 18));
    remove->setToolTip(L("删除", "Delete"));
    remove->setAutoRaise(true);
    connect(remove, &QToolButton::clicked, this,
            [this, rule] { fireAndForget(confirmDelete(RegexRuleEditing::indexOf(m_options.scripts, rule))); });
    first->addWidget(remove);
    v->addLayout(first);
    auto line = [card, v](const QString &objectName, const QString &text) {
        auto *l = new QLabel(text, card);
        l->setObjectName(objectName);
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);
        l->setStyleSheet(QStringLiteral("font-size: 10pt;"));
        v->addWidget(l);
    };
    line(QStringLiteral("RegexRuleRowFind"), L("查找", "Find") + QStringLiteral(": ") + rule.findRegex);
    // A rule with an empty replacement, which deletes what it finds, gets no second line.
    if (!rule.replaceString.isEmpty())
        line(QStringLiteral("RegexRuleRowReplace"), L("替换", "Replace") + QStringLiteral(": ") + rule.replaceString);
    return card;
}

void RegexRulesWidget::showRowMenu(const RegexScript &rule, const QPoint &globalPos) {
    QMenu menu(this);
    QAction *edit = menu.addAction(L("编辑", "Edit"));
    QAction *remove = menu.addAction(L("删除", "Delete"));
    // exec blocks until the menu closes and returns null if it was dismissed, in which case
    // neither branch below applies.
    QAction *chosen = menu.exec(globalPos);
    // Looked up after the menu has closed, so the index fits the list as it is then.
    const int index = RegexRuleEditing::indexOf(m_options.scripts, rule);
    if (chosen == edit) editRegexScript(index);
    else if (chosen == remove) fireAndForget(confirmDelete(index));
}

void RegexRulesWidget::contextMenuEvent(QContextMenuEvent *event) { QWidget::contextMenuEvent(event); }

// Defined here, where RegexRuleImportExport is a complete type, as deleting it through a
// std::unique_ptr requires.
RegexRulesWidget::~RegexRulesWidget() = default;

// This and the following methods only forward: the coroutine that runs belongs to the helper, and
// the caller receives its task directly.
QCoro::Task<> RegexRulesWidget::exportCurrentGroup() { return m_importExport->exportCurrentGroup(); }

QCoro::Task<> RegexRulesWidget::showImportDialog() { return m_importExport->chooseImportSource(true); }

QCoro::Task<> RegexRulesWidget::importRegexRules() { return m_importExport->chooseImportSource(false); }

QCoro::Task<> RegexRulesWidget::importFromFile() { return m_importExport->importFromFile(); }

QCoro::Task<> RegexRulesWidget::importFromClipboard() { return m_importExport->importFromClipboard(); }

// The text is moved into the helper's by-value parameter, so it lives on in that coroutine after
// this function has returned.
QCoro::Task<> RegexRulesWidget::processImportData(QString text) {
    return m_importExport->processImportData(std::move(text));
}

// The common way out for a changed list. The list goes to the owner before the save request, so
// that the save covers the new state; either callback may be unset. m_options.scripts is not
// altered here.
void RegexRulesWidget::handOver(const QList<RegexScript> &scripts) {
    if (m_options.onScriptsChanged) m_options.onScriptsChanged(scripts);
    if (m_options.onAutoSave) m_options.onAutoSave();
}

// A null rule with index -1 stands for a new rule.
void RegexRulesWidget::addRegexScript() { showRuleDialog(nullptr, -1); }

void RegexRulesWidget::editRegexScript(int index) {
    if (index < 0 || index >= m_options.scripts.size()) return;
    // A copy, so that the dialog does not start from a reference into the list.
    const RegexScript rule = m_options.scripts[index];
    showRuleDialog(&rule, index);
}

void RegexRulesWidget::showRuleDialog(const RegexScript *rule, int index) {
    // While a rule dialog is open, further requests to add or edit are ignored.
    if (m_dialog) return;
    auto *dialog = new RegexRuleDialog(rule, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    QPointer<RegexRulesWidget> self(this);
    // The dialog belongs to the window and not to this widget, so it can outlive it; the QPointer
    // turns such a late save into a no-op. The list is read when the user saves, not when the
    // dialog opens.
    dialog->onSaved = [self, index](const RegexScript &saved) {
        if (!self) return;
        self->handOver(RegexRuleEditing::applySave(self->m_options.scripts, saved, index));
    };
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

// Asks before deleting. The rule is copied up front, as its name is needed for the question and
// the rule itself for finding it again afterwards.
QCoro::Task<> RegexRulesWidget::confirmDelete(int index) {
    if (index < 0 || index >= m_options.scripts.size()) co_return;
    const RegexScript rule = m_options.scripts[index];
    QPointer<RegexRulesWidget> self(this);
    const bool yes = co_await DialogAwait::ask(
        window(), QStringLiteral("RegexDeleteConfirm"), L("确认删除", "Confirm Delete"),
        L(QStringLiteral("确定要删除 %1 吗？").arg(rule.scriptName),
          QStringLiteral("Are you sure you want to delete %1?").arg(rule.scriptName)),
        L("取消", "Cancel"), L("删除", "Delete"));
    // The widget is checked first, since it may be gone by the time the answer comes.
    if (!self || !yes) co_return;
    // The list may have changed while the question was open.
    self->deleteRegexScript(RegexRuleEditing::indexOf(self->m_options.scripts, rule));
}

void RegexRulesWidget::deleteRegexScript(int index) {
    // Also covers a rule that disappeared while confirmDelete was waiting: nothing is deleted and
    // no message appears.
    if (index < 0 || index >= m_options.scripts.size()) return;
    const QList<RegexScript> next = RegexRuleEditing::removeAt(m_options.scripts, index);
    // Keeps the order of handOver, the list before the save request, with the message in between.
    if (m_options.onScriptsChanged) m_options.onScriptsChanged(next);
    ToastUtils::showInfo(L("正则规则已删除", "Regex rule deleted"));
    if (m_options.onAutoSave) m_options.onAutoSave();
}

// Switches one rule and hands the changed list over; the row's check box has already changed on
// screen by then.
void RegexRulesWidget::setScriptEnabled(int index, bool enabled) {
    if (index < 0 || index >= m_options.scripts.size()) return;
    handOver(RegexRuleEditing::setEnabledAt(m_options.scripts, index, enabled));
}

// Acts on the selected group only, or on every rule when the "all" entry is selected, which the
// passed label identifies. With "chat" selected, rules of other groups keep their state.
void RegexRulesWidget::enableAll(bool enabled) {
    handOver(RegexRuleEditing::setEnabledInGroup(m_options.scripts, m_selectedGroup, GroupSelector::allLabel(), enabled));
}
