/*
 * Loads the two LivePage settings from storage into editable rows and writes them back on Save.
 * loadSettings() runs from the event loop after construction, fills m_apiConfigs,
 * m_selectedApiConfigId and m_envVarItems, then switches the outer stack from the spinner to the
 * tabs. Selecting a configuration changes the member and rebuilds the rows, while the variables
 * live in their line edits until saveSettings() reads them out. Both coroutines hold a QPointer to
 * the page and check it after waiting, because the page can be destroyed in the meantime.
 */
#include "pages/livepage/LivePageSettingsPage.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Preferences.h"
#include "services/livepage_editor/LivePageEnvSettings.h"
#include "services/storage/StorageService.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/layout/FormScreen.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/progress/Spinner.h"
#include "widgets/rows/ClickFrame.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Exception texts pass through redactSecrets() before they reach a toast, because a storage or
// configuration error may quote what it failed on.
QString errorText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

QLabel *muted(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().onSurfaceVariant.name()));
    return label;
}

// Reads a string member of a stored record. A missing key or a value of another type gives an
// empty string instead of an exception, so one odd record does not stop the list from being built.
QString text(const Json &record, const char *key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

} // namespace

LivePageSettingsPage::LivePageSettingsPage(std::function<void()> onSaved, QWidget *parent)
    : QWidget(parent), m_onSaved(std::move(onSaved)) {
    setObjectName(QStringLiteral("LivePageSettingsPage"));
    const auto &colors = AppTheme::colors();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new PageBar(this);
    bar->setTitle(L("设置", "Settings"));
    bar->titleLabel()->setObjectName(QStringLiteral("LivePageSettingsTitle"));
    m_saveSpinner = new Spinner(18, 2, colors.primary, bar);
    m_saveSpinner->setObjectName(QStringLiteral("LivePageSettingsSaving"));
    m_saveSpinner->hide();
    bar->addTrailing(m_saveSpinner, PageBar::Shown::Always);
    m_save = bar->addAction(QStringLiteral("LivePageSettingsSave"), QStringLiteral("save"), L("保存", "Save"),
                            PageBar::Shown::Always);
    connect(m_save, &QToolButton::clicked, this, [this] { fireAndForget(saveSettings()); });
    column->addWidget(bar);

    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("LivePageSettingsTabs"));
    m_tabs->setExpanding(true);
    m_tabs->addTab(L("API配置", "API Configuration"));
    m_tabs->addTab(L("环境变量", "Environment Variables"));
    column->addWidget(m_tabs);

    // Two stacks are nested. The outer one holds the spinner at index 0 and the tab contents at
    // index 1; the inner one holds one page per tab.
    m_body = new QStackedWidget(this);
    auto *loading = new QWidget(m_body);
    loading->setObjectName(QStringLiteral("LivePageSettingsLoading"));
    auto *loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addWidget(new Spinner(32, 3, colors.primary, loading), 0, Qt::AlignCenter);
    m_body->addWidget(loading);
    auto *pages = new QStackedWidget(m_body);
    m_body->addWidget(pages);
    column->addWidget(m_body, 1);
    // Tab index and page index are the same number, so the pages must be added in the order of the
    // tabs: API configuration 0, environment variables 1. Only the inner stack is connected, so
    // changing tabs while loading leaves the spinner in view.
    connect(m_tabs, &QTabBar::currentChanged, pages, &QStackedWidget::setCurrentIndex);

    // The API configuration tab.
    auto *apiPage = new QWidget(pages);
    apiPage->setObjectName(QStringLiteral("LivePageApiTab"));
    FormScreen::Body api = FormScreen::scrollPage(apiPage, 8);
    api.column->addWidget(FormScreen::heading(QString(), api.widget));
    // The heading was just added, so it is the last layout item. Its object name is what
    // retranslate() looks it up by; the text is empty until then.
    api.column->itemAt(api.column->count() - 1)->widget()->setObjectName(QStringLiteral("LivePageApiHeading"));
    api.column->addWidget(muted(QString(), api.widget));
    api.column->itemAt(api.column->count() - 1)->widget()->setObjectName(QStringLiteral("LivePageApiLine"));
    auto *card = new QFrame(api.widget);
    card->setObjectName(QStringLiteral("LivePageApiCard"));
    card->setFrameShape(QFrame::StyledPanel);
    m_apiRows = new QVBoxLayout(card);
    m_apiRows->setContentsMargins(4, 4, 4, 4);
    m_apiRows->setSpacing(2);
    api.column->addWidget(card);
    api.column->addStretch(1);
    // Each radio button has its own row as parent, so Qt's automatic exclusion among siblings
    // would not link them. The group makes them exclusive across rows.
    m_radios = new QButtonGroup(this);
    m_radios->setExclusive(true);
    pages->addWidget(apiPage);

    // The environment variables tab.
    auto *envPage = new QWidget(pages);
    envPage->setObjectName(QStringLiteral("LivePageEnvTab"));
    FormScreen::Body env = FormScreen::scrollPage(envPage, 8);
    env.column->addWidget(FormScreen::heading(QString(), env.widget));
    env.column->itemAt(env.column->count() - 1)->widget()->setObjectName(QStringLiteral("LivePageEnvHeading"));
    auto *envLine = new QLabel(env.widget);
    envLine->setObjectName(QStringLiteral("LivePageEnvLine"));
    envLine->setWordWrap(true);
    // The translated line contains a code tag, which has to be rendered as markup.
    envLine->setTextFormat(Qt::RichText);
    envLine->setStyleSheet(QStringLiteral("color: %1;").arg(colors.onSurfaceVariant.name()));
    env.column->addWidget(envLine);
    m_envEmpty = new QWidget(env.widget);
    m_envEmpty->setObjectName(QStringLiteral("LivePageEnvEmpty"));
    auto *emptyColumn = new QVBoxLayout(m_envEmpty);
    auto *leaf = new QLabel(m_envEmpty);
    leaf->setPixmap(AppIcons::material(QStringLiteral("eco"), colors.onSurfaceVariant, 56).pixmap(56, 56));
    leaf->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(leaf);
    auto *emptyText = muted(QString(), m_envEmpty);
    emptyText->setObjectName(QStringLiteral("LivePageEnvEmptyText"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyText);
    env.column->addWidget(m_envEmpty);
    // This layout holds only the variable rows, so new rows land above the Add button without any
    // index arithmetic.
    m_envRows = new QVBoxLayout;
    m_envRows->setSpacing(6);
    env.column->addLayout(m_envRows);
    auto *add = new QPushButton(AppIcons::feather(QStringLiteral("plus"), colors.primary),
                                L("添加环境变量", "Add Environment Variable"), env.widget);
    add->setObjectName(QStringLiteral("LivePageEnvAdd"));
    connect(add, &QPushButton::clicked, this, &LivePageSettingsPage::addEnvVar);
    env.column->addWidget(add);
    env.column->addStretch(1);
    pages->addWidget(envPage);

    updateEnvEmpty();
    // Comes after both tabs are built, because it finds their labels by object name and silently
    // skips a name that does not exist yet.
    retranslate();
    // The spinner shows for at least one turn of the event loop.
    QMetaObject::invokeMethod(
        this, [this] { fireAndForget(loadSettings()); }, Qt::QueuedConnection);
}

void LivePageSettingsPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// Most labels are looked up by object name instead of being kept as members, so renaming one in
// the constructor without changing it here leaves its text unset. Rows added later take their
// tooltip from appendEnvRow().
void LivePageSettingsPage::retranslate() {
    auto set = [this](const char *name, const QString &text) {
        if (auto *label = findChild<QLabel *>(QLatin1String(name))) label->setText(text);
    };
    if (auto *bar = findChild<PageBar *>()) bar->setTitle(L("设置", "Settings"));
    m_save->setToolTip(L("保存", "Save"));
    m_tabs->setTabText(0, L("API配置", "API Configuration"));
    m_tabs->setTabText(1, L("环境变量", "Environment Variables"));
    set("LivePageApiHeading", L("LivePage 生成 API 配置", "LivePage Generation API Config"));
    set("LivePageApiLine",
        L("选择用于 AI 生成 LivePage 内容的 API 配置", "Select the API configuration used for AI LivePage generation"));
    set("LivePageEnvHeading", L("全局环境变量", "Global Environment Variables"));
    set("LivePageEnvLine", L("这些环境变量将在所有 LivePage 中可用，通过 <code>window.kovra.env</code> 访问",
                             "These variables will be available to all LivePages via <code>window.kovra.env</code>"));
    set("LivePageEnvEmptyText", L("还没有环境变量", "No environment variables yet"));
    if (auto *add = findChild<QPushButton *>(QStringLiteral("LivePageEnvAdd")))
        add->setText(L("添加环境变量", "Add Environment Variable"));
    for (auto *remove : findChildren<QToolButton *>(QStringLiteral("LivePageEnvRemove")))
        remove->setToolTip(L("删除", "Delete"));
}

