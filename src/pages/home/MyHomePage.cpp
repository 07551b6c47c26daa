/*
 * Runs the first screen of the app: a consent step, then a stack of tab pages driven by a bottom
 * bar. The constructor builds both screens and picks one from the stored consent flag. Without
 * consent, the first paint of the consent screen leads to the dialog, and its answer either shows
 * the tabs or asks the app to exit. Taps and shortcuts go through onTabTapped(), which may refresh
 * a page, while code that switches tabs calls selectTab() directly. m_selected, the page stack and
 * the checked button are kept in step by selectTab().
 */
#include "pages/home/MyHomePage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/home/PrivacyConsentDialog.h"
#include "platform/Preferences.h"
#include "services/app/ApiKeyCheck.h"
#include "services/app/AppExit.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/logo/AppLogo.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/HomeTabs.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString kConsentKey = QStringLiteral("has_accepted_privacy");

// The QPointer turns null when its page is destroyed, so the destructor has nothing to clear. If a
// new page has already taken the slot, the end of the old one does not disturb it.
QPointer<MyHomePage> &currentSlot() {
    static QPointer<MyHomePage> page;
    return page;
}
} // namespace

MyHomePage::MyHomePage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MyHomePage"));
    currentSlot() = this;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_states = new QStackedWidget(this);
    layout->addWidget(m_states);
    m_consentScreen = buildConsentScreen();
    m_states->addWidget(m_consentScreen);
    // The five tab pages live as long as the home page, each built once.
    m_states->addWidget(buildTabs());

    // Read after both screens are built. Paint events come later from the event loop, so
    // eventFilter() already sees the stored answer and opens no dialog for a user who agreed
    // before.
    m_consent = Preferences::instance().getBool(kConsentKey, false);
    if (m_consent) {
        showTabs();
        // Once the page is in place (the route's build has returned).
        QTimer::singleShot(0, this, [this] { fireAndForget(runKeyCheck()); });
    } else {
        m_states->setCurrentWidget(m_consentScreen);
    }
}

MyHomePage::~MyHomePage() = default;

MyHomePage *MyHomePage::current() { return currentSlot().data(); }

PrivacyConsentDialog *MyHomePage::consentDialog() const { return m_dialog.data(); }

QWidget *MyHomePage::buildConsentScreen() {
    auto *screen = new QWidget(this);
    screen->setObjectName(QStringLiteral("ConsentScreen"));
    screen->setAttribute(Qt::WA_StyledBackground, true);
    screen->setStyleSheet(QStringLiteral("#ConsentScreen { background: black; }"));
    auto *column = new QVBoxLayout(screen);
    column->setContentsMargins(0, 0, 0, 48);
    // Pushes the logo to the bottom, 48 pixels above the edge.
    column->addStretch(1);
    auto *logo = new QLabel(screen);
    logo->setObjectName(QStringLiteral("HomeLogo"));
    logo->setFixedSize(100, 40);
    logo->setPixmap(AppLogo::pixmap(100, 40));
    logo->setAlignment(Qt::AlignCenter);
    column->addWidget(logo, 0, Qt::AlignHCenter);
    // The dialog comes after the first frame of this screen.
    screen->installEventFilter(this);
    return screen;
}

