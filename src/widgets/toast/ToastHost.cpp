/*
 * Shows short messages stacked at the bottom of the window in front. ToastHost::show decides
 * whether a message replaces one on screen, is displayed or waits; display builds the widget in
 * the right layer and place sizes the stack. A ToastWidget does not delete itself: it emits
 * closeRequested, and the host's remove takes it out of m_shown, fades or hides it and lets
 * waiting messages in. A toast that is fading out is still a child of its layer but no longer in
 * m_shown. One timer in the host ends the toasts whose time is up.
 */
#include "widgets/toast/ToastHost.h"

#include "l10n/L.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kLongPressMs = 500;
constexpr int kHideMs = 150;
constexpr int kExpiryCheckMs = 50;
constexpr int kDragDismissPx = 80;
constexpr int kMargin = 12;

// QColor::name() gives #rrggbb without the alpha, so a translucent text color comes out opaque.
QString textCss(const QColor &c) { return QStringLiteral("color: %1; background: transparent;").arg(c.name()); }

QPushButton *flatButton(const QString &text, const QColor &color, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; padding: 4px 10px;"
                                         " font-weight: bold; border: none; }"
                                         "QPushButton:hover { background: rgba(255,255,255,0.12); }")
                              .arg(color.name()));
    return button;
}

// The message as shown: a run without a break opportunity longer than a toast is wide (a
// path, a file name, an address) gets invisible break points, so it wraps rather than being
// cut at the edge. Copy takes the message itself.
QString wrappable(const QString &message) {
    // The 25th character of a run gets a zero-width space before it and counts as the first of a
    // new run. A path of 60 characters without spaces gets break points before characters 25 and
    // 49.
    constexpr int kLongestRun = 24;
    QString out;
    out.reserve(message.size());
    int run = 0;
    for (const QChar c : message) {
        run = c.isSpace() ? 0 : run + 1;
        // A break between the halves of a surrogate pair would destroy the character, so it is put
        // off to the next character that is not a low surrogate.
        if (run > kLongestRun && !c.isLowSurrogate()) {
            out += QChar(0x200B);
            run = 1;
        }
        out += c;
    }
    return out;
}

} // namespace

ToastWidget::ToastWidget(Options options, QWidget *parent) : QWidget(parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("Toast"));
    setAttribute(Qt::WA_StyledBackground, false);
    // The time runs from construction, and display constructs the widget only when there is a
    // place for it, so a message that had to wait still gets its full duration.
    m_deadline = Clock::nowMillis() + m_options.durationMs;
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        // Tells the release that follows that this press was a long one, so that it is not taken
        // for a tap as well. Only an error is copied by holding.
        m_longPressed = true;
        if (m_options.kind == Kind::Error) copyAndClose();
    });

    const auto &metrics = AppTheme::metrics();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(metrics.spacingLarge, metrics.spacing, metrics.spacing, metrics.spacing);
    column->setSpacing(metrics.spacingSmall);
    auto *row = new QHBoxLayout();
    column->addLayout(row);
    auto *label = new QLabel(wrappable(m_options.message), this);
    label->setObjectName(QStringLiteral("ToastMessage"));
    // Messages can contain angle brackets; as plain text they are shown literally and not read as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(textCss(m_options.textColor));
    // Presses on the text must reach the toast itself, whose handlers tell tap, long press and
    // drag apart.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label, 1);

    if (m_options.kind == Kind::Error) {
        auto *buttons = new QHBoxLayout();
        buttons->addStretch(1);
        auto *copy = flatButton(L("复制", "Copy"), m_options.textColor, this);
        copy->setObjectName(QStringLiteral("ToastCopy"));
        copy->setIcon(AppIcons::feather(QStringLiteral("copy"), m_options.textColor, 16));
        auto *close = flatButton(L("关闭", "Close"), m_options.textColor, this);
        close->setObjectName(QStringLiteral("ToastClose"));
        connect(copy, &QPushButton::clicked, this, &ToastWidget::copyAndClose);
        connect(close, &QPushButton::clicked, this, &ToastWidget::closeRequested);
        buttons->addWidget(copy);
        buttons->addWidget(close);
        column->addLayout(buttons);
    } else if (m_options.kind == Kind::Persistent) {
        auto *action = flatButton(m_options.actionLabel, m_options.textColor, this);
        action->setObjectName(QStringLiteral("ToastAction"));
        connect(action, &QPushButton::clicked, this, [this] {
            // Hide first, then run the action (which may show another toast).
            auto run = m_options.action;
            // The host drops this toast from m_shown during the signal. A persistent toast shown
            // by the action therefore does not meet this one in the list.
            emit closeRequested();
            if (run) run();
        });
        auto *close = new QPushButton(this);
        close->setObjectName(QStringLiteral("ToastClose"));
        close->setIcon(AppIcons::feather(QStringLiteral("x"), m_options.textColor, 16));
        close->setToolTip(L("关闭", "Close"));
        close->setFlat(true);
        close->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; padding: 4px; }"));
        connect(close, &QPushButton::clicked, this, &ToastWidget::closeRequested);
        row->addWidget(action);
        row->addWidget(close);
    }
}

