/*
 * Shows either a home face (an address field plus the lists BrowserListsSeam supplies) or a web
 * face with one web view, which lives from the first loadUrl until goHome or the destructor drops
 * it. The web page's signals keep address, title, progress and buttons current; a successful load
 * then records the visit and runs the scripts, whose calls come back through the bridge as
 * signals. Downloads and picture requests run as detached coroutines, so they hold a QPointer and
 * test it before touching the page again. createView connects the signals before the first load,
 * and dropView disconnects them before the view goes.
 */
#include "pages/browser/BrowserPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/browser/BrowserBridge.h"
#include "pages/browser/BrowserDownloadFlow.h"
#include "pages/browser/BrowserListsSeam.h"
#include "pages/browser/BrowserProfile.h"
#include "pages/browser/BrowserScripts.h"
#include "pages/browser/BrowserWebPage.h"
#include "pages/browser/BrowserWebView.h"
#include "platform/Clipboard.h"
#include "services/browser/AdBlockerService.h"
#include "services/browser/BrowserAddress.h"
#include "services/browser/BrowserCookieJar.h"
#include "services/browser/DownloadedData.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/layout/ElidedText.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/toast/ToastUtils.h"
#include "widgets/web/WebProcessNotice.h"

#include <QAction>
#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>

namespace {
const QString kRoute = QStringLiteral("/browser");
constexpr int kAppBarHeight = 56;

QString loadingTitle() { return L("加载中...", "Loading..."); }

// The engine reports the address as the title of a page without one.
QString realTitle(const QString &title, const QUrl &url) {
    // Both spellings of the address are compared: the full one, and the one without its scheme,
    // where mid(2) drops the two leading slashes RemoveScheme leaves. An empty result means the
    // page has no title of its own.
    if (title == url.toString() || title == url.toString(QUrl::RemoveScheme).mid(2)) return {};
    return title;
}
} // namespace

void BrowserPage::registerRoute() {
    AppNavigator::registerRoute(kRoute, [](const Json &) { return new BrowserPage; });
}

BrowserPage::BrowserPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("BrowserPage"));
    // Each opening starts in mobile mode with the shared ad blocker read again.
    BrowserProfile::profile()->setHttpUserAgent(BrowserAddress::mobileUserAgent());
    AdBlockerService &ads = AdBlockerService::instance();
    ads.initialize();
    ads.addBuiltInRules(BrowserAddress::adBlockerSite());
    // The signal belongs to the profile, so it also reports downloads of other pages that use it;
    // onDownloadRequested sorts those out.
    connect(BrowserProfile::profile(), &QWebEngineProfile::downloadRequested, this, &BrowserPage::onDownloadRequested);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_faces = new QStackedWidget(this);
    layout->addWidget(m_faces);
    buildHomeFace();
    buildWebFace();
    m_faces->setCurrentWidget(m_home);
    setFocusPolicy(Qt::StrongFocus);
    // Esc and Alt+Left go back from anywhere in the page, the web view included.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::ALT | Qt::Key_Left)}) {
        auto *shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &BrowserPage::handleBack);
    }
    // Comes after both faces are built, as it sets texts on widgets of each; the menu actions and
    // tooltips have no text before this.
    retranslate();
    rebuildHomeLists();
}

// The view is deleted here, while the members its signal handlers use still exist; QWidget would
// delete its children only after those members are gone.
BrowserPage::~BrowserPage() { dropView(false); }

BrowserWebView *BrowserPage::webView() const { return m_view.data(); }

// Takes the web view down together with its page and bridge. With `later` the view is hidden and
// deleted from the event loop, which goHome needs because it can run inside an event of that very
// view; the destructor deletes at once.
void BrowserPage::dropView(bool later) {
    // Nothing of the view reaches this page once it starts to go: its page reports loads
    // while it is taken apart.
    if (m_page) m_page->disconnect(this);
    if (m_bridge) m_bridge->disconnect(this);
    if (m_view) {
        m_view->removeEventFilter(this);
        m_view->disconnect(this);
        if (later) {
            m_view->hide();
            m_view->deleteLater();
        } else {
            delete m_view.data();
        }
    }
    // A view waiting for deleteLater would still be found through these pointers. Clearing them
    // now makes the next loadUrl build a fresh view instead of loading into the dying one.
    m_view = nullptr;
    m_page = nullptr;
    m_bridge = nullptr;
}

