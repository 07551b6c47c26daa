#pragma once
// The state and the turns of one group chat room, without a window: the working chat record,
// the role list, the message window the store reports, the limits read from the preferences,
// and the operations of the room (send, one group turn, one role's reply, regeneration, the
// metadata update, edit, delete, paging, the draft, the settings changes and the clean-up at
// closing). One per room, held in a shared_ptr: running work keeps it alive after the room
// closed (close()), so a reply cut off still ends cleanly.

#include "core/Json.h"
#include "services/ai/AIStream.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class AIService;
class GroupChatStore;
class RequestCompleter;
class GroupChatView;
class Preferences;
class StorageService;

class GroupChatSession : public std::enable_shared_from_this<GroupChatSession> {
public:
    using ServicePtr = std::shared_ptr<AIService>;

    // Takes the background choice (by the clock's milliseconds) and the streaming flag from
    // the record at once.
    GroupChatSession(Json chatRecord, std::shared_ptr<GroupChatStore> store, Preferences &preferences);
    ~GroupChatSession();
    GroupChatSession(const GroupChatSession &) = delete;
    GroupChatSession &operator=(const GroupChatSession &) = delete;

    void attachView(GroupChatView *view) { m_view = view; }
    bool isMounted() const;

    // One of the roles' `background`s chosen by nowMs modulo their count, in list order;
    // none when no role has one or the record is not a group chat.
    static std::optional<QString> chooseBackground(const Json &chatRecord, qint64 nowMs);
    // The file of a background reference: "rel://" only inside the documents folder (after
    // resolving links and ".."), "file://" as given; anything else none.
    static std::optional<QString> backgroundFile(const QString &reference);
    // The mask's name ("ME" / "我" without one): the user's name in the prompts.
    static QString userName(const Json &chatRecord);

    // ---- opening ----
    // Reads the limits and the temperature, builds the chat service and restores the draft.
    // A failure is shown ("初始化服务失败: " in both languages).
    QCoro::Task<> initServices();
    // Loads the newest page and the stored record's streaming flag; a failure is shown.
    QCoro::Task<> loadChatData();

    // ---- turns ----
    QCoro::Task<> sendMessage();
    QCoro::Task<> regenerateResponses();
    QCoro::Task<> updateChatMetadata();
    // Stops the running turn (a send or a regeneration), as the one-to-one chat stops its
    // request: the reply being received is cancelled and removed, the roles after it do not
    // start, and a send that no role has answered yet is rolled back (its text goes back into
    // the input, or into the draft once the room has closed). "Request aborted" shows once.
    // Does nothing while no turn runs or once it is stopping.
    void stopTurn();

    // ---- messages ----
    // False when the message has no `id`.
    QCoro::Task<bool> deleteMessage(Json message);
    // A text blank after trimming changes nothing.
    QCoro::Task<> editMessage(Json message, QString text);
    QCoro::Task<> loadMoreMessages();
    // The draft follows every change of the input text (not awaited).
    void onTextChanged(const QString &text);

    // ---- settings page ----
    void setMask(std::optional<Json> mask);
    // The chosen configuration; the room's service is replaced (a failure is logged and the
    // old one stays).
    void selectApi(const Json &config);
    // Stores both limits for every group chat and takes them at once.
    QCoro::Task<> saveHistorySettings(qint64 historyCount, qint64 maxTokens);
    // The page's Save: the four values into the record, the metadata update, a new service.
    QCoro::Task<> saveSettings(double blur, double opacity, bool streaming, QString systemPrompt);
    // Deletes every message of the chat and stores the record.
    QCoro::Task<> resetConversation();

    // The room closes: the running stream is cancelled, the input is kept as the draft, and
    // once no turn runs the empty replies go and the chat's manager is released.
    void close(const QString &inputText);

    // ---- state ----
    const Json &chatRecord() const { return m_chatRecord; }
    const std::vector<Json> &roles() const { return m_roles; }
    const std::vector<Json> &messages() const { return *m_messages; }
    // The same window as an immutable snapshot that a view may keep: a later change of the
    // session (a new window, a streamed chunk) makes a new vector and leaves this one as it is.
    std::shared_ptr<const std::vector<Json>> messageSnapshot() const { return m_messages; }
    const std::vector<Json> &lastContext() const { return m_lastContext; }
    qint64 historyCount() const { return m_historyCount; }
    qint64 maxTokens() const { return m_maxTokens; }
    bool isStreaming() const { return m_streaming; }
    bool isSending() const { return m_sending; }
    bool isRequesting() const { return m_requesting; }
    // A turn runs and has not been asked to stop: the room offers its stop control.
    bool canStop() const { return m_sending && !m_stopRequested; }
    bool hasMore() const { return m_hasMore; }
    bool isLoadingMore() const { return m_loadingMore; }
    const std::optional<QString> &backgroundReference() const { return m_background; }
    double backgroundBlur() const { return m_blur; }
    double backgroundOpacity() const { return m_opacity; }
    ServicePtr chatService() const { return m_service; }

private:
    QCoro::Task<> getGroupResponse();
    QCoro::Task<> runRoles(QStringList mentions);
    QCoro::Task<> getRoleResponse(Json role);
    QCoro::Task<> cleanupEmptyMessages();
    void startRequest();
    void endRequest();
    void setSending(bool sending);
    void rebuild();
    void scrollToBottom();
    void scrollToBottomWhenNearBy();
    void finishIfClosed();
    QStringList roleNames() const;
    void onMessages(const std::vector<Json> &messages);
    void onMessageChanged(const Json &message);

    Json m_chatRecord;
    std::vector<Json> m_roles;
    // Never changed once another holder shares it (messageSnapshot): a change of one message
    // while shared copies the window first.
    std::shared_ptr<std::vector<Json>> m_messages = std::make_shared<std::vector<Json>>();
    std::vector<Json> m_lastContext;
    std::shared_ptr<GroupChatStore> m_store;
    std::unique_ptr<StorageService> m_storage;
    GroupChatView *m_view = nullptr;
    ServicePtr m_service;
    std::optional<AIStream> m_currentStream;
    // The one-piece request being waited for; a stop completes it at once.
    std::shared_ptr<RequestCompleter> m_pendingReply;
    std::optional<QString> m_background;
    double m_blur = 0.0;
    double m_opacity = 1.0;
    qint64 m_historyCount = 20;
    qint64 m_maxTokens = 20000;
    bool m_enableTemperature = false;
    double m_temperature = 0.0;
    bool m_streaming = true;
    bool m_sending = false;
    bool m_requesting = false;
    bool m_hasMore = true;
    bool m_loadingMore = false;
    bool m_closed = false;
    bool m_cleanupPending = false;
    bool m_stopRequested = false;
};