// Collects everything into locals first and touches the members only once the waits are over. A
// failure shows a toast, but the page still leaves the loading state and emits loaded(), with the
// members as they were before the failing step.
QCoro::Task<> LivePageSettingsPage::loadSettings() {
    QPointer<LivePageSettingsPage> self(this);
    m_isLoading = true;
    m_body->setCurrentIndex(0);
    try {
        StorageService storage(Preferences::instance());
        Json configs = co_await storage.apiConfigs().getApiConfigs();
        std::optional<QString> selected = storage.livePages().getLivePageApiConfigId();
        // Without a stored choice the active API configuration is preselected. This changes only
        // the page; it is stored when the user saves.
        if (!selected) {
            const Json active = co_await storage.apiConfigs().getActiveApiConfig();
            if (active.is_object() && active.contains("id")) selected = text(active, "id");
        }
        Json variables = storage.livePages().getLivePageEnvVariables();
        // The last wait is above, so from here to the end of the block the members can be written
        // without another check.
        if (!self) co_return;
        // Anything but an array becomes an empty list, which keeps the loop in
        // rebuildApiConfigTab() to real entries.
        m_apiConfigs = configs.is_array() ? std::move(configs) : Json::array();
        m_selectedApiConfigId = selected;
        rebuildEnvVarItems(variables);
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("加载配置失败: ", "Load configuration failed: ") + errorText(e));
    }
    if (!self) co_return;
    m_isLoading = false;
    rebuildApiConfigTab();
    m_body->setCurrentIndex(1);
    emit loaded();
}