QWidget *MyHomePage::buildTabs() {
    auto *tabs = new QWidget(this);
    tabs->setObjectName(QStringLiteral("HomeTabs"));
    auto *column = new QVBoxLayout(tabs);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_tabStack = new QStackedWidget(tabs);
    column->addWidget(m_tabStack, 1);
    // Page i sits at position i in both m_pages and the stack, and its button at position i in
    // m_buttons. Every lookup by tab index relies on this shared order.
    for (int i = 0; i < HomeTabs::Count; ++i) {
        QWidget *page = HomeTabs::create(i);
        m_pages << page;
        m_tabStack->addWidget(page);
    }

    m_bar = new QWidget(tabs);
    m_bar->setObjectName(QStringLiteral("HomeBottomBar"));
    m_bar->setAttribute(Qt::WA_StyledBackground, true);
    m_bar->setProperty(ToastHost::kAvoidProperty, true);
    auto *row = new QHBoxLayout(m_bar);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(0);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    for (int i = 0; i < HomeTabs::Count; ++i) {
        auto *button = new QToolButton(m_bar);
        button->setObjectName(QStringLiteral("HomeTab%1").arg(i));
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(24, 24));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        button->setCursor(Qt::PointingHandCursor);
        m_group->addButton(button, i);
        row->addWidget(button, 1);
        m_buttons << button;
        connect(button, &QToolButton::clicked, this, [this, i] { onTabTapped(i); });
        // The shortcut clicks the button instead of calling selectTab(), so it refreshes the page
        // as a tap does. For i = 0 the key is Ctrl+1.
        auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)), this);
        connect(shortcut, &QShortcut::activated, button, &QToolButton::click);
    }
    // Matches the initial m_selected of 0 and must come before restyle(), which colours the icons
    // by selection.
    m_buttons[0]->setChecked(true);
    column->addWidget(m_bar);
    retranslate();
    restyle();
    return tabs;
}

QWidget *MyHomePage::tabPage(int index) const {
    return index >= 0 && index < m_pages.size() ? m_pages[index] : nullptr;
}

QToolButton *MyHomePage::tabButton(int index) const {
    return index >= 0 && index < m_buttons.size() ? m_buttons[index] : nullptr;
}

void MyHomePage::onTabTapped(int index) {
    if (index < 0 || index >= HomeTabs::Count) return;
    // Compared before selectTab() changes m_selected. Tapping the tab that is already open
    // therefore refreshes nothing, and Discovery is not refreshed on any tap.
    if (index != HomeTabs::Discovery && index != m_selected) {
        if (auto *refreshable = dynamic_cast<RefreshableTab *>(m_pages[index])) {
            QPointer<QWidget> page(m_pages[index]);
            // Runs from the event loop, after selectTab() below has shown the page. The raw
            // refreshable pointer is used only while the QPointer to the same page is still set.
            QTimer::singleShot(0, this, [page, refreshable] {
                if (page) refreshable->refreshTab();
            });
        }
    }
    selectTab(index);
}

void MyHomePage::selectTab(int index) {
    if (index < 0 || index >= HomeTabs::Count) return;
    m_selected = index;
    m_tabStack->setCurrentIndex(index);
    // setChecked() does not emit clicked(), so this does not lead back into onTabTapped().
    m_buttons[index]->setChecked(true);
    restyle();
}

// The tab is switched first and without a refresh, then its page gets the import if it implements
// the target interface. A request with any other type does nothing.
void MyHomePage::handleImport(const Json &request) {
    const QString type = str(request, "type");
    if (type == QLatin1String("role")) {
        selectTab(HomeTabs::Roles);
        if (auto *target = dynamic_cast<RoleImportTarget *>(m_pages[HomeTabs::Roles])) {
            target->importFromUrl(str(request, "data"));
        }
    } else if (type == QLatin1String("stories")) {
        selectTab(HomeTabs::Story);
        if (auto *target = dynamic_cast<StoryImportTarget *>(m_pages[HomeTabs::Story])) {
            QStringList urls;
            // Entries that are not strings are skipped: ["a", 5, "b"] gives a and b. If data is
            // absent or not an array, the page is still called, with an empty list.
            if (auto it = request.find("data"); it != request.end() && it->is_array()) {
                for (const auto &url : *it) {
                    if (url.is_string()) urls << QString::fromStdString(url.get<std::string>());
                }
            }
            target->importFromUrls(urls);
        }
    }
}

