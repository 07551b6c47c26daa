/*
 * Hosts three tabs behind a loading step and offers the first tab's save in the page bar. The
 * constructor builds the widgets, then starts load(), which reads the stored settings, hands them
 * to the account and service tabs and switches from the spinner to the content, or to an error
 * text if a read fails. updateSaveAction() ties the bar's Save to the visible page, the chosen tab
 * and the account tab's busy state. registerFeature() makes the page reachable by route and from
 * the settings list.
 */
#include "pages/cloud/CloudServiceSettingsPage.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/cloud/CloudAccountTab.h"
#include "pages/cloud/CloudServiceTab.h"
#include "pages/cloud/E2eeTestTab.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/storage/StorageService.h"
#include "services/sync/E2eeKeySetup.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/SettingsEntries.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace {
// Shared by the route registration and the settings entry, so the two cannot drift apart.
const QString kRoute = QStringLiteral("/creator/cloud");
} // namespace

// The order matters: retranslate() needs the widgets, and load() comes last because it writes into
// them when the reads finish.
CloudServiceSettingsPage::CloudServiceSettingsPage(QWidget *parent)
    : QWidget(parent), m_storage(std::make_shared<StorageService>(Preferences::instance())) {
    setObjectName(QStringLiteral("CloudServiceSettingsPage"));
    buildUi();
    retranslate();
    fireAndForget(load());
}

CloudServiceSettingsPage::~CloudServiceSettingsPage() = default;

// Must run before anything pushes the route. The title is a function so that it is looked up in
// the current language each time it is called, and the opener does nothing if the tab has no
// navigator.
void CloudServiceSettingsPage::registerFeature() {
    AppNavigator::registerRoute(kRoute, [](const Json &) { return new CloudServiceSettingsPage(); });
    SettingsEntries::add({SettingsEntries::CloudService,
                          [] { return L("云服务", "Cloud Service"); },
                          [](QWidget *tab) {
                              if (AppNavigator *nav = AppNavigator::of(tab)) nav->pushNamed(kRoute);
                          },
                          {},
                          {}});
}

// The order of the addWidget() calls on m_body is relied on elsewhere: 0 is the spinner, 1 the
// tabs, 2 the load error. load() and updateSaveAction() use these numbers directly.
void CloudServiceSettingsPage::buildUi() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new PageBar(this);
    m_bar->titleLabel()->setObjectName(QStringLiteral("CloudServiceTitle"));
    m_saveAction = m_bar->addTextAction(QStringLiteral("CloudSaveAction"), QString());
    connect(m_saveAction, &QPushButton::clicked, this, [this] {
        if (m_account) fireAndForget(m_account->save());
    });
    outer->addWidget(m_bar);

    m_body = new QStackedWidget(this);
    auto *spinner = new QProgressBar(m_body);
    spinner->setObjectName(QStringLiteral("CloudLoading"));
    // An equal minimum and maximum of 0 makes the bar a busy indicator with no percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    auto *spinnerPage = new QWidget(m_body);
    auto *spinnerColumn = new QVBoxLayout(spinnerPage);
    spinnerColumn->addStretch(1);
    spinnerColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    spinnerColumn->addStretch(1);
    m_body->addWidget(spinnerPage);

    auto *content = new QWidget(m_body);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_tabs = new QTabBar(content);
    m_tabs->setObjectName(QStringLiteral("CloudTabs"));
    m_tabs->setExpanding(true);
    // The tabs start without text and are named by retranslate(). Their order must match the pages
    // added below, because the tab index is passed straight on as the page index.
    for (int i = 0; i < 3; ++i) m_tabs->addTab(QString());
    column->addWidget(m_tabs);
    auto *pages = new QStackedWidget(content);
    m_account = new CloudAccountTab(m_storage, pages);
    // The service tab gets a function instead of values, so each call returns what the account
    // fields hold at that moment, including edits not yet saved.
    m_service = new CloudServiceTab(
        m_storage, [this] { return std::pair(m_account->baseUrlText(), m_account->cloudKeyText()); }, pages);
    pages->addWidget(m_account);
    pages->addWidget(m_service);
    pages->addWidget(new E2eeTestTab(pages));
    connect(m_tabs, &QTabBar::currentChanged, pages, &QStackedWidget::setCurrentIndex);
    connect(m_tabs, &QTabBar::currentChanged, this, [this] { updateSaveAction(); });
    connect(m_account, &CloudAccountTab::busyChanged, this, [this] { updateSaveAction(); });
    column->addWidget(pages, 1);
    m_body->addWidget(content);
    // A page that could not read what is stored offers nothing to overwrite it with.
    m_loadError = new QLabel(m_body);
    m_loadError->setObjectName(QStringLiteral("CloudLoadError"));
    m_loadError->setAlignment(Qt::AlignCenter);
    m_loadError->setWordWrap(true);
    m_body->addWidget(m_loadError);
    outer->addWidget(m_body, 1);
    // Ctrl+S saves the account, as the app bar's Save does, on its tab only.
    auto *save = new QShortcut(QKeySequence::Save, this);
    // Limits the shortcut to when the focus is in this page or one of its children, so it does not
    // fire from elsewhere in the window.
    save->setContext(Qt::WidgetWithChildrenShortcut);
    connect(save, &QShortcut::activated, this, [this] {
        // Visibility has to be tested too, since click() on a hidden but enabled button would
        // still trigger the save.
        if (m_saveAction->isVisible() && m_saveAction->isEnabled()) m_saveAction->click();
    });
    updateSaveAction();
}

