#pragma once
// The root of the user interface: the one main window. It holds the root navigator (route
// "/" is the home page) with its overlay layer, and above everything the toast host,
// mounted once the window is shown. A new seed colour re-themes the open window with a
// short cross-fade; a language change makes every widget re-read its texts in place.

#include <QColor>
#include <QMainWindow>
#include <QPointer>

class AppNavigator;
class ToastHost;
class QLabel;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Start-up's last step: applies the theme of the seed colour, opens "/" and follows
    // colour and language changes from now on. Runs once.
    void startRoot(const QColor &seed);
    bool rootStarted() const { return m_started; }

    AppNavigator *navigator() const { return m_navigator; }
    ToastHost *toastHost() const { return m_toasts; }
    // The seed colour in effect.
    QColor seedColor() const { return m_seed; }

    // Registers route "/" (the home page) unless it is registered already.
    static void registerRootRoutes();

signals:
    // After a colour change has been applied (the cross-fade may still run).
    void themeApplied(QColor seed);
    // After every widget has re-read its texts.
    void languageApplied();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void applyTheme(const QColor &seed);
    void applyLanguage();
    // Runs the start-up's idle warm-up at index, then queues the next one.
    void runWarmup(size_t index);

    AppNavigator *m_navigator = nullptr;
    ToastHost *m_toasts = nullptr;
    QColor m_seed;
    bool m_started = false;
    bool m_iconPending = true;
};
