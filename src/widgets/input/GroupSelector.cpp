/*
 * Turns one Options value into a row of checkable chips with an optional menu after them, throwing
 * the old content away and building it anew on each change. A click on another chip moves no
 * highlight by itself: it reports the group through onGroupSelected, and the highlight moves once
 * the owner passes the new selectedGroup to setOptions(). The built-in menu sends its choices
 * through triggerMenuEntry() to the callbacks in the same options.
 */
#include "widgets/input/GroupSelector.h"

#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QScrollArea>
#include <QToolButton>
#include <algorithm>

GroupSelector::GroupSelector(Options options, QWidget *parent) : QWidget(parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("GroupSelector"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void GroupSelector::setOptions(Options options) {
    // Must run before the move below, which overwrites the old pointer. Passing the same button
    // again keeps it; another one, or nullptr, gives the old one up.
    if (m_options.menuButton && m_options.menuButton != options.menuButton) m_options.menuButton->deleteLater();
    m_options = std::move(options);
    rebuild();
}

QString GroupSelector::allLabel() { return L("全部", "All"); }

// The label is moved to the front only if the groups hold it, never added. With "All" as the
// label, {b, All, B, a, b} gives {All, B, a, b}.
QStringList GroupSelector::orderedGroups(const QStringList &groups, const QString &first) {
    QStringList unique;
    for (const QString &g : groups)
        if (!unique.contains(g)) unique << g;
    const QString all = first.isEmpty() ? allLabel() : first;
    QStringList rest;
    bool hasAll = false;
    for (const QString &g : unique) {
        if (g == all) hasAll = true;
        else rest << g;
    }
    // Plain code-unit comparison: upper case before lower case.
    std::sort(rest.begin(), rest.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    if (hasAll) rest.prepend(all);
    return rest;
}

// An entry exists only while its callback is set, so options without any of the four give an empty
// list, and rebuild() then makes no menu button.
QList<QPair<QString, QString>> GroupSelector::menuEntries() const {
    QList<QPair<QString, QString>> entries;
    if (m_options.onEnableAll) entries.append({QStringLiteral("enable"), L("启用全部", "Enable All")});
    if (m_options.onDisableAll) entries.append({QStringLiteral("disable"), L("禁用全部", "Disable All")});
    if (m_options.onExport) entries.append({QStringLiteral("export"), L("导出", "Export")});
    if (m_options.onImport) entries.append({QStringLiteral("import"), L("导入", "Import")});
    return entries;
}

void GroupSelector::triggerMenuEntry(const QString &value) {
    // A copy, so the function being run stays alive if it calls setOptions(), which replaces
    // m_options. It stays empty for an unknown value or an unset callback, and nothing runs.
    std::function<void()> callback;
    if (value == QLatin1String("enable")) callback = m_options.onEnableAll;
    else if (value == QLatin1String("disable")) callback = m_options.onDisableAll;
    else if (value == QLatin1String("export")) callback = m_options.onExport;
    else if (value == QLatin1String("import")) callback = m_options.onImport;
    if (callback) callback();
}

void GroupSelector::rebuild() {
    if (m_content) {
        // The caller's button sits inside the old content and would be deleted with it, so it
        // moves out first and can be placed again below.
        if (m_options.menuButton && m_options.menuButton->parentWidget() == m_content)
            m_options.menuButton->setParent(this);
        // Later: the rebuild may run inside a chip's or the menu's own signal.
        m_content->hide();
        // The old content lives on until the event loop deletes it; taken out of the row now, it
        // shares no space with its successor.
        m_row->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = nullptr;
    m_chips.clear();
    m_more = nullptr;
    QStringList unique;
    for (const QString &g : m_options.groups)
        if (!unique.contains(g)) unique << g;
    // A single group offers no choice, so the bar needs two different ones: {All, All} counts as
    // one and shows nothing, {All, x} shows two chips.
    m_showing = unique.size() > 1;
    if (!m_showing) {
        if (m_options.menuButton) m_options.menuButton->hide();
        // Collapses the bar without touching its own visibility; a later rebuild with enough
        // groups sets a real height again at its end.
        setFixedHeight(0);
        return;
    }
    m_content = new QWidget(this);
    auto *row = new QHBoxLayout(m_content);
    row->setContentsMargins(m_options.insets);
    row->setSpacing(8);
    auto *scroll = new QScrollArea(m_content);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *chipsWidget = new QWidget(scroll);
    auto *chipsRow = new QHBoxLayout(chipsWidget);
    chipsRow->setContentsMargins(0, 0, 0, 0);
    chipsRow->setSpacing(8);
    // The colours are fixed into the style sheet and the icons here, so a changed theme reaches
    // them only through another rebuild.
    const auto &colors = AppTheme::colors();
    const QString style = QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 8px; padding: 4px 12px; }"
                                         "QToolButton:checked { background: %2; color: %3; border-color: %2; }")
                              .arg(colors.outline.name(), colors.secondaryContainer.name(),
                                   colors.onSecondaryContainer.name());
    for (const QString &group : orderedGroups(unique, m_options.allLabel)) {
        auto *chip = new QToolButton(chipsWidget);
        chip->setObjectName(QStringLiteral("GroupChip"));
        chip->setText(group);
        chip->setCheckable(true);
        chip->setChecked(group == m_options.selectedGroup);
        chip->setStyleSheet(style);
        chip->setCursor(Qt::PointingHandCursor);
        connect(chip, &QToolButton::clicked, this, [this, chip, group] {
            // The selected chip cannot be deselected from here.
            if (group == m_options.selectedGroup) {
                chip->setChecked(true);
                return;
            }
            // Qt has already toggled the chip by the time clicked arrives. Undoing that leaves the
            // old selection as the one highlighted until the owner confirms the new one. It comes
            // before the callback, which may rebuild the bar and discard this chip.
            chip->setChecked(false);
            if (m_options.onGroupSelected) m_options.onGroupSelected(group);
        });
        chipsRow->addWidget(chip);
        m_chips << chip;
    }
    chipsRow->addStretch(1);
    scroll->setWidget(chipsWidget);
    // Measured after the chips are in, since the hint depends on them.
    scroll->setFixedHeight(chipsWidget->sizeHint().height() + 12);
    row->addWidget(scroll, 1);

    // The caller's control wins: the menu callbacks then get no button, and m_more stays nullptr.
    if (m_options.menuButton) {
        m_options.menuButton->setParent(m_content);
        // Changing a widget's parent hides it, and the collapsed state hides it too, so it has to
        // be shown explicitly.
        m_options.menuButton->show();
        row->addWidget(m_options.menuButton);
    } else if (const auto entries = menuEntries(); !entries.isEmpty()) {
        m_more = new QToolButton(m_content);
        m_more->setObjectName(QStringLiteral("GroupMenuButton"));
        m_more->setIcon(AppIcons::material(QStringLiteral("more_vert"), colors.onSurface));
        m_more->setAutoRaise(true);
        m_more->setPopupMode(QToolButton::InstantPopup);
        auto *menu = new QMenu(m_more);
        static const QHash<QString, QString> icons{{QStringLiteral("enable"), QStringLiteral("check_circle")},
                                                   {QStringLiteral("disable"), QStringLiteral("cancel")},
                                                   {QStringLiteral("export"), QStringLiteral("download")},
                                                   {QStringLiteral("import"), QStringLiteral("upload")}};
        for (const auto &[value, text] : entries) {
            QAction *action = menu->addAction(AppIcons::material(icons.value(value), colors.onSurface, 18), text);
            action->setData(value);
            // The value is copied into the handler because `entries` is gone once rebuild()
            // returns.
            connect(action, &QAction::triggered, this, [this, key = value] { triggerMenuEntry(key); });
        }
        m_more->setMenu(menu);
        row->addWidget(m_more);
    }
    m_row->addWidget(m_content);
    setFixedHeight(m_content->sizeHint().height());
}