void CloudServiceSettingsPage::retranslate() {
    m_bar->setTitle(L("云服务", "Cloud Service"));
    m_saveAction->setText(L("保存", "Save"));
    m_tabs->setTabText(0, L("账号设置", "Account Settings"));
    m_tabs->setTabText(1, L("服务设置", "Service Settings"));
    m_tabs->setTabText(2, L("加解密测试", "E2EE Test"));
}

void CloudServiceSettingsPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// Save shows only with the content page (1) and the account tab (0) in front. Changes of tab and
// busy state are connected to this method, but a change of m_body's page is not, so code that
// switches it must call this afterwards.
void CloudServiceSettingsPage::updateSaveAction() {
    m_saveAction->setVisible(m_body->currentIndex() == 1 && m_tabs->currentIndex() == 0);
    m_saveAction->setEnabled(!m_account->isBusy());
}

// The values are gathered in locals first and reach the tabs only if all the reads succeed; one
// failure leads to the error page instead of a partly filled form.
QCoro::Task<> CloudServiceSettingsPage::load() {
    QPointer<CloudServiceSettingsPage> self(this);
    QString baseUrl;
    QString cloudKey;
    E2eeKeySetup::StoredState state = E2eeKeySetup::StoredState::NotConfigured;
    bool syncEnabled = false;
    bool read = true;
    try {
        baseUrl = co_await m_storage->settings().getCloudApiBaseUrl();
        // A key that was never stored is a normal case and becomes an empty field, not a load
        // error.
        cloudKey = (co_await SecureStore::instance().get(QStringLiteral("cloud_key"))).value_or(QString());
        state = co_await E2eeKeySetup::load();
        syncEnabled = co_await m_storage->settings().getCloudChatSyncEnabled();
    } catch (const std::exception &e) {
        read = false;
        qWarning().noquote() << "CloudServiceSettingsPage - the stored settings could not be read:"
                             << redactSecrets(QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    m_loading = false;
    if (!read) {
        m_loadError->setText(
            L("无法读取云服务设置，请稍后重试。", "Cannot read the cloud settings. Please try again later."));
        // Returns with the tabs unfilled and without emitting loaded.
        m_body->setCurrentIndex(2);
        updateSaveAction();
        co_return;
    }
    // This state only adds a warning; below it counts as not configured, so after a login the user
    // is offered the entry row for a new password.
    if (state == E2eeKeySetup::StoredState::LegacyRemoved)
        ToastUtils::showWarning(
            L("重置后仅对新的同步内容生效，并会清空云端已有数据。",
              "After reset, only new sync content is affected, and existing cloud data will be cleared."));
    // The tabs are filled before the content page is shown, so empty fields do not appear first.
    m_account->setLoaded(baseUrl, cloudKey, state == E2eeKeySetup::StoredState::Configured);
    m_service->setSyncEnabled(syncEnabled);
    m_body->setCurrentIndex(1);
    updateSaveAction();
    // Emitted last, so a listener finds the fields filled and the content page in front.
    emit loaded();
}
