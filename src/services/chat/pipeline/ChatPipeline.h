#pragma once
// The road of one message in a one-to-one chat, without a window: the services and limits of
// one chat page, the page's busy state, and the send of one message, which joins the context
// assembler, the chat's regex rules and the reply request. One per chat page, held in a
// shared_ptr: running work keeps it alive after the page closed (dispose), so a send that is
// cut off still rolls back.
//
// The page hands over its settings as one value (ChatPageSettings: the working chat record,
// the switches, the knowledge recall) when it opens and whenever one of them changes, and what
// to send; the pipeline tells it when the input was stored and gives a rolled-back text back.

#include "core/Json.h"
#include "services/ai/AIService.h"
#include "services/chat/pipeline/ChatBusy.h"
#include "services/chat/pipeline/ChatContextAssembler.h"
#include "services/chat/pipeline/ChatPageSettings.h"
#include "services/chat/pipeline/ChatPipelineHooks.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/chat/pipeline/ChatPipelineView.h"
#include "services/chat/pipeline/ChatReplyRequest.h"
#include "utils/prompts/PromptOverrides.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChatRegexRunner;
class StorageService;
class Preferences;

// What one send hands over: the text (sent as it is) and the pictures picked for it.
// `fromInput`: both are the page's input, which the page empties once the user row is stored.
struct Outgoing {
    QString text;
    QStringList pictures;
    bool fromInput = false;
};

struct SendOptions {
    // An extra system row for this request only.
    std::optional<QString> extraContext;
    // A rewrite of the last exchange: its rollback gives no text back.
    bool rewrite = false;
};

class ChatPipeline : public std::enable_shared_from_this<ChatPipeline>, private ChatReplySink {
public:
    using ServicePtr = std::shared_ptr<AIService>;

    // `busy`: the page's busy state (a new one when null).
    ChatPipeline(Json chatRecord, std::shared_ptr<ChatMessageStore> messageManager,
                 std::shared_ptr<ChatDataSource> dataSource, Preferences &preferences,
                 std::shared_ptr<ChatBusyState> busy = nullptr);
    ~ChatPipeline();
    ChatPipeline(const ChatPipeline &) = delete;
    ChatPipeline &operator=(const ChatPipeline &) = delete;

    // The page; nullptr while none is attached.
    void attachView(ChatPipelineView *view) { m_view = view; }
    // The page closes: the running request ends as failed (its rows roll back), nothing more is
    // shown, and the services are released.
    void dispose();
    bool isMounted() const { return m_view && m_view->isMounted(); }

    // Wraps a built service so that its last holder disposes it.
    static ServicePtr share(std::unique_ptr<AIService> service);

    // Work of later chat features, called at fixed points of a send.
    ChatPipelineHooks &hooks() { return m_hooks; }

    // ---- the page's settings ----
    // The settings the page handed over last (the working chat record among them).
    const ChatPageSettings &settings() const { return m_settings; }
    // The page's settings from now on: the knowledge recall follows them at once, the rest is
    // read where it is used.
    void applySettings(ChatPageSettings settings);
    const Json &chatRecord() const { return m_settings.chatRecord; }
    // The chat's pinned LivePages (`livepage_pinned_slugs`), in pin order.
    const QStringList &pinnedLivePageSlugs() const { return m_settings.pinnedLivePageSlugs; }

    // ---- limits of the context and the request ----
    // The settings' limits when they give one, else those the set-up read.
    qint64 maxTokens() const { return m_settings.maxTokens.value_or(m_maxTokens); }
    qint64 historyCount() const { return m_settings.historyCount.value_or(m_historyCount); }
    qint64 globalMaxTokens() const { return m_globalMaxTokens; }
    qint64 globalHistoryCount() const { return m_globalHistoryCount; }
    bool temperatureEnabled() const { return m_enableTemperature; }
    double temperature() const { return m_temperature; }
    const PromptOverrideMap &customPrompts() const { return m_customPrompts; }