// Serves both the Copy button and the long press. The toast only asks to be closed; it stays alive
// until the host deletes it.
void ToastWidget::copyAndClose() {
    m_longPress.stop();
    Clipboard::instance().setText(m_options.message);
    emit closeRequested();
}

void ToastWidget::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // Drawn opaque: what lies under a toast never shows through its text.
    QColor background = m_options.background;
    background.setAlpha(255);
    painter.fillPath(path, background);
}

void ToastWidget::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_pressed = true;
    m_longPressed = false;
    // Kept in global coordinates because the toast moves with the pointer during a drag; a
    // position relative to the widget would shift along with it.
    m_pressPos = event->globalPosition().toPoint();
    m_dragX = 0;
    m_longPress.start();
}

void ToastWidget::mouseMoveEvent(QMouseEvent *event) {
    if (!m_pressed) return;
    const int dx = event->globalPosition().toPoint().x() - m_pressPos.x();
    // Up to 8 pixels of movement still count as holding still. Beyond that the press is a drag and
    // must not copy the message.
    if (std::abs(dx) > 8) m_longPress.stop();
    // Follows a horizontal drag; far enough dismisses it.
    move(pos().x() - m_dragX + dx, pos().y());
    // Remembers the offset already applied, which the next move takes out before adding the new
    // one. With dx 30 and then 50, x goes from 0 to 30 to 50; without this it would end at 80.
    m_dragX = dx;
}

// The last horizontal offset decides: 80 pixels or more to either side closes the toast, a smaller
// one puts it back, and none at all makes it a tap. So -80 closes and 79 returns.
void ToastWidget::mouseReleaseEvent(QMouseEvent *event) {
    if (!m_pressed || event->button() != Qt::LeftButton) return;
    m_pressed = false;
    m_longPress.stop();
    if (std::abs(m_dragX) >= kDragDismissPx) {
        emit closeRequested();
        return;
    }
    if (m_dragX != 0) {
        move(pos().x() - m_dragX, pos().y());
        m_dragX = 0;
        return;
    }
    // A tap closes an error only; an info or warning leaves by time or drag, a persistent toast by
    // its buttons or a drag. After a long press the toast has already asked to be closed.
    if (!m_longPressed && m_options.kind == Kind::Error) emit closeRequested();
}

ToastHost::ToastHost(QWidget *window) : QWidget(window) {
    setObjectName(QStringLiteral("ToastHost"));
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
    // The filter on the parent window is how the host learns that the window was resized or got a
    // new child.
    window->installEventFilter(this);
    // Only the interval is set here. display starts the timer, and remove stops it when no toast
    // is left.
    m_expiry.setInterval(kExpiryCheckMs);
    connect(&m_expiry, &QTimer::timeout, this, &ToastHost::checkExpiry);
}