// Recreates the rows from m_apiConfigs and m_selectedApiConfigId, so the highlight and the radio
// state always come from the same comparison.
void LivePageSettingsPage::rebuildApiConfigTab() {
    // takeAt() hands over the layout item but not its widget, so both are released separately. The
    // widget must use deleteLater(): select() gets here from a click handler of one of these very
    // rows, which is still running.
    while (QLayoutItem *item = m_apiRows->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    // The old radio buttons live on until the event loop deletes them, so they are taken out of
    // the exclusive group before new ones join.
    for (QAbstractButton *b : m_radios->buttons()) m_radios->removeButton(b);
    const auto &colors = AppTheme::colors();
    for (const Json &config : m_apiConfigs) {
        if (!config.is_object()) continue;
        const QString id = text(config, "id");
        // The id is captured by value because the configuration list may be replaced while the row
        // exists. The row gets its parent when it is added to the layout.
        auto *row = new ClickFrame([this, id] { select(id); });
        row->setObjectName(QStringLiteral("LivePageApiRow"));
        row->setProperty("configId", id);
        row->setCursor(Qt::PointingHandCursor);
        const bool selected = m_selectedApiConfigId && *m_selectedApiConfigId == id;
        row->setProperty("selected", selected);
        row->setStyleSheet(selected ? QStringLiteral("#LivePageApiRow { background: %1; border-radius: 6px; }")
                                          .arg(colors.primaryContainer.name())
                                    : QString());
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(8, 6, 8, 6);
        auto *radio = new QRadioButton(row);
        radio->setObjectName(QStringLiteral("LivePageApiRadio"));
        radio->setChecked(selected);
        m_radios->addButton(radio);
        // clicked() is emitted for user clicks and not by setChecked(), so building a checked row
        // does not call select() again.
        connect(radio, &QRadioButton::clicked, this, [this, id] { select(id); });
        line->addWidget(radio);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        // The substitute name covers a missing or non-string name; an empty string is shown as it
        // is.
        const QString name = config.contains("name") && config["name"].is_string() ? text(config, "name")
                                                                                   : QStringLiteral("Unknown");
        auto *title = new QLabel(name, row);
        title->setObjectName(QStringLiteral("LivePageApiName"));
        // Names come from stored data, so characters that look like markup are shown literally.
        title->setTextFormat(Qt::PlainText);
        texts->addWidget(title);
        auto *subtitle = new QLabel(text(config, "apiSpec") + QStringLiteral(" - ") + text(config, "chatModel"), row);
        subtitle->setObjectName(QStringLiteral("LivePageApiSubtitle"));
        subtitle->setTextFormat(Qt::PlainText);
        subtitle->setStyleSheet(QStringLiteral("font-size: 9pt; color: %1;").arg(colors.onSurfaceVariant.name()));
        texts->addWidget(subtitle);
        line->addLayout(texts, 1);
        m_apiRows->addWidget(row);
    }
}

void LivePageSettingsPage::select(const QString &id) {
    m_selectedApiConfigId = id;
    rebuildApiConfigTab();
}

// Replaces all rows with the members of a JSON object; any other JSON type leaves the list empty.
// A value that is not a string appears as an empty field.
void LivePageSettingsPage::rebuildEnvVarItems(const Json &variables) {
    for (const EnvVarItem &item : std::as_const(m_envVarItems)) item.row->deleteLater();
    m_envVarItems.clear();
    if (variables.is_object())
        for (const auto &item : variables.items())
            appendEnvRow(toQString(item.key()),
                         item.value().is_string() ? toQString(item.value().get<std::string>()) : QString());
    updateEnvEmpty();
}

// Creates one row and records its widgets in m_envVarItems, in the same order as in the layout.
// Callers follow up with updateEnvEmpty(), so filling many rows updates the placeholder once.
void LivePageSettingsPage::appendEnvRow(const QString &key, const QString &value) {
    auto *row = new QFrame;
    row->setObjectName(QStringLiteral("LivePageEnvRow"));
    row->setFrameShape(QFrame::StyledPanel);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(8, 6, 4, 6);
    auto *keyField = new QLineEdit(key, row);
    keyField->setObjectName(QStringLiteral("LivePageEnvKey"));
    keyField->setPlaceholderText(QStringLiteral("Key"));
    keyField->setToolTip(QStringLiteral("Key"));
    auto *valueField = new QLineEdit(value, row);
    valueField->setObjectName(QStringLiteral("LivePageEnvValue"));
    valueField->setPlaceholderText(QStringLiteral("Value"));
    valueField->setToolTip(QStringLiteral("Value"));
    line->addWidget(keyField, 2);
    line->addWidget(valueField, 3);
    auto *remove = AppIcons::toolButton(row, QStringLiteral("LivePageEnvRemove"), QStringLiteral("x"),
                                        AppTheme::colors().onSurfaceVariant, L("删除", "Delete"));
    // The handler remembers the row, not its index, because indexes shift: after row 0 of three is
    // removed, the former row 2 is at index 1. A row occurs once in the list, so at most one entry
    // matches.
    connect(remove, &QToolButton::clicked, this, [this, row] {
        for (int i = 0; i < m_envVarItems.size(); ++i)
            if (m_envVarItems[i].row == row) removeEnvVar(i);
    });
    line->addWidget(remove);
    m_envRows->addWidget(row);
    m_envVarItems.append(EnvVarItem{row, keyField, valueField});
}

void LivePageSettingsPage::addEnvVar() {
    appendEnvRow({}, {});
    updateEnvEmpty();
    // appendEnvRow() has just appended the new entry, so last() is valid and is the row the user
    // asked for.
    m_envVarItems.last().key->setFocus();
}

// An index outside the list is ignored: with two rows, only 0 and 1 do anything. The row is hidden
// at once and deleted later, since the call usually comes from its own remove button.
void LivePageSettingsPage::removeEnvVar(int index) {
    if (index < 0 || index >= m_envVarItems.size()) return;
    QWidget *row = m_envVarItems.takeAt(index).row;
    row->hide();
    row->deleteLater();
    updateEnvEmpty();
}

void LivePageSettingsPage::updateEnvEmpty() { m_envEmpty->setVisible(m_envVarItems.isEmpty()); }

// Button and spinner swap places, so exactly one of them is meant to show in the bar.
void LivePageSettingsPage::updateSaveButton() {
    m_save->setEnabled(!m_isSaving);
    m_save->setVisible(!m_isSaving);
    m_saveSpinner->setVisible(m_isSaving);
}

// Does nothing while a save is running. The flag is checked and set before the first wait, so a
// second click cannot start an overlapping save.
QCoro::Task<> LivePageSettingsPage::saveSettings() {
    QPointer<LivePageSettingsPage> self(this);
    if (m_isSaving) co_return;
    if (!m_selectedApiConfigId) {
        ToastUtils::showWarning(L("请先选择一个 API 配置", "Please select an API configuration first"));
        co_return;
    }
    m_isSaving = true;
    updateSaveButton();
    QList<std::pair<QString, QString>> rows;
    // The fields are copied before the first wait, so edits made during the save do not change
    // what is written.
    for (const EnvVarItem &item : std::as_const(m_envVarItems)) rows.append({item.key->text(), item.value->text()});
    try {
        StorageService storage(Preferences::instance());
        co_await storage.livePages().setLivePageApiConfigId(*m_selectedApiConfigId);
        // Stored variables that cannot be read are kept aside before they are overwritten.
        LivePageEnvSettings::keepAsideUnreadable(Preferences::instance());
        co_await storage.livePages().saveLivePageEnvVariables(LivePageEnvSettings::variablesOf(rows));
    } catch (const std::exception &e) {
        if (!self) co_return;
        // Only the failure path brings the button back, so the user can try again with the rows
        // intact. After a success the flag stays set while the screen closes.
        m_isSaving = false;
        updateSaveButton();
        ToastUtils::showError(L("保存失败: ", "Save failed: ") + errorText(e));
        co_return;
    }
    if (!self) co_return;
    ToastUtils::showInfo(L("设置已保存", "Settings saved"));
    // The callback is optional, and calling an empty std::function would throw. It runs before the
    // screen is closed.
    if (m_onSaved) m_onSaved();
    ScreenHost::close(this);
}