void BrowserPage::buildHomeFace() {
    m_home = new QWidget(m_faces);
    m_home->setObjectName(QStringLiteral("BrowserHomeFace"));
    auto *layout = new QVBoxLayout(m_home);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_homeBar = new PageBar(m_home, PageBar::Lead::Back);
    m_homeBar->setOnLead([this] { closePage(); });
    m_bookmarksButton = m_homeBar->addAction(QStringLiteral("BrowserBookmarksButton"), QStringLiteral("bookmark"));
    m_historyButton = m_homeBar->addAction(QStringLiteral("BrowserHistoryButton"), QStringLiteral("clock"));
    connect(m_bookmarksButton, &QToolButton::clicked, this, [this] { openManager(true); });
    connect(m_historyButton, &QToolButton::clicked, this, [this] { openManager(false); });
    layout->addWidget(m_homeBar);

    auto *scroll = new QScrollArea(m_home);
    scroll->setObjectName(QStringLiteral("BrowserHomeScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(scroll);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(16, 16, 16, 16);
    bodyLayout->setSpacing(16);
    m_addressField = new QLineEdit(body);
    m_addressField->setObjectName(QStringLiteral("BrowserAddressField"));
    m_addressField->setClearButtonEnabled(false);
    m_addressField->addAction(AppIcons::feather(QStringLiteral("search"), palette().color(QPalette::PlaceholderText), 18),
                              QLineEdit::LeadingPosition);
    m_visitAction = m_addressField->addAction(
        AppIcons::feather(QStringLiteral("arrow-right"), palette().color(QPalette::Text), 18),
        QLineEdit::TrailingPosition);
    m_visitAction->setObjectName(QStringLiteral("BrowserVisitAction"));
    // Starts hidden because the field starts empty; textChanged shows the arrow as soon as there
    // is something to visit.
    m_visitAction->setVisible(false);
    connect(m_visitAction, &QAction::triggered, this, [this] { loadUrl(m_addressField->text()); });
    connect(m_addressField, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_visitAction->setVisible(!text.isEmpty()); });
    connect(m_addressField, &QLineEdit::returnPressed, this, [this] { loadUrl(m_addressField->text()); });
    bodyLayout->addWidget(m_addressField);
    // An empty place between the address field and the stretch, filled by rebuildHomeLists, so the
    // lists can be replaced without touching the rest of the face.
    m_homeListsLayout = new QVBoxLayout();
    m_homeListsLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addLayout(m_homeListsLayout);
    bodyLayout->addStretch(1);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
    m_faces->addWidget(m_home);
}

// Builds all of the web face but the web view: createView adds that to m_viewLayout on the first
// load. The handlers here therefore test m_view, which is null while the home face shows.
void BrowserPage::buildWebFace() {
    m_web = new QWidget(m_faces);
    m_web->setObjectName(QStringLiteral("BrowserWebFace"));
    auto *layout = new QVBoxLayout(m_web);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_webBar = new PageBar(m_web, PageBar::Lead::Back);
    m_webBar->setObjectName(QStringLiteral("BrowserWebBar"));
    // The bar's lead button leaves the site at once, unlike Esc or the mouse's back button, which
    // first step through the history in handleBack.
    m_webBar->setOnLead([this] { goHome(); });
    // The maximum height is what the animation moves, 56 for a shown bar and 0 for a hidden one.
    m_webBar->setMaximumHeight(kAppBarHeight);
    auto *titleBox = new QWidget(m_webBar);
    auto *titleLayout = new QVBoxLayout(titleBox);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(0);
    // A title or an address longer than the bar ends in "…", whole in its tooltip.
    m_titleLabel = new ElidedText<QLabel>(QString(), titleBox, Qt::ElideRight);
    m_titleLabel->setObjectName(QStringLiteral("BrowserTitle"));
    // The page chooses its title, so plain text keeps QLabel from rendering markup in it.
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_addressLabel = new ElidedText<QLabel>(QString(), titleBox, Qt::ElideRight);
    m_addressLabel->setObjectName(QStringLiteral("BrowserAddress"));
    m_addressLabel->setTextFormat(Qt::PlainText);
    QFont small = m_addressLabel->font();
    // A 10 point font becomes 8 points for the address line.
    small.setPointSizeF(small.pointSizeF() * 0.8);
    m_addressLabel->setFont(small);
    titleLayout->addWidget(m_titleLabel);
    titleLayout->addWidget(m_addressLabel);
    m_webBar->setTitleWidget(titleBox);
    m_homeButton = m_webBar->addAction(QStringLiteral("BrowserHomeButton"), QStringLiteral("home"));
    m_backButton = m_webBar->addAction(QStringLiteral("BrowserBackButton"), QStringLiteral("chevron-left"));
    m_forwardButton = m_webBar->addAction(QStringLiteral("BrowserForwardButton"), QStringLiteral("chevron-right"));
    m_refreshButton = m_webBar->addAction(QStringLiteral("BrowserRefreshButton"), QStringLiteral("refresh-cw"));
    m_addBookmarkButton = m_webBar->addAction(QStringLiteral("BrowserAddBookmarkButton"), QStringLiteral("bookmark"));
    m_menuButton = m_webBar->addAction(QStringLiteral("BrowserMenuButton"), QStringLiteral("more-vertical"));
    connect(m_homeButton, &QToolButton::clicked, this, &BrowserPage::goHome);
    connect(m_backButton, &QToolButton::clicked, this, [this] {
        if (m_view) m_view->back();
    });
    connect(m_forwardButton, &QToolButton::clicked, this, [this] {
        if (m_view) m_view->forward();
    });
    connect(m_refreshButton, &QToolButton::clicked, this, [this] {
        if (m_view) m_view->reload();
    });
    connect(m_addBookmarkButton, &QToolButton::clicked, this, &BrowserPage::addBookmark);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("BrowserMenu"));
    // Added without text: retranslate sets it now and again at each change of language.
    m_refreshAction = m_menu->addAction(QString());
    m_refreshAction->setObjectName(QStringLiteral("refresh"));
    m_shareAction = m_menu->addAction(QString());
    m_shareAction->setObjectName(QStringLiteral("share"));
    m_desktopAction = m_menu->addAction(QString());
    m_desktopAction->setObjectName(QStringLiteral("toggle_desktop_mode"));
    connect(m_refreshAction, &QAction::triggered, this, [this] {
        if (m_view) m_view->reload();
    });
    connect(m_shareAction, &QAction::triggered, this, [this] {
        if (m_currentAddress.isEmpty()) return;
        Clipboard::instance().setText(m_currentAddress);
        ToastUtils::showInfo(L("链接已复制", "Link copied"));
    });
    connect(m_desktopAction, &QAction::triggered, this, &BrowserPage::toggleDesktopMode);
    // The point (0, height) is the button's lower left corner, so the menu opens right below it.
    connect(m_menuButton, &QToolButton::clicked, this,
            [this] { m_menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height()))); });
    layout->addWidget(m_webBar);

    m_progress = new QProgressBar(m_web);
    m_progress->setObjectName(QStringLiteral("BrowserProgress"));
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(3);
    m_progress->hide();
    layout->addWidget(m_progress);
    m_viewLayout = new QVBoxLayout();
    m_viewLayout->setContentsMargins(0, 0, 0, 0);
    // In the view's place once its page's render process ended; a refresh brings the view back.
    m_processNotice = new WebProcessNotice([] { return L("刷新即可重新加载。", "Refresh to load it again."); }, m_web);
    m_viewLayout->addWidget(m_processNotice);
    layout->addLayout(m_viewLayout, 1);

    // One animation serves both ways: forward runs from 56 to 0 and hides the bar, backward runs
    // from 0 to 56 and shows it.
    m_appBarAnimation = new QPropertyAnimation(m_webBar, "maximumHeight", this);
    m_appBarAnimation->setDuration(300);
    m_appBarAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    m_appBarAnimation->setStartValue(kAppBarHeight);
    m_appBarAnimation->setEndValue(0);
    m_faces->addWidget(m_web);
}

