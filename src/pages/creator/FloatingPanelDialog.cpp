/*
 * Builds a movable, resizable card around a page stack and keeps its place as an offset in pixels
 * plus width and height factors of the layer. Dragging, a resize of the layer, the entrance
 * animation and each showing end in applyGeometry(), which turns these into the widget's
 * rectangle. Visibility follows FloatingBallController: minimize() clears the flag there, and
 * syncShown() brings the widget in line with it. Pages come through openRoute(), which limits
 * names to routeNames() and makes a titled page itself where the navigator has none. start()
 * creates the storage later, once CreatorPrefsStep::opened() completes.
 */
#include "pages/creator/FloatingPanelDialog.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/creator/CreatorPrefsStep.h"
#include "pages/creator/CreatorStandInPage.h"
#include "pages/creator/FloatingBallController.h"
#include "pages/creator/ShortcutEntries.h"
#include "platform/Preferences.h"
#include "services/chat/page/OpenChats.h"
#include "services/creator/ShortcutBoard.h"
#include "services/storage/StorageService.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/HomeTabs.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {
const QString kShortcutRoute = QStringLiteral("/creator/shortcut");
const QString kInjectedRoute = QStringLiteral("/creator/injected_prompts");
constexpr int kRadius = 12;

QToolButton *headerButton(QWidget *parent, const QString &name, const QString &icon, int size) {
    QToolButton *b = AppIcons::toolButton(parent, name, AppIcons::feather(icon, Qt::white, size), QString());
    b->setIconSize(QSize(size, size));
    return b;
}

// The corner handle: a small rounded square with the expand icon.
class ResizeHandle : public QWidget {
public:
    explicit ResizeHandle(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("PanelResizeHandle"));
        setFixedSize(18, 18);
        setCursor(Qt::SizeFDiagCursor);
        m_icon = AppIcons::feather(QStringLiteral("maximize-2"), Qt::white, 14).pixmap(14, 14);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill(Qt::white);
        fill.setAlphaF(0.15f);
        QColor border(Qt::white);
        border.setAlphaF(0.4f);
        p.setPen(QPen(border, 1));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.drawPixmap(2, 2, m_icon);
    }

private:
    QPixmap m_icon;
};
} // namespace

// openRoute() accepts these names and sends others to the shortcuts page, so a new tool's route
// has to be added here before the panel can open it.
QStringList FloatingPanelDialog::routeNames() {
    return {kShortcutRoute,
            QStringLiteral("/creator/settings"),
            QStringLiteral("/creator/notebook"),
            QStringLiteral("/creator/eventbook"),
            QStringLiteral("/creator/livepage"),
            QStringLiteral("/creator/masks"),
            QStringLiteral("/creator/knowledge"),
            QStringLiteral("/creator/custom_prompts"),
            QStringLiteral("/creator/common_texts"),
            kInjectedRoute,
            QStringLiteral("/creator/mcp"),
            QStringLiteral("/creator/cloud")};
}

QString FloatingPanelDialog::routeTitle(const QString &name) {
    // Sections count from 0 and the leading slash makes section 0 empty: "/creator/mcp" splits
    // into "", "creator" and "mcp", so section 2 onward is the id "mcp".
    const QString id = name.section(QLatin1Char('/'), 2);
    if (ShortcutBoard::offeredIds().contains(id)) return ShortcutEntries::labelFor(id);
    if (id == QLatin1String("cloud")) return L("云服务", "Cloud Service");
    if (id == QLatin1String("notebook")) return L("记事本", "Notebook");
    if (id == QLatin1String("settings")) return L("设置", "Settings");
    return L("快捷方式", "Shortcut");
}

FloatingPanelDialog *FloatingPanelDialog::of(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (auto *panel = qobject_cast<FloatingPanelDialog *>(const_cast<QWidget *>(w))) return panel;
    return nullptr;
}