    // ---- knowledge ----
    const QStringList &enabledKnowledgeBooks() const { return m_settings.enabledKnowledgeBooks; }
    // The embedding search of the knowledge books; nullptr when none is configured.
    const std::shared_ptr<ChatVectorSearch> &vectorSearch() const { return m_settings.vectorSearch; }
    // The knowledge text recalled by the last context assembly, if any.
    const std::optional<QString> &lastKnowledgeBaseContent() const { return m_context.knowledge().lastContent(); }

    // ---- services and stores ----
    const ServicePtr &chatService() const { return m_chatService; }
    // The chat service, made from the record's `api` when not yet made; throws when it cannot be.
    ServicePtr ensureChatService();
    const ServicePtr &summaryService() const { return m_summaryService; }
    // The summary service, made from the record's `api` when not yet made; throws when it cannot be.
    ServicePtr ensureSummaryService();
    const ServicePtr &visionService() const { return m_visionService; }
    const std::shared_ptr<ChatMessageStore> &messageStore() const { return m_messageManager; }
    const std::shared_ptr<ChatDataSource> &dataSource() const { return m_dataSource; }
    // The chat's regex rules (loaded by loadRegexConfig).
    ChatRegexRunner &regex() const { return *m_regex; }
    // Stand in for the model services and sources that a test cannot reach.
    void setChatServiceForTests(ServicePtr service) { m_chatService = std::move(service); }
    void setDataSourceForTests(std::shared_ptr<ChatDataSource> source);
    void setMomentsSourceForTests(std::shared_ptr<ChatMomentsSource> source);

    // ---- busy state ----
    // A send or other work holds the input (a send from its start to its stored or
    // rolled-back end).
    bool isProcessing() const { return m_busy->processing(); }
    // A model request of the page runs.
    bool isRequesting() const { return m_busy->requesting(); }
    // Takes a part of the busy state until the scope ends; the page redraws on each change.
    ChatBusyScope beginBusy(Busy part);
    // The busy state itself, for the page's units that take their parts on their own.
    const std::shared_ptr<ChatBusyState> &busyState() const { return m_busy; }
    // The text of the last reply that could not be stored (kept for the user to copy).
    QString unsavedReply() const { return m_reply.unsavedReply(); }

    // ---- set-up ----
    // Limits, prompt overrides, the chat, summary and picture services (agents in agent mode,
    // with the chat's tools) and the draft (at the first call only). A failure to build the
    // services escapes after the draft was restored.
    QCoro::Task<> initServices();
    // The tools the record switches on: built-in ones, the full-text search, and those of the
    // enabled, active MCP servers that answer in time.
    QCoro::Task<Json> createChatTools(std::optional<Json> chatRecord = std::nullopt);
    // Loads the chat's regex rules: the working record's, with its API configuration and role
    // as they are stored now (a copy of either that is no longer stored, or that cannot be
    // read, counts as it is). Each send loads them again, so a rule edited while the chat is
    // open applies to the next send. A failed load warns once until a load succeeds again (the
    // page loads the rules twice while it opens).
    QCoro::Task<> loadRegexConfig();

    // ---- send ----
    // Sends what the page handed over: the user row and the reply placeholder, the request,
    // and rollback of failed, aborted and empty requests. Nothing happens while the input is
    // held or when both text and pictures are empty.
    QCoro::Task<> sendMessage(Outgoing outgoing, SendOptions options = {});
    // Stops the running request (only while one runs).
    QCoro::Task<> abortCurrentRequest();
    // The id of the reply the last send stored, "" when it stored none (failed, aborted, empty,
    // or nothing was sent); set before the reply's follow-ups run.
    const QString &lastStoredReplyId() const { return m_lastStoredReplyId; }
    // Ends the request and removes a reply and the user message that asked for it; the user's
    // text, when given, goes back into the input above what was typed since.
    void handleRollback(const QString &replyId, const std::optional<QString> &userText, const QString &userRowId);
    // Sends the hidden continue request, with the pictures the page has picked.
    QCoro::Task<> handleContinueChat(QStringList pictures = {});
    // The messages without the hidden continue requests.
    static std::vector<Json> filterContinueMessages(const std::vector<Json> &messages);
    // "<scheme>://<host>/" of the DeepSeek preset, "" when the deployment names none.
    static QString deepSeekPrefix();
    static void setDeepSeekPrefixForTests(std::optional<QString> prefix);