// Sets the texts and also the state that depends on the seam: a button whose slot is empty is
// disabled and its tooltip says why. It runs from the constructor, on a language change and when
// desktop mode is toggled, and can be repeated at will.
void BrowserPage::retranslate() {
    m_homeBar->setTitle(L("图片浏览器", "Image browser"));
    const BrowserListsSeam &seam = BrowserListsSeam::instance();
    const QString missing = L("书签和历史管理尚不可用", "Bookmark and history management is not available yet");
    m_bookmarksButton->setEnabled(bool(seam.showBookmarkManager));
    m_bookmarksButton->setToolTip(seam.showBookmarkManager ? L("书签", "Bookmarks") : missing);
    m_historyButton->setEnabled(bool(seam.showHistoryManager));
    m_historyButton->setToolTip(seam.showHistoryManager ? L("浏览历史", "Browsing history") : missing);
    m_addressField->setPlaceholderText(L("输入URL或关键词", "Enter URL or keyword"));
    m_visitAction->setToolTip(L("访问", "Visit"));
    m_homeButton->setToolTip(L("主页", "Home"));
    m_backButton->setToolTip(L("后退", "Back"));
    m_forwardButton->setToolTip(L("前进", "Forward"));
    m_refreshButton->setToolTip(L("刷新", "Refresh"));
    m_addBookmarkButton->setEnabled(bool(seam.addBookmark));
    m_addBookmarkButton->setToolTip(seam.addBookmark ? L("添加书签", "Add bookmark") : missing);
    m_menuButton->setToolTip(L("更多", "More"));
    m_refreshAction->setText(L("刷新页面", "Refresh page"));
    m_shareAction->setText(L("复制链接", "Copy link"));
    // The mode is part of the text, so a change of m_desktop shows in the menu only after
    // retranslate has run.
    m_desktopAction->setText(m_desktop ? L("✅ 桌面模式", "✅ Desktop mode") : L("❌ 桌面模式", "❌ Desktop mode"));
    updateTitle();
}