FloatingPanelDialog::FloatingPanelDialog(QWidget *layer) : QWidget(layer) {
    setObjectName(QStringLiteral("FloatingPanel"));
    setAttribute(Qt::WA_TranslucentBackground);
    // An explicit hide keeps this child from appearing along with its layer; syncShown() shows it
    // when the controller's flag is set.
    hide();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(0);

    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("PanelHeader"));
    m_header->setFixedHeight(kHeaderHeight);
    m_header->setCursor(Qt::SizeAllCursor);
    m_header->installEventFilter(this);
    auto *headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(8, 0, 4, 0);
    m_home = headerButton(m_header, QStringLiteral("PanelHomeButton"), QStringLiteral("home"), 16);
    connect(m_home, &QToolButton::clicked, this, &FloatingPanelDialog::goRoot);
    m_minimize = headerButton(m_header, QStringLiteral("PanelMinimizeButton"), QStringLiteral("chevron-down"), 20);
    connect(m_minimize, &QToolButton::clicked, this, [this] { fireAndForget(minimize()); });
    headerRow->addWidget(m_home);
    headerRow->addStretch(1);
    headerRow->addWidget(m_minimize);
    column->addWidget(m_header);

    auto *divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 40);"));
    column->addWidget(divider);

    m_navigator = new AppNavigator(this);
    m_navigator->setObjectName(QStringLiteral("PanelNavigator"));
    // Every page paints the window's surface over the card, as on the main window: a page
    // that leaves its ground to what is beneath (an empty list, a tab without a scroll area,
    // a page bar) would show the screen under the panel through it.
    QWidget *pages = m_navigator->pageHost();
    pages->setBackgroundRole(QPalette::Window);
    pages->setAutoFillBackground(true);
    column->addWidget(m_navigator, 1);
    openRoute(kShortcutRoute);

    m_handle = new ResizeHandle(this);
    m_handle->installEventFilter(this);
    m_handle->show(); // outside the layout: not shown with the panel otherwise

    if (parentWidget()) parentWidget()->installEventFilter(this);
    m_offset = centred();
    m_positioned = true;

    m_entrance.setDuration(kEntranceMs);
    m_entrance.setStartValue(0.0);
    m_entrance.setEndValue(1.0);
    m_entrance.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_entrance, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // m_fade is a QPointer and turns null when setGraphicsEffect(nullptr) deletes the effect,
        // so a later value cannot reach a dead object.
        if (m_fade) m_fade->setOpacity(value.toDouble());
        applyGeometry();
    });
    connect(&m_entrance, &QVariantAnimation::finished, this, [this] {
        // The effect costs every paint: it goes once the panel is opaque.
        setGraphicsEffect(nullptr);
        // The animation has stopped by now, so this call sets the full, unscaled rectangle.
        applyGeometry();
    });
    retranslate();
    applyGeometry();
    fireAndForget(start());
}

FloatingPanelDialog::~FloatingPanelDialog() = default;

QCoro::Task<> FloatingPanelDialog::start() {
    // The panel may be destroyed while the coroutine is suspended; after each wait this pointer is
    // checked before a member is touched.
    QPointer<FloatingPanelDialog> self(this);
    co_await CreatorPrefsStep::opened();
    if (!self) co_return;
    m_storage = std::make_unique<StorageService>(Preferences::instance());
    std::optional<QString> last;
    try {
        last = co_await m_storage->settings().getFloatingBallLastRoute();
    } catch (const std::exception &e) {
        qWarning().noquote() << "FloatingPanel: the last route could not be read:" << e.what();
    }
    if (!self) co_return;
    m_startRoute = last.value_or(kShortcutRoute);
}

void FloatingPanelDialog::retranslate() {
    m_home->setToolTip(L("快捷方式", "Shortcut"));
    m_minimize->setToolTip(L("最小化", "Minimize"));
}

void FloatingPanelDialog::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

QWidget *FloatingPanelDialog::buildRoute(const QString &name) {
    // This route waits for m_storage, which start() sets only later; until then it opens as a
    // progress page.
    if (name == kInjectedRoute && !m_storage) {
        return new CreatorStandInPage(CreatorStandInPage::Kind::Progress, [name] { return routeTitle(name); });
    }
    // Null is not a failure here: it tells openRoute() to use pushNamed().
    if (AppNavigator::hasRoute(name)) return nullptr; // the navigator builds it
    return new CreatorStandInPage(CreatorStandInPage::Kind::Empty, [name] { return routeTitle(name); });
}

