#pragma once
// What the group chat room needs of storage for one chat: its messages (through the chat's
// message manager), its stored record and its draft. The application's form is
// GroupChatStorage; tests give an in-memory one.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class GroupChatStore {
public:
    // Receives the loaded window (oldest first) after every change.
    using Listener = std::function<void(const std::vector<Json> &messages)>;
    // Receives one loaded message whose content changed in place (a streamed chunk) instead
    // of the whole window; the message is valid during the call only.
    using MessageListener = std::function<void(const Json &message)>;

    virtual ~GroupChatStore() = default;

    virtual void setListener(Listener listener) = 0;
    virtual void setMessageListener(MessageListener listener) = 0;
    // Loads the newest page.
    virtual QCoro::Task<> refresh() = 0;
    // The next older page; false when the load failed.
    virtual QCoro::Task<bool> loadMore() = 0;
    virtual bool hasMore() const = 0;

    // The new row's id as text. Failures reach the caller.
    virtual QCoro::Task<QString> addMessage(Json message) = 0;
    virtual QCoro::Task<> updateMessageContentById(QString id, QString content, bool skipAutoSync, bool updateFts) = 0;
    virtual QCoro::Task<> deleteMessage(QString id) = 0;
    virtual QCoro::Task<> clearMessages() = 0;
    // From the last user message to the end of the loaded window, or empty.
    virtual QCoro::Task<std::vector<Json>> lastUserMessagesToEnd() = 0;
    // The newest stored live message (its `id` as text), or none.
    virtual QCoro::Task<std::optional<Json>> lastStoredMessage() = 0;

    virtual QCoro::Task<> updateChatConfig(Json record) = 0;
    // The chat's stored record (only its settings are read). Failures reach the caller.
    virtual QCoro::Task<Json> storedRecord() = 0;

    virtual QCoro::Task<QString> draft() = 0;
    virtual QCoro::Task<> saveDraft(QString text) = 0;
    virtual QCoro::Task<> deleteDraft() = 0;

    // The room is gone and its clean-up ran: the chat's manager may be dropped.
    virtual void release() = 0;
};