void BrowserPage::changeEvent(QEvent *event) {
    // A change event can arrive before the faces exist; the home bar's pointer tells whether there
    // is anything to translate.
    if (event->type() == QEvent::LanguageChange && m_homeBar) retranslate();
    QWidget::changeEvent(event);
}

void BrowserPage::rebuildHomeLists() {
    // Deleted later rather than now, since the call may come out of a hook that the old lists
    // themselves have just invoked.
    if (m_homeLists) m_homeLists->deleteLater();
    m_homeLists = nullptr;
    const BrowserListsSeam &seam = BrowserListsSeam::instance();
    if (!seam.homeListsFactory) return;
    BrowserHomeHooks hooks;
    // The hooks are handed to a widget built elsewhere, so they hold a QPointer and do nothing
    // once the page is gone.
    QPointer<BrowserPage> self(this);
    hooks.openUrl = [self](const QString &url) {
        if (self) self->loadUrl(url);
    };
    hooks.openBookmarkManager = [self] {
        if (self) self->openManager(true);
    };
    hooks.openHistoryManager = [self] {
        if (self) self->openManager(false);
    };
    QWidget *parent = m_homeListsLayout->parentWidget();
    // The factory may return null; then the home face shows no lists, just as with an empty slot.
    m_homeLists = seam.homeListsFactory(parent, std::move(hooks));
    if (m_homeLists) m_homeListsLayout->addWidget(m_homeLists);
}

// Opens one of the two managers and waits for it to close, then loads the address chosen there. An
// empty slot does nothing.
void BrowserPage::openManager(bool bookmarks) {
    const BrowserListsSeam &seam = BrowserListsSeam::instance();
    const auto &show = bookmarks ? seam.showBookmarkManager : seam.showHistoryManager;
    if (!show) return;
    QPointer<BrowserPage> self(this);
    // The page and the function are parameters, not captures: a coroutine copies its parameters
    // into its frame, while the captures would go with the temporary lambda at the first
    // suspension.
    fireAndForget([](QPointer<BrowserPage> self, std::function<QCoro::Task<QString>(QWidget *)> show) -> QCoro::Task<> {
        const QString chosen = co_await show(self.data());
        // The page may have been closed while the manager was open.
        if (!self) co_return;
        // The manager may have changed the lists. With the web face showing there is nothing to
        // refresh, as goHome builds them again anyway.
        if (!self->m_webShown) self->rebuildHomeLists();
        if (!chosen.isEmpty()) self->loadUrl(chosen);
    }(self, show));
}

// The single way to an address, for the field, the list tiles and the managers. formatUrl turns
// the input into an address; when it yields none, the page stays on the face it shows, with a
// warning unless the input itself was empty.
void BrowserPage::loadUrl(const QString &input) {
    const QString address = BrowserAddress::formatUrl(input);
    if (address.isEmpty()) {
        if (!input.isEmpty()) ToastUtils::showWarning(L("未设置搜索引擎", "No web search is configured"));
        return;
    }
    // The field keeps what was entered, while m_currentAddress takes the formatted address.
    m_addressField->setText(input);
    m_currentAddress = address;
    // Loading from here on: the title waits for the page rather than showing the address.
    m_loading = true;
    m_webShown = true;
    m_faces->setCurrentWidget(m_web);
    // Scrolling may have hidden the bar on an earlier page, and goHome does not bring it back, so
    // each new address does.
    setAppBarVisible(true);
    // An existing view is used again, which keeps its history for the back button; only the first
    // load after the home face creates one.
    if (m_view) m_view->load(QUrl(address));
    else createView(QUrl(address));
    updateTitle();
}

