#pragma once
// The silent download of a chat's messages changed on other devices, run each time the chat
// page opens with cloud sync on: the messages changed since the newest stored one are merged
// into the database (by uuid, else by time) and the manager's window is reloaded. With
// persistent memory on, the merged rows are indexed too. Nothing is shown; every failure
// only ends the step (logged, without keys or message texts).

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

class MessageManager;

class ChatCloudDownload {
public:
    ChatCloudDownload() = delete;

    // The starting point asked for when the chat has no stored message (or the query fails).
    static const QString kEarliest;

    // Merges the changed messages of the record's chat when its `auto_sync_enabled` is the
    // boolean true and the cloud client is fully configured. Returns how many messages were
    // merged (0 when nothing was written); never throws.
    static QCoro::Task<int> run(Json chatRecord, std::shared_ptr<MessageManager> manager);

    // The newest stored timestamp of the chat, rows marked deleted included; kEarliest when
    // there is none or the query fails.
    static QCoro::Task<QString> since(QString chatId);
};
