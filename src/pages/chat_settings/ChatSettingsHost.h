#pragma once
// What a tab of the conversation settings asks of the screen that holds it
// (ChatManagementPage): the working copy, the storage, and the screen's hand-backs and closes.

#include "core/Json.h"
#include "services/chat_settings/ChatSettingsModel.h"

#include <QString>
#include <memory>

class StorageService;

class ChatSettingsHost {
public:
    virtual ~ChatSettingsHost() = default;

    virtual ChatSettingsModel &model() = 0;
    virtual const ChatSettingsModel &model() const = 0;
    virtual std::shared_ptr<StorageService> storage() const = 0;
    virtual bool isClosed() const = 0;
    // A working value changed by a control: a live key goes back to the opener at once.
    virtual void setValue(const QString &key, Json value) = 0;
    // A record of a live change made outside setValue (the Tools tab's maps) to the opener.
    virtual void handBack(const Json &record) = 0;
    // Every tab shows the working copy again.
    virtual void refreshTabs() = 0;
    // A tab used the chat's shared message manager (released when the screen closes).
    virtual void noteManagerUsed() = 0;
    // The Basic tab's reset after its confirmation.
    virtual void resetConversation() = 0;
    // Closes the screen; `loadedTopic` reports the result true.
    virtual void closePage(bool loadedTopic) = 0;
};