QWidget *FloatingPanelDialog::openRoute(const QString &requested) {
    const QString name = routeNames().contains(requested) ? requested : kShortcutRoute;
    if (QWidget *page = buildRoute(name)) {
        m_navigator->push(page, name);
        return page;
    }
    return m_navigator->pushNamed(name);
}

void FloatingPanelDialog::goRoot() {
    // The predicate refuses every route, so nothing under the new shortcuts page is kept.
    m_navigator->pushNamedAndRemoveUntil(kShortcutRoute, [](const NavRoute &) { return false; });
    if (m_storage) fireAndForget(m_storage->settings().setFloatingBallLastRoute(kShortcutRoute));
    update();
}

QCoro::Task<> FloatingPanelDialog::minimize() {
    // The order matters: read the state, close the panel, then ask. With the flag already clear, a
    // pop-up heard by FloatingLayerObserver does not count as having hidden the panel, so closing
    // the question does not bring the panel back.
    const bool requesting = OpenChats::anyRequesting();
    FloatingBallController::instance().setPanelOpen(false);
    if (!requesting) co_return;
    QWidget *context = AppNavigator::root() ? static_cast<QWidget *>(AppNavigator::root()) : this;
    if (co_await confirmRefreshIfRequesting(context)) OpenChats::refreshActive();
}

QCoro::Task<bool> FloatingPanelDialog::confirmRefreshIfRequesting(QWidget *parent) {
    if (!OpenChats::anyRequesting()) co_return false;
    const bool yes = co_await DialogAwait::ask(
        parent ? parent->window() : nullptr, QStringLiteral("refreshChatDialog"), L("刷新聊天页面？", "Refresh Chat?"),
        L("当前聊天正在请求中，是否刷新页面？", "Chat is currently requesting. Refresh the page now?"),
        L("取消", "Cancel"), L("确定", "Confirm"));
    co_return yes;
}

void FloatingPanelDialog::syncShown() {
    const bool open = FloatingBallController::instance().isPanelOpen();
    // isHidden() tells whether the panel itself was hidden, where isVisible() would also be false
    // under a hidden layer. If flag and widget agree nothing happens, so repeated calls do not
    // refresh the tabs again.
    if (open == !isHidden()) return;
    if (!open) {
        hide();
        return;
    }
    // The entrance starts before show(), so the applyGeometry() below already sees a running
    // animation and the first frame is tiny and transparent rather than full size.
    if (!m_shownOnce) {
        m_shownOnce = true;
        playEntrance();
    } else {
        // The Settings page of the panel is a copy of the tab: it reloads its list each time.
        for (QWidget *w : m_navigator->findChildren<QWidget *>())
            if (auto *tab = dynamic_cast<RefreshableTab *>(w)) tab->refreshTab();
    }
    applyGeometry();
    show();
    raise();
}

void FloatingPanelDialog::playEntrance() {
    m_fade = new QGraphicsOpacityEffect(this);
    m_fade->setOpacity(0.0);
    setGraphicsEffect(m_fade);
    m_entrance.start();
}

QSizeF FloatingPanelDialog::area() const { return parentWidget() ? QSizeF(parentWidget()->size()) : QSizeF(size()); }

// With a 1000 x 800 layer and the initial factors 0.8 and 0.6 the panel is 800 x 480, which puts
// its corner at (100, 160).
QPointF FloatingPanelDialog::centred() const {
    const QSizeF a = area();
    return {(a.width() - m_widthFactor * a.width()) / 2, (a.height() - m_heightFactor * a.height()) / 2};
}

QPointF FloatingPanelDialog::topLeft() const { return m_positioned ? m_offset : centred(); }

// Keeps the whole panel inside the layer: for 800 x 480 in 1000 x 800, x stays in 0 to 200 and y
// in 0 to 320. The inner max keeps the upper bound from dropping below the lower, which std::clamp
// requires.
void FloatingPanelDialog::clampOffset() {
    const QSizeF a = area();
    const double w = m_widthFactor * a.width(), h = m_heightFactor * a.height();
    m_offset.setX(std::clamp(m_offset.x(), 0.0, std::max(0.0, a.width() - w)));
    m_offset.setY(std::clamp(m_offset.y(), 0.0, std::max(0.0, a.height() - h)));
}

