/*
 * Turns a message into toast options and hands them to the one mounted ToastHost. Each show
 * function fills in kind, duration and colors and passes through showToast, which drops the
 * message when no host is mounted. The host is reached through a single QPointer that mount sets.
 */
#include "widgets/toast/ToastUtils.h"

#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastHost.h"

#include <QDebug>
#include <QPointer>

namespace {

// The slot does not own the host. When the host is destroyed the pointer turns null by itself, and
// later calls do nothing, just as before mounting.
QPointer<ToastHost> &hostSlot() {
    static QPointer<ToastHost> host;
    return host;
}

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

void showToast(ToastWidget::Options options) {
    if (ToastHost *host = hostSlot().data()) host->show(std::move(options));
}

} // namespace

// Both parts have to occur, in either order and with matching case; a message with only one of
// them is shown.
bool ToastUtils::isFilteredError(const QString &text) {
    return text.contains(QLatin1String("_server")) && text.contains(QLatin1String("LateInitializationError"));
}

void ToastUtils::showInfo(const QString &message, int durationMs) {
    ToastWidget::Options options;
    options.kind = ToastWidget::Kind::Info;
    options.message = message;
    options.durationMs = durationMs;
    options.background = withOpacity(Qt::black, 0.9);
    showToast(std::move(options));
}

// Has the same background as an error; the kind is what gives it a lower rank, a limited time and
// no buttons.
void ToastUtils::showWarning(const QString &message, int durationMs) {
    ToastWidget::Options options;
    options.kind = ToastWidget::Kind::Warning;
    options.message = message;
    options.durationMs = durationMs;
    options.background = withOpacity(AppTheme::colors().error, 0.9);
    showToast(std::move(options));
}

void ToastUtils::showError(const QString &message) {
    if (isFilteredError(message)) {
        qDebug().noquote() << "ToastUtils.showError - dropped a filtered error:" << message;
        return;
    }
    ToastWidget::Options options;
    options.kind = ToastWidget::Kind::Error;
    options.message = message;
    // This many milliseconds exceeds a 32-bit int, which is why durationMs in the options is a
    // qint64.
    options.durationMs = kStayMs;
    options.background = withOpacity(AppTheme::colors().error, 0.9);
    showToast(std::move(options));
}

void ToastUtils::showPersistent(const QString &message, const QString &actionLabel, std::function<void()> action,
                                const QColor &background, const QColor &textColor) {
    ToastWidget::Options options;
    options.kind = ToastWidget::Kind::Persistent;
    options.message = message;
    options.durationMs = kStayMs;
    options.background = withOpacity(background, 0.9);
    options.textColor = textColor;
    options.actionLabel = actionLabel;
    options.action = std::move(action);
    showToast(std::move(options));
}

// Only the newest toast goes; the older ones stay, and a waiting one may take the free place.
void ToastUtils::hideCurrentSnackBar() {
    if (ToastHost *host = hostSlot().data()) host->hideCurrent();
}

void ToastUtils::clearSnackBars() {
    if (ToastHost *host = hostSlot().data()) host->clear();
}

// Only the pointer is replaced. Toasts on the previous host stay there until their time ends.
void ToastUtils::mount(ToastHost *host) { hostSlot() = host; }

bool ToastUtils::isMounted() { return !hostSlot().isNull(); }

ToastHost *ToastUtils::host() { return hostSlot().data(); }
