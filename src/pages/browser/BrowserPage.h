#pragma once
// The in-app image browser (route "/browser", no arguments, no result). Two faces in one page:
// the home face (address field, and the bookmark and visit lists of BrowserListsSeam) and the
// web face (an app bar that slides away on scrolling, a progress bar and a web view). Pictures
// become roles through "/image_to_card"; downloads go through BrowserDownloadFlow.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

template <class Base>
class ElidedText;
class BrowserBridge;
class BrowserWebPage;
class BrowserWebView;
class PageBar;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPropertyAnimation;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QWebEngineDownloadRequest;
class QWebEngineLoadingInfo;
class WebProcessNotice;

class BrowserPage : public QWidget {
    Q_OBJECT
public:
    explicit BrowserPage(QWidget *parent = nullptr);
    ~BrowserPage() override;

    // Registers "/browser".
    static void registerRoute();

    // The one entry of every load the user starts (field, Visit, tiles, managers).
    void loadUrl(const QString &input);
    // Home button and leading arrow: back to the home face; the web view goes.
    void goHome();
    // A back request (Esc, Alt+Left, the mouse's back button): on the web face one page back,
    // else the home face; on the home face the page closes.
    void handleBack();
    void toggleDesktopMode();
    void addBookmark();

    bool isShowingWebFace() const { return m_webShown; }
    bool isLoading() const { return m_loading; }
    bool isDesktopMode() const { return m_desktop; }
    bool isAppBarVisible() const { return m_appBarVisible; }
    QString currentAddress() const { return m_currentAddress; }
    QString pageTitle() const { return m_pageTitle; }
    BrowserWebView *webView() const;
    QMenu *menu() const { return m_menu; }
    // Picture to role: the question, then "/image_to_card".
    QCoro::Task<> showImageDialog(QString pictureAddress);
    QCoro::Task<> navigateToImageToCard(QString pictureAddress);
    // Resolves once the scripts of the last finished load have all run (tests).
    bool injectionsPending() const { return m_pendingInjections > 0; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildHomeFace();
    void buildWebFace();
    void rebuildHomeLists();
    void retranslate();
    void createView(const QUrl &first);
    // Lets the view go (now, or on the next pass when `later`).
    void dropView(bool later);
    void updateNavigationButtons();
    void updateTitle();
    void onLoadStarted();
    void onLoadFinished(bool ok);
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void injectScripts();
    void setAppBarVisible(bool visible);
    void onScrollEvent(const QString &direction);
    void onDownloadRequested(QWebEngineDownloadRequest *download);
    void startDownload(const QUrl &url, bool fromNavigation, const QString &mediaType);
    void onDownloadData(const Json &argument);
    void openManager(bool bookmarks);
    void closePage();
    QCoro::Task<> runDownload(QUrl url, bool fromNavigation, QString mediaType);

    QStackedWidget *m_faces = nullptr;
    // Home face.
    QWidget *m_home = nullptr;
    PageBar *m_homeBar = nullptr;
    QToolButton *m_bookmarksButton = nullptr;
    QToolButton *m_historyButton = nullptr;
    QLineEdit *m_addressField = nullptr;
    QAction *m_visitAction = nullptr;
    QVBoxLayout *m_homeListsLayout = nullptr;
    QPointer<QWidget> m_homeLists;
    // Web face.
    QWidget *m_web = nullptr;
    PageBar *m_webBar = nullptr;
    ElidedText<QLabel> *m_titleLabel = nullptr;
    ElidedText<QLabel> *m_addressLabel = nullptr;
    QToolButton *m_homeButton = nullptr;
    QToolButton *m_backButton = nullptr;
    QToolButton *m_forwardButton = nullptr;
    QToolButton *m_refreshButton = nullptr;
    QToolButton *m_addBookmarkButton = nullptr;
    QToolButton *m_menuButton = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_refreshAction = nullptr;
    QAction *m_shareAction = nullptr;
    QAction *m_desktopAction = nullptr;
    QProgressBar *m_progress = nullptr;
    QVBoxLayout *m_viewLayout = nullptr;
    WebProcessNotice *m_processNotice = nullptr;
    QPropertyAnimation *m_appBarAnimation = nullptr;
    QPointer<BrowserWebView> m_view;
    QPointer<BrowserWebPage> m_page;
    QPointer<BrowserBridge> m_bridge;

    bool m_webShown = false;
    bool m_loading = false;
    bool m_desktop = false;
    bool m_appBarVisible = true;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
    double m_progressValue = 0.0;
    int m_pendingInjections = 0;
    QString m_currentAddress;
    QString m_pageTitle;
    QUrl m_loadStart; // the address the running load started with
};