ToastHost::~ToastHost() = default;

// A modal dialog goes before the active window. The parent is used when the application has no
// active window, when the window found is the host's own, and when it is not visible. Popups, tool
// tips and splash screens are passed over: a layer is a child of its window and would be destroyed
// with it.
QWidget *ToastHost::frontWindow() const {
    QWidget *home = parentWidget();
    QWidget *front = QApplication::activeModalWidget();
    if (!front) {
        QWidget *active = QApplication::activeWindow();
        const Qt::WindowType type = active ? active->windowType() : Qt::Widget;
        if (active && type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen) front = active;
    }
    if (!front || !home || front == home->window() || !front->isVisible()) return home;
    return front;
}

// Keeps one layer outside the main window, in m_away. If that window is destroyed, its layer goes
// too, the QPointer turns null and the next call makes a new layer.
QWidget *ToastHost::layerIn(QWidget *window) {
    if (m_away && m_away->parentWidget() == window) return m_away;
    if (m_away) {
        m_away->parentWidget()->removeEventFilter(this);
        // Deletion is deferred so that display can first move the toasts into the new layer.
        // Deleting at once would take them along as children; a toast still fading there does go
        // with the old layer.
        m_away->deleteLater();
    }
    m_away = new QWidget(window);
    m_away->setObjectName(QStringLiteral("ToastLayer"));
    m_away->setAttribute(Qt::WA_TranslucentBackground);
    window->installEventFilter(this);
    return m_away;
}

namespace {
// A higher rank may push out a lower one. Errors and persistent toasts share the top rank, so
// neither pushes out the other.
int rankOf(ToastWidget::Kind kind) {
    switch (kind) {
    case ToastWidget::Kind::Info: return 0;
    case ToastWidget::Kind::Warning: return 1;
    case ToastWidget::Kind::Error:
    case ToastWidget::Kind::Persistent: return 2;
    }
    return 0;
}
constexpr int kStackSpacing = 8;
} // namespace

ToastWidget *ToastHost::current() const {
    for (auto it = m_shown.crbegin(); it != m_shown.crend(); ++it)
        if (*it) return it->data();
    return nullptr;
}

QList<ToastWidget *> ToastHost::shown() const {
    QList<ToastWidget *> out;
    for (const QPointer<ToastWidget> &toast : m_shown)
        if (toast) out << toast.data();
    return out;
}

// A toast destroyed together with its window leaves a null pointer behind. Such entries have to go
// before m_shown is counted or tested for being empty, or a dead toast would hold a place.
void ToastHost::prune() {
    m_shown.removeIf([](const QPointer<ToastWidget> &toast) { return toast.isNull(); });
}

void ToastHost::show(ToastWidget::Options options) {
    prune();
    // shown() returns a separate list, so remove may change m_shown while the loop runs.
    for (ToastWidget *toast : shown()) {
        const bool same = toast->message() == options.message && toast->options().kind == options.kind;
        const bool persistent = toast->options().kind == ToastWidget::Kind::Persistent &&
                                options.kind == ToastWidget::Kind::Persistent;
        if (same || persistent) remove(toast, false);
    }
    if (m_shown.size() >= kMaxShown) {
        ToastWidget *lower = nullptr;
        for (ToastWidget *toast : shown()) {
            if (rankOf(toast->options().kind) >= rankOf(options.kind)) continue;
            // The strict comparison keeps the oldest among toasts of equal rank. With info A, a
            // warning and info B on screen, a new error picks info A.
            if (!lower || rankOf(toast->options().kind) < rankOf(lower->options().kind)) lower = toast;
        }
        // A hint or a warning is news only while it is fresh: the oldest of its own rank gives
        // way to it. An error stays until it is read, so a new one waits behind the others.
        if (!lower && rankOf(options.kind) < rankOf(ToastWidget::Kind::Error)) {
            for (ToastWidget *toast : shown()) {
                if (rankOf(toast->options().kind) != rankOf(options.kind)) continue;
                lower = toast;
                break;
            }
        }
        if (!lower) {
            // Waits behind those of its rank and above, before those below it.
            qsizetype at = m_waiting.size();
            while (at > 0 && rankOf(m_waiting[at - 1].kind) < rankOf(options.kind)) --at;
            // Walking back from the end keeps the order of arrival within a rank. With waiting
            // ranks 2, 1, 0 a new warning of rank 1 steps over the 0, stops at the equal 1 and
            // goes in at index 2.
            m_waiting.insert(at, std::move(options));
            return;
        }
        remove(lower, false);
    }
    display(std::move(options));
}

