/*
 * Declares the result page and its input; callers fill ChatSearchResultParams, and the page then
 * loads by itself and reports through loadedPage.
 */
#pragma once
// The conversation up to a search hit, as read-only bubbles with the hit highlighted, and a
// button that loads the later messages page by page. Only the shown rows are read.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QPixmap>
#include <QWidget>
#include <optional>
#include <vector>

class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// Only messageId decides which row is highlighted and where the first window ends; the names,
// background, font size and appearance affect the display alone.
struct ChatSearchResultParams {
    QString chatId;
    QString messageId;
    QString roleName;
    QString userName;
    std::optional<QString> background;
    std::optional<double> fontSize;
    Json appearance = Json::object();
};

class ChatSearchResultPage : public QWidget {
    Q_OBJECT
public:
    explicit ChatSearchResultPage(ChatSearchResultParams params, QWidget *parent = nullptr);

    const std::vector<Json> &messages() const { return m_messages; }
    bool isLoading() const { return m_isLoading; }
    bool hasMoreMessages() const { return m_hasMoreMessages; }
    int pageSize() const { return m_pageSize; }

    QCoro::Task<> loadMoreMessages();
    void scrollToBottom();

signals:
    // Emitted after the first load and after a further fetch, whether it succeeded or failed.
    void loadedPage();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> initServices();
    void rebuild();
    void updateMoreArea();
    QWidget *messageItem(const Json &message);

    ChatSearchResultParams m_params;
    std::vector<Json> m_messages;
    QString m_roleName;
    QString m_userName;
    // Starts true so that the first draw shows the spinner.
    bool m_isLoading = true;
    bool m_isLoadingMore = false;
    // Becomes false for good once a fetch finds no position or no messages.
    bool m_hasMoreMessages = true;
    int m_pageSize = 100;
    QPixmap m_background;
    QStackedWidget *m_stack = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
    QWidget *m_moreArea = nullptr;
    QPushButton *m_moreButton = nullptr;
};