// Builds the view and loads the first address. The view is the parent of the page, and the page is
// the parent of the bridge and the channel, so deleting the view takes all of them. The channel,
// the connections and the event filter come before load, so that no signal of the first load is
// missed.
void BrowserPage::createView(const QUrl &first) {
    m_view = new BrowserWebView(m_web);
    m_view->setObjectName(QStringLiteral("BrowserWebView"));
    m_page = new BrowserWebPage(BrowserProfile::profile(), m_view);
    m_bridge = new BrowserBridge(m_page);
    auto *channel = new QWebChannel(m_page);
    channel->registerObject(QStringLiteral("kovraBridge"), m_bridge);
    // The bridge lives in the application's script world only: page scripts cannot call it.
    m_page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    m_view->setPage(m_page);
    connect(m_bridge.data(), &BrowserBridge::imageToCard, this,
            [this](const QString &address) { fireAndForget(navigateToImageToCard(address)); });
    connect(m_bridge.data(), &BrowserBridge::downloadData, this, &BrowserPage::onDownloadData);
    connect(m_bridge.data(), &BrowserBridge::scrollEvent, this, &BrowserPage::onScrollEvent);
    connect(m_page.data(), &QWebEnginePage::loadStarted, this, &BrowserPage::onLoadStarted);
    connect(m_page.data(), &QWebEnginePage::loadProgress, this, [this](int percent) {
        // The engine counts from 0 to 100 and the bar takes that as it is, while m_progressValue
        // holds the fraction: 45 becomes 0.45.
        m_progressValue = percent / 100.0;
        m_progress->setValue(percent);
    });
    connect(m_page.data(), &QWebEnginePage::loadFinished, this, &BrowserPage::onLoadFinished);
    connect(m_page.data(), &QWebEnginePage::loadingChanged, this, &BrowserPage::onLoadingChanged);
    connect(m_page.data(), &QWebEnginePage::urlChanged, this, [this](const QUrl &url) {
        updateNavigationButtons();
        // An empty address keeps the last one, so the title, the copied link and the referer do
        // not go blank.
        if (!url.isEmpty()) m_currentAddress = url.toString();
        updateTitle();
    });
    connect(m_page.data(), &QWebEnginePage::titleChanged, this, [this](const QString &title) {
        m_pageTitle = realTitle(title, m_page ? m_page->url() : QUrl());
        updateTitle();
    });
    // True marks a navigation that was held back for the download; runDownload resumes it if the
    // download fails.
    connect(m_page.data(), &BrowserWebPage::downloadNavigation, this,
            [this](const QUrl &url) { startDownload(url, true, QString()); });
    connect(m_page.data(), &BrowserWebPage::schemeRefused, this, [this](const QUrl &url, const QUrl &lastAllowed) {
        qInfo().noquote() << "BrowserPage - a navigation to a" << url.scheme() << "address was refused";
        const QString social = BrowserAddress::socialHost();
        const QString mobile = BrowserAddress::socialMobileUrl();
        // The fallback to the mobile address needs both the host and that address to be set, and
        // the last allowed address to contain the host; otherwise the refusal is only logged.
        if (!social.isEmpty() && !mobile.isEmpty() && lastAllowed.toString().contains(social, Qt::CaseInsensitive)) {
            QPointer<BrowserWebView> view = m_view;
            // Runs from the event loop, so the new load starts after the signal's sender has
            // returned. The QPointer covers a view dropped in between.
            QTimer::singleShot(0, this, [view, mobile] {
                if (view) view->load(QUrl(mobile));
            });
        }
    });
    connect(m_view.data(), &BrowserWebView::imageToCardRequested, this,
            [this](const QUrl &picture) { fireAndForget(showImageDialog(picture.toString())); });
    m_view->installEventFilter(this);
    m_viewLayout->addWidget(m_view);
    m_processNotice->watch(m_page, m_view);
    m_view->load(first);
    m_view->setFocus();
}