void ToastHost::display(ToastWidget::Options options) {
    QWidget *front = frontWindow();
    QWidget *layer = front == parentWidget() ? this : layerIn(front);
    // The toasts on screen follow into the window in front.
    for (ToastWidget *toast : shown()) {
        if (toast->parentWidget() == layer) continue;
        // setParent hides a widget, so each moved toast has to be shown again.
        toast->setParent(layer);
        toast->show();
    }
    if (layer == this && m_away) m_away->hide();
    auto *toast = new ToastWidget(std::move(options), layer);
    m_shown.append(toast);
    // A toast already fading can still ask to be closed. The check ignores that, so a second fade
    // is not started.
    connect(toast, &ToastWidget::closeRequested, this, [this, toast] {
        if (m_shown.contains(toast)) remove(toast, true);
    });
    layer->show();
    toast->show();
    // Has to follow the append and the move between layers: place takes the layer from the first
    // toast in m_shown and relies on the others being in the same one.
    place();
    layer->raise();
    m_expiry.start();
}

// The toast leaves m_shown at once even when it fades, so its place is free and current() no
// longer returns it.
void ToastHost::remove(ToastWidget *toast, bool fade) {
    m_shown.removeAll(toast);
    prune();
    // display, called through showWaiting below, starts the timer again if a waiting toast comes
    // up.
    if (m_shown.isEmpty()) m_expiry.stop();
    if (!fade) {
        toast->hide();
        toast->deleteLater();
    } else {
        auto *effect = new QGraphicsOpacityEffect(toast);
        toast->setGraphicsEffect(effect);
        auto *animation = new QPropertyAnimation(effect, "opacity", toast);
        animation->setDuration(kHideMs);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        connect(animation, &QPropertyAnimation::finished, this, [this, toast] {
            toast->deleteLater();
            // The layer has to stay visible for the length of the fade, so it is hidden only now,
            // and only if no other toast has come up in the meantime.
            if (m_shown.isEmpty() && m_waiting.isEmpty()) {
                QWidget::hide();
                if (m_away) m_away->hide();
            }
        });
        // Clicks during the fade go to what lies beneath the toast.
        toast->setAttribute(Qt::WA_TransparentForMouseEvents);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    showWaiting();
    if (!m_shown.isEmpty()) place();
    else if (!fade) {
        // With nothing left to fade, the layers can go at once; after a fade the finished handler
        // does this.
        QWidget::hide();
        if (m_away) m_away->hide();
    }
}

// display appends to m_shown on every pass, so the loop ends when the places are full or the queue
// is empty.
void ToastHost::showWaiting() {
    while (!m_waiting.isEmpty() && m_shown.size() < kMaxShown) display(m_waiting.takeFirst());
}

void ToastHost::hideCurrent() {
    if (ToastWidget *toast = current()) remove(toast, true);
}

void ToastHost::hide(ToastWidget *toast) {
    if (toast && m_shown.contains(toast)) remove(toast, true);
}

// Goes through the children of both layers and not through m_shown, because a fading toast is no
// longer in that list. The queue is emptied too, so nothing moves up into the free places.
void ToastHost::clear() {
    m_expiry.stop();
    m_waiting.clear();
    m_shown.clear();
    for (QWidget *layer : {static_cast<QWidget *>(this), m_away.data()}) {
        if (!layer) continue;
        for (auto *toast : layer->findChildren<ToastWidget *>(Qt::FindDirectChildrenOnly)) {
            toast->hide();
            toast->deleteLater();
        }
        if (layer != this) layer->hide();
    }
    QWidget::hide();
}

// A toast of 2000 ms goes at the first check at or after its deadline, normally within 50 ms.
// Waiting toasts that remove brings up are not in the list being walked and are first checked on
// the next tick.
void ToastHost::checkExpiry() {
    const qint64 now = Clock::nowMillis();
    for (ToastWidget *toast : shown())
        if (now >= toast->deadlineMs()) remove(toast, true);
}

void ToastHost::place() {
    const QList<ToastWidget *> toasts = shown();
    QWidget *layer = toasts.isEmpty() ? nullptr : toasts.first()->parentWidget();
    QWidget *window = layer ? layer->parentWidget() : nullptr;
    if (!window) return;
    const int width = std::max(0, window->width() - 2 * kMargin);
    int total = 0;
    for (ToastWidget *toast : toasts) {
        toast->setFixedWidth(width);
        // The message wraps, so the height depends on the width. heightForWidth is not positive
        // when the layout has no such dependence, and the size hint is used then.
        const int height = toast->heightForWidth(width) > 0 ? toast->heightForWidth(width) : toast->sizeHint().height();
        toast->setFixedHeight(height);
        toast->move(0, total);
        total += height + kStackSpacing;
    }
    // Takes off the gap after the last toast. Heights 40 and 60 put the second toast at y 48 and
    // give 116 - 8 = 108 in total.
    total -= kStackSpacing;
    // Toasts float above a bar at the bottom edge (the home page's tab bar) rather than over it.
    int inset = 0;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->property(kAvoidProperty).toBool()) continue;
        // Followed while it lives: a bar that grows, moves or hides places the toasts again.
        w->installEventFilter(this);
        // Tested after the filter is installed, so a hidden bar is followed too and its Show event
        // leads back here.
        if (!w->isVisible()) continue;
        const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        // QRect::bottom() is the last row inside the rectangle. In a window 600 high a bar on the
        // edge has bottom 599; 598 still counts, 597 does not. Of several bars the tallest sets
        // the inset.
        if (r.bottom() >= window->height() - 2) inset = std::max(inset, r.height());
    }
    // With a window 600 high, a stack of 108 and a bar of 50, the top is 600 - 50 - 108 - 12 =
    // 430.
    layer->setGeometry(kMargin, window->height() - inset - total - kMargin, width, total);
}

bool ToastHost::eventFilter(QObject *watched, QEvent *event) {
    // The main window belongs to the host itself, the window in front to m_away. Anything else
    // watched has no layer and can only be a bar that place found.
    QWidget *layer = watched == parentWidget()                     ? static_cast<QWidget *>(this)
                     : m_away && watched == m_away->parentWidget() ? m_away.data()
                                                                   : nullptr;
    if (watched != parentWidget() && !layer && watched->property(kAvoidProperty).toBool()) {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show || type == QEvent::Hide) &&
            !m_shown.isEmpty())
            place();
        return QWidget::eventFilter(watched, event);
    }
    if (layer) {
        // Only the layer that holds the toasts is placed again; resizing the main window changes
        // nothing while they are shown in another one.
        if (event->type() == QEvent::Resize && current() && current()->parentWidget() == layer) place();
        if (event->type() == QEvent::ChildAdded && layer->isVisible()) layer->raise(); // stay above new layers
    }
    return QWidget::eventFilter(watched, event);
}