// Reads the offset and factors without changing them, so a panel cut by a smaller window regains
// its size when the window grows. Example: a panel at x 200 in a layer 1000 wide spans 200 to
// 1000. In a layer of 800 the width wanted is 640, the right gap of -40 is clamped to 0, and the
// panel spans 200 to 800, 600 wide.
void FloatingPanelDialog::applyGeometry() {
    const QSizeF a = area();
    const double w = m_widthFactor * a.width(), h = m_heightFactor * a.height();
    const QPointF tl = topLeft();
    // After the window has shrunk the panel is cut back at its edges rather than leave it.
    const double right = std::clamp(a.width() - w - tl.x(), 0.0, a.width());
    const double bottom = std::clamp(a.height() - h - tl.y(), 0.0, a.height());
    QRectF r(tl, QPointF(std::max(tl.x(), a.width() - right), std::max(tl.y(), a.height() - bottom)));
    if (m_entrance.state() == QAbstractAnimation::Running) {
        // The rectangle shrinks about its centre: at value 0.5 an 800 x 480 panel becomes 400 x
        // 240. The floor of 0.01 keeps that panel at 8 x 5 on the first step instead of nothing.
        const double s = std::max(0.01, m_entrance.currentValue().toDouble());
        const QPointF c = r.center();
        r = QRectF(c.x() - r.width() * s / 2, c.y() - r.height() * s / 2, r.width() * s, r.height() * s);
    }
    setGeometry(QRect(int(std::lround(r.x())), int(std::lround(r.y())), int(std::lround(r.width())),
                      int(std::lround(r.height()))));
}

void FloatingPanelDialog::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The handle lies outside the layout, so it is placed here, 6 px from both edges, and raised
    // above the pages. It is used unchecked: the constructor has to create it before it first sets
    // the geometry.
    m_handle->move(width() - 6 - m_handle->width(), height() - 6 - m_handle->height());
    m_handle->raise();
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    // Child widgets are clipped to the mask as well; without it the pages' filled background would
    // square off the rounded corners.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void FloatingPanelDialog::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor card(Qt::black);
    card.setAlphaF(0.87f);
    QColor border(Qt::white);
    border.setAlphaF(0.22f);
    p.setPen(QPen(border, 2));
    p.setBrush(card);
    // A 2 px pen straddles its path, so the 1 px inset keeps the whole border within the widget,
    // in the 2 px margin the layout leaves free.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius, kRadius);
}

bool FloatingPanelDialog::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget()) {
        // A hidden panel skips this, since syncShown() applies the geometry before showing it.
        // Returning false leaves the event to the layer as well.
        if (event->type() == QEvent::Resize && isVisible()) applyGeometry();
        return false;
    }
    if (watched != m_header && watched != m_handle) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() != Qt::LeftButton) break;
        m_drag = watched == m_header ? Drag::Move : Drag::Resize;
        // Global positions are used because the header and the handle move with the panel: a local
        // position would shift with every step of the drag.
        m_lastGlobal = e->globalPosition();
        return true;
    }
    case QEvent::MouseMove: {
        if (m_drag == Drag::None) break;
        auto *e = static_cast<QMouseEvent *>(event);
        const QPointF delta = e->globalPosition() - m_lastGlobal;
        m_lastGlobal = e->globalPosition();
        const QSizeF a = area();
        if (m_drag == Drag::Move) {
            m_offset = topLeft() + delta;
            m_positioned = true;
        } else if (a.width() > 0 && a.height() > 0) {
            // The pointer's way is turned into a share of the layer: 80 px down in a layer 800
            // high adds 0.1, so 0.6 becomes 0.7, or 560 px.
            m_widthFactor = std::clamp(m_widthFactor + delta.x() / a.width(), 0.5, 0.8);
            m_heightFactor = std::clamp(m_heightFactor + delta.y() / a.height(), 0.5, 0.8);
            m_offset = topLeft();
            m_positioned = true;
        }
        // Growing a panel that sits at the right or bottom edge pushes it back, as a larger size
        // leaves less room for the offset.
        clampOffset();
        applyGeometry();
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (m_drag == Drag::None) break;
        m_drag = Drag::None;
        return true;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}
