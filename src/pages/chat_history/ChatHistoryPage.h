#pragma once
// The archived topics of one chat, newest first: rename (swipe left, F2, the row menu), delete
// (swipe right, Delete, the row menu), clear all (typing "clean"), and open one in the
// read-only viewer, from which it can be reloaded into the chat. Closing after a reload
// answers true (finished(true)); the back button answers false.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <vector>

class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

class ChatHistoryPage : public QWidget {
    Q_OBJECT
public:
    explicit ChatHistoryPage(QString chatId, QWidget *parent = nullptr);

    // Pushes the page on the navigator that holds context and waits for it to close: true after
    // a reload of an archived topic.
    static QCoro::Task<bool> open(QWidget *context, QString chatId);
    // The route "/chat_history" ({chatId}).
    static void registerRoute();

    // "yyyy-MM-dd HH:mm · Message count: n" (the raw time when it does not parse; nothing after
    // the separator without a count).
    static QString subtitleFor(const Json &history);
    // The row's title: `title`, "History record" when absent (an empty title stays empty).
    static QString titleFor(const Json &history);

    bool isLoading() const { return m_loading; }
    const std::vector<Json> &histories() const { return m_histories; }

    QCoro::Task<> loadChatHistories();
    QCoro::Task<> deleteHistory(QString historyId);
    // Asks "Confirm delete" first; true when deleted.
    QCoro::Task<bool> confirmDelete(QString historyId);
    QCoro::Task<bool> editTitle(Json history);
    QCoro::Task<> showClearAllDialog();
    void viewHistoryDetails(const Json &history);
    QCoro::Task<> loadHistoryMessages(QString historyId);

signals:
    void finished(bool reloaded);
    void loaded();

private:
    void rebuild();
    QWidget *buildRow(const Json &history);
    void close(bool reloaded);

    QString m_chatId;
    std::vector<Json> m_histories;
    bool m_loading = true;
    bool m_closed = false;
    QLabel *m_title = nullptr;
    QToolButton *m_clearAll = nullptr;
    QStackedWidget *m_stack = nullptr;
    QVBoxLayout *m_rows = nullptr;
};
