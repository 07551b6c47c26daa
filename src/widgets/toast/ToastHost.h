#pragma once
// The overlay at the bottom of the main window that shows the current toast above every
// page and layer. While a modal dialog or another window of the application is in front, the
// toast is shown at the bottom of that window instead, so it is never drawn behind it.
// Toasts expire by the application clock, checked a few times a second.

#include <QColor>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

class QLabel;

// One toast on screen.
class ToastWidget : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Info, Warning, Error, Persistent };
    struct Options {
        Kind kind = Kind::Info;
        QString message;
        qint64 durationMs = 2000;
        QColor background = Qt::black;
        QColor textColor = Qt::white;
        QString actionLabel;
        std::function<void()> action;
    };
    ToastWidget(Options options, QWidget *parent);

    const Options &options() const { return m_options; }
    QString message() const { return m_options.message; }
    qint64 deadlineMs() const { return m_deadline; }

signals:
    // The toast asks to be hidden (tap, Close, Copy, action, drag).
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void copyAndClose();

    Options m_options;
    qint64 m_deadline = 0;
    QTimer m_longPress;
    QPoint m_pressPos;
    bool m_pressed = false;
    bool m_longPressed = false;
    int m_dragX = 0;
};

class ToastHost : public QWidget {
    Q_OBJECT
public:
    // A visible widget with this property set that sits on the window's bottom edge is kept
    // clear: toasts float above it.
    static constexpr const char *kAvoidProperty = "kovraToastAvoid";
    // Toasts on screen at once, stacked upwards from the bottom edge, the newest lowest.
    static constexpr int kMaxShown = 3;

    explicit ToastHost(QWidget *window);
    ~ToastHost() override;

    // Shows a toast below the ones on screen, which stay until their own time ends or they are
    // closed, so that none is gone before it could be read. The same text of the same kind on
    // screen gives way to it, a persistent toast to the next persistent one. With kMaxShown on
    // screen, the oldest of a lower rank (an info below a warning below an error or a persistent
    // toast) gives way, else a new info or warning replaces the oldest of its own rank; a new
    // error or persistent toast with none below it waits until a place is free (the waiting
    // ones by rank, then in order).
    void show(ToastWidget::Options options);
    // Hides the newest toast on screen with a short fade.
    void hideCurrent();
    // Hides this toast with a short fade when it is on screen.
    void hide(ToastWidget *toast);
    using QWidget::hide;
    // Removes every toast on screen and waiting, at once.
    void clear();

    // The newest toast on screen (not fading out).
    ToastWidget *current() const;
    // The toasts on screen, oldest first.
    QList<ToastWidget *> shown() const;
    // The toasts waiting for a place.
    int waitingCount() const { return int(m_waiting.size()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The window a new toast goes to: the modal dialog or other active window in front, else
    // the main window.
    QWidget *frontWindow() const;
    // The layer in another window that holds the toast, made or moved there on demand.
    QWidget *layerIn(QWidget *window);
    void display(ToastWidget::Options options);
    // Takes a toast off the screen: faded out or at once.
    void remove(ToastWidget *toast, bool fade);
    // Shows waiting toasts while there is room.
    void showWaiting();
    void prune();
    void place();
    void checkExpiry();

    QList<QPointer<ToastWidget>> m_shown; // oldest first
    QList<ToastWidget::Options> m_waiting;
    QPointer<QWidget> m_away; // the layer in the window in front, when there is one
    QTimer m_expiry;
};