bool BrowserPage::eventFilter(QObject *watched, QEvent *event) {
    // The mouse's back button over the web view goes back like the key does.
    if (event->type() == QEvent::MouseButtonRelease && qobject_cast<BrowserWebView *>(watched) &&
        static_cast<QMouseEvent *>(event)->button() == Qt::BackButton) {
        handleBack();
        // Swallowed, so the view does not handle the same release too. If handleBack went home,
        // the watched view is still alive here, because dropView only scheduled its deletion.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Returns to the home face and drops the view, its history included: the next address starts with
// a new view. The address and title are cleared as well, so nothing of the last site shows up when
// the web face opens again.
void BrowserPage::goHome() {
    m_webShown = false;
    m_currentAddress.clear();
    m_pageTitle.clear();
    m_addressField->clear();
    m_loading = false;
    m_canGoBack = m_canGoForward = false;
    m_progress->hide();
    // Ends the watch before the view is dropped, so the notice does not take the teardown for
    // something to report.
    m_processNotice->watch(nullptr, nullptr);
    dropView(true);
    m_faces->setCurrentWidget(m_home);
    rebuildHomeLists();
    m_addressField->setFocus();
}

void BrowserPage::closePage() {
    // Without a navigator above it the page is closed as a plain widget.
    if (AppNavigator *nav = AppNavigator::of(this)) nav->pop();
    else close();
}

// Takes one step back: through the view's history first, then to the home face, then out of the
// page. After opening A and following a link to B, the first call shows A, the second the home
// face and the third closes the page.
void BrowserPage::handleBack() {
    if (!m_webShown) {
        closePage();
        return;
    }
    if (m_view && m_view->history()->canGoBack()) m_view->back();
    else goHome();
}

void BrowserPage::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Back) {
        handleBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Covers the parts of the page around the web view; a release over the view itself comes through
// eventFilter.
void BrowserPage::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::BackButton) {
        handleBack();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void BrowserPage::updateNavigationButtons() {
    // Without a view both flags become false, and both buttons are disabled.
    m_canGoBack = m_view && m_view->history()->canGoBack();
    m_canGoForward = m_view && m_view->history()->canGoForward();
    m_backButton->setEnabled(m_canGoBack);
    m_forwardButton->setEnabled(m_canGoForward);
}

// Picks one of three titles: the page's own, else the address once loading is over, else
// "Loading...". The address line below is shown in the first and last case, provided there is an
// address.
void BrowserPage::updateTitle() {
    // A page without a title of its own is named by its address once it has loaded; the line
    // under the title then does not say it twice.
    const bool byAddress = m_pageTitle.isEmpty() && !m_loading && !m_currentAddress.isEmpty();
    if (!m_pageTitle.isEmpty()) m_titleLabel->setFullText(m_pageTitle);
    else m_titleLabel->setFullText(byAddress ? m_currentAddress : loadingTitle());
    m_addressLabel->setFullText(m_currentAddress);
    m_addressLabel->setVisible(!m_currentAddress.isEmpty() && !byAddress);
}

// Resets the progress but leaves m_pageTitle alone: the previous title stays until titleChanged or
// onLoadFinished sets another.
void BrowserPage::onLoadStarted() {
    m_loading = true;
    m_progressValue = 0.0;
    m_progress->setValue(0);
    m_progress->show();
    updateTitle();
}

// Runs for failed loads too, so the progress bar goes and the title settles either way; recording
// the visit and running the scripts are for successful loads. The address is updated first because
// both of those steps read it.
void BrowserPage::onLoadFinished(bool ok) {
    m_loading = false;
    m_progressValue = 1.0;
    m_progress->hide();
    updateNavigationButtons();
    if (!m_view) return;
    const QString title = m_page ? m_page->title() : QString();
    const QUrl url = m_page ? m_page->url() : QUrl();
    m_pageTitle = realTitle(title, url);
    if (!url.isEmpty()) m_currentAddress = url.toString();
    updateTitle();
    if (!ok) return;
    if (!m_currentAddress.isEmpty() && BrowserListsSeam::instance().recordVisit)
        BrowserListsSeam::instance().recordVisit(m_currentAddress, m_pageTitle);
    injectScripts();
}

// Sends the view to the mobile address when a load of the social site ends in a redirect that
// leaves http(s) or in a matching failure. Other failures are only logged.
void BrowserPage::onLoadingChanged(const QWebEngineLoadingInfo &info) {
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        // Kept because the address reported at the end may be the redirect's target; onSocialSite
        // looks at both.
        m_loadStart = info.url();
        return;
    }
    const QString social = BrowserAddress::socialHost();
    const QString mobile = BrowserAddress::socialMobileUrl();
    // The tests for empty come first, since an empty host would be contained in any address and
    // would send all such loads to the fallback.
    const bool onSocialSite = !social.isEmpty() && !mobile.isEmpty() &&
                              (info.url().toString().contains(social, Qt::CaseInsensitive) ||
                               m_loadStart.toString().contains(social, Qt::CaseInsensitive));
    // A redirect to another scheme (an app link) is stopped by the engine before any decision.
    if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus && !BrowserAddress::isAllowedNavigation(info.url())) {
        qInfo().noquote() << "BrowserPage - a load to a" << info.url().scheme() << "address was stopped";
        // Loading again replaces the stopped load, so the view does not stay on a page that never
        // arrived.
        if (onSocialSite && m_view) m_view->load(QUrl(mobile));
        return;
    }
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus) return;
    const QString description = info.errorString();
    const int code = info.errorCode();
    qInfo().noquote() << "BrowserPage - a load failed:" << code << description;
    // Either the text or the code is enough to match. These failures end here, without the
    // fallback even on the social site.
    if (description.contains(QStringLiteral("ERR_CONNECTION_CLOSED")) ||
        description.contains(QStringLiteral("ERR_SSL_PROTOCOL_ERROR")) ||
        description.contains(QStringLiteral("handshake failed")) || code == -100 || code == -107 || code == -148)
        return;
    const bool schemeOrRedirect = description.contains(QStringLiteral("scheme that is not HTTP(S)")) ||
                                  description.contains(QStringLiteral("Redirection to URL")) || code == -302 ||
                                  code == -311;
    if (schemeOrRedirect && onSocialSite && m_view) m_view->load(QUrl(mobile));
}

