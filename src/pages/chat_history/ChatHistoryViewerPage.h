#pragma once
// The read-only transcript of one archived topic: every message in stored order (system
// messages and continue requests included); a click copies a message; "Reload history
// record" asks, hands the archived messages to onReload without waiting, and closes with
// finished(true).

#include "core/Json.h"

#include <QWidget>
#include <functional>
#include <vector>

class ChatHistoryViewerPage : public QWidget {
    Q_OBJECT
public:
    using Reload = std::function<void(std::vector<Json> messages)>;
    ChatHistoryViewerPage(Json history, Reload onReload, QWidget *parent = nullptr);

    // The confirmed reload (the dialog answered Confirm).
    void reload();
    void copyToClipboard(const QString &text);

signals:
    void finished(bool reloaded);

private:
    QWidget *buildMessageItem(const Json &message);
    void askReload();

    Json m_history;
    Reload m_onReload;
    bool m_closed = false;
};
