#pragma once
// The share page of one conversation: one page of messages at a time on a tiled background,
// between a header naming the role and a footer with the logo. The ticked messages (at most
// 100) become one long PNG picture, or a text (TextShareDialog), handed to the share
// facility; the picture's canvas is built off the screen a few rows per turn of the event
// loop and drawn band by band, with a progress line and a cancel button below the list.
// Pages are read by position (ChatShareWindow); the chat's message manager only
// counts and lists the messages, so the chat page's list never changes here.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class MessageManager;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class ShareCanvas;

struct ScreenshotPreviewParams {
    QString chatId;
    std::optional<QString> roleId;
    int pageSize = 100;
    double fontSize = 16;
    Json appearance = Json::object(); // ChatEntryAppearance::forShare
};

class ScreenshotPreviewPage : public QWidget {
    Q_OBJECT
public:
    explicit ScreenshotPreviewPage(ScreenshotPreviewParams params, QWidget *parent = nullptr);
    ~ScreenshotPreviewPage() override;

    // The background index drawn at start, for tests (1 to 14).
    static void setBackgroundIndexForTests(std::optional<int> index);

    bool isLoading() const { return m_loading; }
    bool isBusy() const { return m_busy; }
    bool isCapturing() const { return m_capturing; }
    int currentPage() const { return m_currentPage; }
    int pageCount() const { return m_pageCount; }
    int backgroundIndex() const { return m_backgroundIndex; }
    QString roleName() const { return m_roleName; }
    QString userName() const { return m_userName; }
    const std::vector<Json> &displayMessages() const { return m_displayMessages; }
    const std::vector<bool> &selection() const { return m_selection; }
    const Json &appearance() const { return m_appearance; }
    // The last picture written by a screenshot.
    QString lastScreenshotPath() const { return m_lastPath; }

    QCoro::Task<> loadPage(int page);
    void loadNextPage();
    void loadPreviousPage();
    // Refused past 100 selected (warning toast); clearing is always allowed.
    void setSelected(int index, bool selected);
    void selectAllMessages();
    void deselectAllMessages();
    void switchToNextBackground();
    QCoro::Task<> takeScreenshot();
    // Stops a capture under way at its next turn (nothing is shared).
    void cancelScreenshot();
    // The share of the picture made by the capture under way, 0 to 1.
    double captureProgress() const { return m_captureProgress; }
    void showTextShareDialog();
    QCoro::Task<> shareAsText(bool selectedOnly);

signals:
    void pageShown();
    void screenshotDone();
    void textShareDone();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> initServices();
    QCoro::Task<> loadChatConfig();
    QCoro::Task<> loadRoleConfig();
    void rebuildContent();
    void updateChrome();
    QWidget *messageRow(int index, QWidget *parent);
    QWidget *headerWidget(QWidget *parent);
    QWidget *footerWidget(QWidget *parent);
    // The picture's own canvas: the ticked rows of `selection` without check boxes between
    // the header and the footer, laid out at `width`, hidden; null when the page went away.
    QCoro::Task<QPointer<ShareCanvas>> buildCaptureCanvas(std::vector<bool> selection, int width);
    void scrollToLatestMessage();

    ScreenshotPreviewParams m_params;
    std::shared_ptr<MessageManager> m_manager;
    Json m_appearance;
    bool m_loading = true;
    bool m_busy = false;
    bool m_capturing = false;
    bool m_cancelRequested = false;
    double m_captureProgress = 0;
    QString m_roleName = QStringLiteral("AI");
    QString m_roleAvatar;
    QString m_userName = QStringLiteral("我");
    int m_backgroundIndex = 1;
    qint64 m_totalCount = 0;
    int m_pageCount = 0;
    int m_currentPage = 0;
    std::vector<Json> m_displayMessages;
    std::vector<bool> m_selection;
    QString m_lastPath;

    QStackedWidget *m_stack = nullptr;
    QScrollArea *m_scroll = nullptr;
    ShareCanvas *m_canvas = nullptr;
    QVBoxLayout *m_canvasLayout = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_busyMark = nullptr;
    QWidget *m_statusRow = nullptr;
    QWidget *m_pager = nullptr;
    QToolButton *m_up = nullptr;
    QToolButton *m_down = nullptr;
    QLabel *m_pageLabel = nullptr;
    QToolButton *m_menuButton = nullptr;
    QToolButton *m_shareButton = nullptr;
    QToolButton *m_cancelButton = nullptr;
};
