#pragma once
// Short floating messages through the one toast host of the main window: a new toast stacks
// below those on screen, an error outranking a hint (ToastHost::show). Before the host is
// mounted every show operation shows nothing and returns.

#include <QColor>
#include <QString>
#include <functional>

class ToastHost;
class QWidget;

class ToastUtils {
public:
    static constexpr int kInfoMs = 2000;
    static constexpr int kWarningMs = 3000;
    static constexpr qint64 kStayMs = 31536000LL * 1000; // 365 days: until closed or replaced

    static void showInfo(const QString &message, int durationMs = kInfoMs);
    static void showWarning(const QString &message, int durationMs = kWarningMs);
    // With Copy and Close; a "_server" + "LateInitializationError" text is only logged.
    static void showError(const QString &message);
    // Stays until its action, its close button, a horizontal drag or the next persistent toast.
    static void showPersistent(const QString &message, const QString &actionLabel, std::function<void()> action,
                               const QColor &background = Qt::black, const QColor &textColor = Qt::white);
    static void hideCurrentSnackBar();
    static void clearSnackBars();

    // The host of the main window; nullptr unmounts.
    static void mount(ToastHost *host);
    static bool isMounted();
    static ToastHost *host();

    // The error-hook filter: the MCP client's handle used before it was set.
    static bool isFilteredError(const QString &text);
};