// Runs the scripts in the loaded document. They do not outlast it, so onLoadFinished calls this
// after each successful load.
void BrowserPage::injectScripts() {
    if (!m_page) return;
    struct Step {
        QString source;
        QWebEngineScript::ScriptWorldId world;
        const char *name;
    };
    // Built for m_currentAddress, which onLoadFinished has just updated; an empty script is not
    // run at all.
    const QString hide = AdBlockerService::instance().generateCssHideScript(m_currentAddress);
    QList<Step> steps;
    if (!hide.isEmpty()) steps.append({hide, QWebEngineScript::ApplicationWorld, "ad blocker"});
    steps.append({BrowserScripts::pictureButtons(L("图片转角色卡", "Image to card")),
                  QWebEngineScript::ApplicationWorld, "picture buttons"});
    // The one step in the page's own world: each world has its own script globals, so a change
    // made in another world would not reach the page's scripts. From here the bridge is out of
    // reach, as its channel is in the application's world.
    steps.append({BrowserScripts::requestWrappers(), QWebEngineScript::MainWorld, "request wrappers"});
    steps.append({BrowserScripts::scrollListener(), QWebEngineScript::ApplicationWorld, "scroll listener"});
    steps.append({BrowserScripts::downloadInterceptor(), QWebEngineScript::ApplicationWorld, "download interceptor"});
    steps.append({BrowserScripts::viewport(m_desktop), QWebEngineScript::ApplicationWorld, "viewport"});
    // Each script runs in its own evaluation: one that throws leaves the others running.
    for (const Step &step : std::as_const(steps)) {
        // Counted up before each call and down in its callback, so zero means that no script is
        // still awaiting an answer.
        ++m_pendingInjections;
        QPointer<BrowserPage> self(this);
        m_page->runJavaScript(step.source, step.world, [self](const QVariant &) {
            if (self) --self->m_pendingInjections;
        });
    }
}

void BrowserPage::setAppBarVisible(bool visible) {
    if (visible == m_appBarVisible) return;
    m_appBarVisible = visible;
    // Stopped first, so that start() begins at the chosen direction's end: backward from 0 up to
    // 56, forward from 56 down to 0, even if the previous run was cut short.
    m_appBarAnimation->stop();
    m_appBarAnimation->setDirection(visible ? QAbstractAnimation::Backward : QAbstractAnimation::Forward);
    // On a hidden page the height is set at once, with no animation running unseen.
    if (!isVisible()) {
        m_webBar->setMaximumHeight(visible ? kAppBarHeight : 0);
        return;
    }
    m_appBarAnimation->start();
}

void BrowserPage::onScrollEvent(const QString &direction) {
    // Any text but "hide" and "show" is ignored, and so is one that asks for the state the bar is
    // already in.
    if (direction == QLatin1String("hide") && m_appBarVisible) setAppBarVisible(false);
    else if (direction == QLatin1String("show") && !m_appBarVisible) setAppBarVisible(true);
}

// The flag changes first, because the user agent, the menu text and the viewport script of the
// next load all read it. The agent is set before the reload so that the reload already uses it.
void BrowserPage::toggleDesktopMode() {
    m_desktop = !m_desktop;
    BrowserProfile::profile()->setHttpUserAgent(BrowserAddress::userAgent(m_desktop));
    if (m_view) m_view->reload();
    retranslate();
    ToastUtils::showInfo(m_desktop ? L("已切换到桌面模式", "Switched to desktop mode")
                                   : L("已切换到移动模式", "Switched to mobile mode"));
}

void BrowserPage::addBookmark() {
    const BrowserListsSeam &seam = BrowserListsSeam::instance();
    // A page known only by its address has an empty m_pageTitle and adds nothing.
    if (m_currentAddress.isEmpty() || m_pageTitle.isEmpty() || !seam.addBookmark) return;
    if (seam.addBookmark(m_currentAddress, m_pageTitle)) ToastUtils::showInfo(L("已添加到书签", "Added to bookmarks"));
    else ToastUtils::showInfo(L("已存在于书签", "Already in bookmarks"));
}

void BrowserPage::onDownloadRequested(QWebEngineDownloadRequest *download) {
    // Downloads started by another page on the shared profile are left to that page.
    if (!download || !m_page || download->page() != m_page) return;
    // The engine's download carries no Content-Disposition: the page fetches the address
    // itself and reads the header from its own reply.
    const QUrl url = download->url();
    const QString mediaType = download->mimeType();
    // The address and media type are read before the engine's download is cancelled.
    download->cancel();
    startDownload(url, false, mediaType);
}

void BrowserPage::startDownload(const QUrl &url, bool fromNavigation, const QString &mediaType) {
    fireAndForget(runDownload(url, fromNavigation, mediaType));
}

