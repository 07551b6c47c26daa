#pragma once
// The settings screen of one one-to-one conversation: seven tabs over a working copy of
// the chat record (ChatSettingsModel). It stores no chat record itself: Save hands the
// whole edited record to onSubmit and closes; each change of a live control hands the
// record back at once through onLive (with every live change of this opening); the Basic
// tab's reset calls onReset and closes; the Topic tab's reload of an archived topic closes
// with the result true (onClosedWithTrue). Until the data load has applied, the tabs take
// no input and Save is disabled; a failed load shows its error. The Tools tab's lists, the
// memory book list and the index count load beside it.

#include "core/Json.h"
#include "pages/chat_settings/ChatSettingsHost.h"
#include "services/chat_settings/ChatSettingsModel.h"
#include "widgets/navigation/FeatureOpeners.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>

class ChatBasicTab;
class ChatCloudTransfers;
class ChatInterfaceTab;
class ChatMemoryTab;
class ChatPromptTab;
class ChatSyncTab;
class ChatToolsTab;
class ChatTopicTab;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;
class StorageService;

using ChatManagementCallbacks = FeatureOpeners::ConversationCallbacks;

class ChatManagementPage : public QWidget, public ChatSettingsHost {
    Q_OBJECT
public:
    enum Tab { Basic, Interface, Topic, Memory, Prompt, Tools, Sync };

    ChatManagementPage(Json record, ChatManagementCallbacks callbacks, QWidget *parent = nullptr);
    ~ChatManagementPage() override;

    // Pushes the screen on the navigator that holds the context (a window of its own
    // without one) and starts its data load.
    static ChatManagementPage *open(QWidget *context, const Json &record, ChatManagementCallbacks callbacks);
    // The Chat tab's "Settings" (its plain update serves both live changes and Save), and
    // open() for the other features (FeatureOpeners::conversationSettings).
    static void registerChatTabEntry();

    ChatSettingsModel &model() override { return m_model; }
    const ChatSettingsModel &model() const override { return m_model; }
    std::shared_ptr<StorageService> storage() const override { return m_storage; }
    // The chat's cloud transfers; they outlive the screen while one runs.
    std::shared_ptr<ChatCloudTransfers> transfers() const { return m_transfers; }
    bool isClosed() const override { return m_closed; }
    bool isLoaded() const { return m_model.isLoaded(); }
    int currentTab() const;
    void setCurrentTab(int tab);

    // A working value changed by a control: a live key goes back to the opener at once.
    void setValue(const QString &key, Json value) override;
    // A record of a live change made outside setValue (the Tools tab's maps) to the opener.
    void handBack(const Json &record) override;
    // Every tab shows the working copy again.
    void refreshTabs() override;
    // A tab used the chat's shared message manager. When the screen closes and no chat page
    // of this chat holds that manager, it is released, so none lingers.
    void noteManagerUsed() override { m_usedManager = true; }

    // Save: checks the Basic tab's limit fields when it is shown, hands the record over and
    // closes; false when the check failed (or nothing is loaded).
    bool handleSubmit();
    // Back: closes; nothing further reaches the opener.
    void goBack();
    // The Basic tab's reset after its confirmation: onReset, then closes.
    void resetConversation() override;
    // Closes the screen; `loadedTopic` reports the result true.
    void closePage(bool loadedTopic = false) override;

signals:
    void loaded();

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildUi();
    QCoro::Task<> initData();
    void setInputEnabled(bool enabled);

    ChatSettingsModel m_model;
    ChatManagementCallbacks m_callbacks;
    std::shared_ptr<StorageService> m_storage;
    std::shared_ptr<ChatCloudTransfers> m_transfers;
    bool m_closed = false;
    bool m_usedManager = false;
    QToolButton *m_back = nullptr;
    QLabel *m_title = nullptr;
    QPushButton *m_save = nullptr;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_pages = nullptr;
    ChatBasicTab *m_basic = nullptr;
    ChatInterfaceTab *m_interface = nullptr;
    ChatTopicTab *m_topic = nullptr;
    ChatPromptTab *m_prompt = nullptr;
    ChatMemoryTab *m_memory = nullptr;
    ChatToolsTab *m_tools = nullptr;
    ChatSyncTab *m_sync = nullptr;
};