bool MyHomePage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_consentScreen && event->type() == QEvent::Paint && !m_consent && !m_dialogShown) {
        // Opening is put off until the paint event is over. Several paints can queue several
        // timers before the first one fires, so the flags are tested again inside and only one
        // dialog opens.
        QTimer::singleShot(0, this, [this] {
            if (!m_consent && !m_dialogShown) showConsentDialog();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void MyHomePage::showConsentDialog() {
    // Set before anything else, so paints caused by opening the dialog queue no second one. It is
    // never reset.
    m_dialogShown = true;
    auto *dialog = new PrivacyConsentDialog(window());
    m_dialog = dialog;
    QPointer<MyHomePage> self(this);
    connect(dialog, &QDialog::finished, this, [self](int result) {
        if (self) self->onConsentAnswered(result == QDialog::Accepted);
    });
    // Without a navigator the dialog is opened here and has to delete itself on closing. m_dialog
    // is a QPointer and turns null once the dialog is deleted.
    if (AppNavigator *navigator = AppNavigator::of(this)) {
        navigator->openPopup(dialog);
    } else {
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    }
    emit consentDialogOpened();
}

void MyHomePage::onConsentAnswered(bool agreed) {
    // A refusal stores nothing, so the flag stays false and the next home page asks again.
    if (!agreed) {
        AppExit::request();
        return;
    }
    Preferences::instance().setBool(kConsentKey, true);
    m_consent = true;
    showTabs();
    fireAndForget(runKeyCheck());
}

// Index 1 is the tab screen because the constructor adds the consent screen first; swapping those
// two calls would break this.
void MyHomePage::showTabs() { m_states->setCurrentIndex(1); }

QCoro::Task<> MyHomePage::runKeyCheck() {
    QPointer<MyHomePage> self(this);
    const Json configs = co_await ApiConfigSource::instance().getApiConfigs();
    // The page may have been destroyed while the configurations were loading, so no member may be
    // used before this check. The toast's button can also be pressed much later and does its own
    // check.
    if (!self) co_return;
    const bool warn = !ApiKeyCheck::anyKeyed(configs);
    if (warn) {
        ToastUtils::showPersistent(
            L("请先到设置页面添加API配置", "Please add API configuration first"), L("知道了", "OK"),
            [self] {
                if (self) self->selectTab(HomeTabs::Settings);
            },
            AppTheme::colors().onPrimaryContainer, Qt::black);
    }
    // Emitted whether or not a warning was shown; the argument tells which.
    emit self->keyCheckFinished(warn);
}

void MyHomePage::retranslate() {
    for (int i = 0; i < m_buttons.size(); ++i) m_buttons[i]->setText(HomeTabs::label(i));
}

void MyHomePage::restyle() {
    // Style events can arrive before buildTabs() has made the bar, or while this method is itself
    // changing styles. Both cases return here.
    if (m_restyling || !m_bar) return;
    m_restyling = true;
    const auto &c = AppTheme::colors();
    // m_styledPrimary starts as an invalid colour, so the first call sets the sheet. Later calls
    // from selectTab() with the same primary colour skip that work and only redo the icons.
    if (c.primary != m_styledPrimary) {
        m_styledPrimary = c.primary;
        m_bar->setStyleSheet(QStringLiteral("#HomeBottomBar { background: %1; }"
                                            "#HomeBottomBar QToolButton { background: transparent; border: none;"
                                            " color: %2; padding: 6px 2px; font-size: 10pt; }"
                                            "#HomeBottomBar QToolButton:checked { color: %3; font-weight: bold; }")
                                 .arg(c.surface.name(), c.onSurfaceVariant.name(), c.primary.name()));
    }
    for (int i = 0; i < m_buttons.size(); ++i) {
        // The style sheet colours the button text but not the icon, so each icon is made again in
        // the colour for its state.
        const QColor color = i == m_selected ? c.primary : c.onSurfaceVariant;
        m_buttons[i]->setIcon(AppIcons::material(HomeTabs::iconName(i), color));
    }
    m_restyling = false;
}

void MyHomePage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) restyle();
    QWidget::changeEvent(event);
}