    // ---- context ----
    // The rows a request for `messages` (the last one the current message) sends, with the
    // pipeline's limits, prompt overrides and active event; warns on the page when the
    // budget cut the whole history.
    QCoro::Task<std::vector<Json>> getContextMessages(Json chatRecord, std::vector<Json> messages);

    // ---- later features ----
    std::optional<Json> getActiveEvent() const;
    // The send in progress is a rewrite request; cleared by the reply's follow-ups.
    bool isRewriteRequest() const { return m_isRewriteRequest; }
    void clearRewriteRequest() { m_isRewriteRequest = false; }

private:
    // The rows of one send as far as they are known before anything is stored.
    struct Exchange;

    QString chatId() const;
    QCoro::Task<> saveRollbackDraft(QString userText);
    void replaceServices(ServicePtr chat, ServicePtr summary, ServicePtr vision);

    // ---- the steps of a send ----
    // The newest stored rows that can reach the context (system rows left out).
    QCoro::Task<std::vector<Json>> readHistory();
    // The user row with the cached pictures as references and Markdown lines.
    QCoro::Task<Json> attachPictures(Json userRow, QStringList pictures);
    // The DeepSeek rule: the first assistant row of a chat opening with the greeting goes.
    static void dropLeadingGreetingCopy(std::vector<Json> &rows, const Json &apiConfig);
    // Stores the user row and the reply placeholder; the ids go into `exchange`.
    QCoro::Task<> storeExchange(Exchange &exchange, bool fromInput);
    QCoro::Task<ReplyOutcome> processAIRequest(QString placeholderId, std::vector<Json> rows);
    ContextInput contextInput(Json chatRecord, std::vector<Json> messages, PromptOverrideMap overrides) const;
    QCoro::Task<std::vector<Json>> assembleContext(Json chatRecord, std::vector<Json> messages);
    // Removes the stored rows of a failed send and gives its text back to the page.
    void rollbackRows(const QString &placeholderId, const std::optional<QString> &userText, const QString &userRowId);
    void showApiError(const QString &error, const QString &prefix);
    void notifyAbortOnce();
    // The busy state of the running send goes back (abort, close, rollback, stored reply).
    void endSendBusy();

    QCoro::Task<> checkAndUpdateEvents();
    QCoro::Task<> handleResponseComplete();

    // ChatReplySink
    bool replyShown() const override { return isMounted(); }
    void replyPartWritten() override;

    ChatPipelineHooks m_hooks;

    ChatPageSettings m_settings;
    std::shared_ptr<ChatMessageStore> m_messageManager;
    std::shared_ptr<ChatDataSource> m_dataSource;
    std::unique_ptr<StorageService> m_storageService;
    std::shared_ptr<ChatBusyState> m_busy;
    // The running send's part of the busy state.
    ChatBusyScope m_sendBusy;

    // The limits the set-up read (the record's own or the global ones).
    qint64 m_maxTokens = 10000;
    qint64 m_historyCount = 10;
    qint64 m_globalMaxTokens = 10000;
    qint64 m_globalHistoryCount = 10;
    bool m_enableTemperature = false;
    double m_temperature = 0.0;
    PromptOverrideMap m_customPrompts;

    ServicePtr m_chatService;
    ServicePtr m_summaryService;
    ServicePtr m_visionService;

    bool m_isRewriteRequest = false;
    QString m_lastStoredReplyId;
    QString m_rolledBackUserRow; // the user row of the exchange rolled back last

    std::shared_ptr<ChatRegexRunner> m_regex;
    ChatContextAssembler m_context;
    ChatReplyRequest m_reply;

    ChatPipelineView *m_view = nullptr;
    bool m_disposed = false;
    bool m_draftRestored = false; // the stored draft went into the input (once per page)
    // Counts the service set-ups: one that a newer set-up overtook (a slow MCP listing) keeps
    // nothing it made, so the newest chat record's tools count.
    quint64 m_setupGeneration = 0;
    bool m_regexFailureShown = false;
};