// Runs one download to its end and shows a failure as a toast. The parameters are values because
// the coroutine goes on after its caller has returned.
QCoro::Task<> BrowserPage::runDownload(QUrl url, bool fromNavigation, QString mediaType) {
    QPointer<BrowserPage> self(this);
    BrowserDownload::Request request;
    request.url = url;
    // Referer and user agent are taken before the first wait, so browsing on or switching the mode
    // meanwhile does not change this request.
    request.referer = m_currentAddress;
    request.userAgent = BrowserAddress::userAgent(m_desktop);
    QPointer<BrowserCookieJar> jar = BrowserProfile::cookies();
    // A function instead of a fixed header, so the cookies are looked up for the address asked
    // about. Without a jar it gives an empty header.
    request.cookiesFor = [jar](const QUrl &address) { return jar ? jar->cookieHeaderFor(address) : QByteArray(); };
    QString failure;
    try {
        std::optional<QString> type;
        // An empty media type is passed as none, which makes handleDownloadRequest use the type
        // from the reply.
        if (!mediaType.isEmpty()) type = mediaType;
        co_await BrowserDownloadFlow::handleDownloadRequest(QPointer<QWidget>(this), std::move(request), type);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure.isEmpty()) co_return;
    ToastUtils::showError(BrowserDownloadFlow::failurePrefix() + failure);
    // A refused navigation goes on after the failure, so the view shows what the address serves.
    if (fromNavigation && self && self->m_page) {
        // Comes before load: without the pass the same address would be held back as a download
        // again, fail again and go round in a circle.
        self->m_page->passOnce(url);
        self->m_page->load(url);
    }
}

// Handles data a page script has already read, so nothing is fetched. The payload is unpacked
// inside the try, which lets a malformed argument end in the same toast as a failed save or
// import.
void BrowserPage::onDownloadData(const Json &argument) {
    fireAndForget([](QPointer<BrowserPage> self, Json argument) -> QCoro::Task<> {
        QString failure;
        try {
            DownloadedData::Payload payload = DownloadedData::payloadOf(argument);
            co_await BrowserDownloadFlow::processDownloadedData(QPointer<QWidget>(self.data()), std::move(payload.bytes),
                                                                payload.fileName, payload.mediaType);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!failure.isEmpty()) ToastUtils::showError(BrowserDownloadFlow::failurePrefix() + failure);
    }(QPointer<BrowserPage>(this), argument));
}

// Asks first, for a picture chosen in the view's menu; the bridge's imageToCard goes to
// navigateToImageToCard directly.
QCoro::Task<> BrowserPage::showImageDialog(QString pictureAddress) {
    QPointer<BrowserPage> self(this);
    const bool confirmed = co_await DialogAwait::ask(
        window(), QStringLiteral("browserImageDialog"), L("图片转角色卡", "Image to card"),
        L("是否要将这张图片转为角色卡用于聊天？", "Turn this picture into a role card to chat with?"),
        L("取消", "Cancel"), L("确定", "Confirm"));
    // The page may have gone while the question was open, even if the answer was yes.
    if (!confirmed || !self) co_return;
    co_await self->navigateToImageToCard(pictureAddress);
}

// Collects the picture's address, the page's address and the text the page script finds for the
// picture, then opens the card page with them.
QCoro::Task<> BrowserPage::navigateToImageToCard(QString pictureAddress) {
    const QUrl picture(pictureAddress);
    const QString scheme = picture.scheme().toLower();
    // Pictures embedded in the page, with a data or blob address, are ignored without a message.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) co_return;
    QPointer<BrowserPage> self(this);
    QString context;
    if (m_page) {
        QPointer<BrowserWebPage> page = m_page;
        // Shared with the callback, which may still run after this coroutine has ended and must
        // then have something to write to.
        auto done = std::make_shared<bool>(false);
        auto result = std::make_shared<QVariant>();
        // Resumes on the script's answer, or when the page goes without one.
        page->runJavaScript(BrowserScripts::pictureContext(pictureAddress), QWebEngineScript::ApplicationWorld,
                            [done, result](const QVariant &value) {
                                *result = value;
                                *done = true;
                            });
        while (!*done && page) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        // An answer that is not a string, an empty one and the text "null" all count as no
        // context; the argument is then left out rather than sent empty.
        const QString text = result->typeId() == QMetaType::QString ? result->toString() : QString();
        if (!text.isEmpty() && text != QLatin1String("null")) context = text;
    }
    // The wait above uses local copies only; from here on members are read, so the page must still
    // exist.
    if (!self) co_return;
    Json arguments = Json::object();
    arguments["pictureUrl"] = fromQString(pictureAddress);
    arguments["sourcePageUrl"] = fromQString(self->m_currentAddress);
    if (!context.isEmpty()) arguments["pageContextText"] = fromQString(context);
    // Without a navigator or a registered route nothing opens.
    if (AppNavigator *nav = AppNavigator::of(self.data());
        nav && AppNavigator::hasRoute(QStringLiteral("/image_to_card")))
        nav->pushNamed(QStringLiteral("/image_to_card"), arguments);
}
