#pragma once
// One LivePage over the main window: a frameless modal dialog whose barrier (black at 30 %)
// fills the window, holding the page panel (as wide as the window less 32, at most 85 % of
// its height) with the web view, a close button, a progress ring while the page prepares and
// loads, and the red dot of script errors with its panel (the first 50 listed, Copy copies
// every kept one, Clear empties the list). Esc, the close button and a click on the barrier
// close it; nothing is saved. A page whose render process ends shows a notice in the panel.
//
// The page is served from memory under its own kovra-livepage address; the native side
// (environment, injection, handlers) is the LivePageSession, whose channel object is the
// page's "kovraBridge". The page height follows the content: 300 until the first load, then
// the content's height plus 20 (the maximum when it is under 300 or the page uses "100vh"),
// measured again 80 ms later.

#include "core/Json.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QUrl>
#include <optional>

class LivePageErrorPanel;
class LivePageRequestFilter;
class LivePageSession;
class LivePageWebPage;
class QToolButton;
class QWebChannel;
class QWebEngineLoadingInfo;
class QWebEngineView;
class Spinner;
class WebProcessNotice;

struct LivePageOverlayInputs {
    QString slug;
    QString name;
    QString htmlCode;
    Json data = Json::object();
    std::optional<QString> chatId;
    std::optional<Json> chatEnvironment; // {role, mask}, pictures as file: addresses
    std::optional<Json> apiConfig;
};

class LivePageOverlayDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kInitialHeight = 300;
    static constexpr int kSwitchHeight = 240;
    static constexpr int kMinimumHeight = 200;

    // Opens the overlay over the window of `context` (or the active window) and returns it;
    // it deletes itself when closed.
    static LivePageOverlayDialog *open(QWidget *context, LivePageOverlayInputs inputs);
    // The same from a request map {slug, name, htmlCode, data, chatId, environment, api}.
    static LivePageOverlayDialog *openRequest(QWidget *context, const Json &request);
    static LivePageOverlayInputs inputsFrom(const Json &request);

    LivePageOverlayDialog(LivePageOverlayInputs inputs, QWidget *window);
    ~LivePageOverlayDialog() override;

    LivePageSession *session() const { return m_session; }
    QWebEngineView *webView() const { return m_view; }
    LivePageWebPage *webPage() const { return m_page; }
    bool isReady() const { return m_ready; }
    bool isLoading() const { return m_loading; }
    int pageHeight() const { return m_pageHeight; }
    int maximumPageHeight() const;
    QUrl pageUrl() const { return m_url; }
    // The panel that holds the page, in the dialog's coordinates.
    QRect panelRect() const;

signals:
    // A load of the current page finished (true) or failed (false).
    void pageLoaded(bool ok);
    // The height after the second measurement of a load.
    void heightSettled(int height);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onReady();
    void loadCurrent();
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void measure(bool first);
    void applyMeasured(const QVariant &value, bool first);
    void setPageHeight(int height);
    void setLoading(bool loading);
    void relayout();
    void updateErrors();
    void followWindow();

    LivePageOverlayInputs m_inputs;
    LivePageSession *m_session = nullptr;
    QPointer<QWidget> m_window;
    QWidget *m_panel = nullptr;
    QWebEngineView *m_view = nullptr;
    LivePageWebPage *m_page = nullptr;
    QWebChannel *m_channel = nullptr;
    LivePageRequestFilter *m_filter = nullptr;
    Spinner *m_spinner = nullptr;
    QToolButton *m_close = nullptr;
    QToolButton *m_dot = nullptr;
    LivePageErrorPanel *m_errorPanel = nullptr;
    WebProcessNotice *m_processNotice = nullptr;
    QUrl m_url;
    bool m_ready = false;
    bool m_loading = true;
    int m_pageHeight = kInitialHeight;
    quint64 m_loadSerial = 0;
};
