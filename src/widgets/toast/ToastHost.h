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

    explicit ToastHost(QWidget *window);
    ~ToastHost() override;

    // Replaces the toast on screen at once.
    void show(ToastWidget::Options options);
    // Hides the toast on screen with a short fade.
    void hideCurrent();
    // Removes the toast on screen at once.
    void clear();

    ToastWidget *current() const { return m_current.data(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The window a new toast goes to: the modal dialog or other active window in front, else
    // the main window.
    QWidget *frontWindow() const;
    // The layer in another window that holds the toast, made or moved there on demand.
    QWidget *layerIn(QWidget *window);
    void place();
    void checkExpiry();

    QPointer<ToastWidget> m_current;
    QPointer<QWidget> m_away; // the layer in the window in front, when there is one
    QTimer m_expiry;
};
