#pragma once
// The road of one message in a one-to-one chat, without a window: the services and limits of
// one chat page, the send with its request flags, streaming into the stored reply and
// rollback, context assembly, and the chat's regex rules. One per chat page, held in a
// shared_ptr: running work keeps it alive after the page closed (detachView), so a send that
// is cut off still rolls back.
//
// The page reads the settings through the getters and changes them through the named
// operations; the state itself is private.

#include "core/Json.h"
#include "services/ai/AIService.h"
#include "services/chat/ChatPipelineLinks.h"
#include "services/chat/ChatPipelineView.h"
#include "utils/prompts/PromptOverrides.h"
#include "utils/prompts/RegexScript.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class StorageService;
class Preferences;

// One-shot result of a running request: true for a stored reply.
class RequestCompleter : public QObject {
    Q_OBJECT
public:
    bool isCompleted() const { return m_done; }
    void complete(bool value);
    QCoro::Task<bool> result();

signals:
    void completed(bool value);

private:
    bool m_done = false;
    bool m_emitted = false;
    bool m_value = false;
};

// Work of later chat features that the pipeline calls at fixed points. Unset: nothing happens
// (no event is active, no follow-up runs).
struct ChatPipelineHooks {
    std::function<QCoro::Task<>()> checkAndUpdateEvents;
    std::function<std::optional<Json>()> getActiveEvent;
    std::function<QCoro::Task<>()> handleResponseComplete;
};

class ChatPipeline : public std::enable_shared_from_this<ChatPipeline> {
public:
    using ServicePtr = std::shared_ptr<AIService>;

    ChatPipeline(Json chatRecord, std::shared_ptr<ChatMessageStore> messageManager,
                 std::shared_ptr<ChatDataSource> dataSource, Preferences &preferences);
    ~ChatPipeline();
    ChatPipeline(const ChatPipeline &) = delete;
    ChatPipeline &operator=(const ChatPipeline &) = delete;

    // The page; nullptr while none is attached.
    void attachView(ChatPipelineView *view) { m_view = view; }
    // The page closes: the running request ends as failed (its rows roll back), nothing more is
    // shown, and the services are released.
    void dispose();
    bool isMounted() const { return m_view && m_view->isMounted(); }
    ChatPipelineView *view() const { return m_view; }

    // Wraps a built service so that its last holder disposes it.
    static ServicePtr share(std::unique_ptr<AIService> service);

    // Work of later chat features, called at fixed points of a send.
    ChatPipelineHooks &hooks() { return m_hooks; }

    // ---- the chat record and the page's settings ----
    const Json &chatRecord() const { return m_chatRecord; }
    // The stored record replaced the working copy (after a save, a reset, a refresh).
    void setChatRecord(Json record) { m_chatRecord = std::move(record); }
    const QStringList &pinnedButtons() const { return m_pinnedButtons; }
    void setPinnedButtons(QStringList buttons) { m_pinnedButtons = std::move(buttons); }
    bool showTopIcons() const { return m_showTopIcons; }
    void setShowTopIcons(bool shown) { m_showTopIcons = shown; }
    bool autoSpeechEnabled() const { return m_autoSpeechEnabled; }
    void setAutoSpeechEnabled(bool enabled) { m_autoSpeechEnabled = enabled; }
    const QSet<QString> &pinnedLivePageSlugs() const { return m_pinnedLivePageSlugs; }

    // ---- pictures picked for the next message ----
    const QStringList &selectedImages() const { return m_selectedImages; }
    void setSelectedImages(QStringList paths) { m_selectedImages = std::move(paths); }
    void addSelectedImages(const QStringList &paths) { m_selectedImages += paths; }

    // ---- limits of the context and the request ----
    qint64 maxTokens() const { return m_maxTokens; }
    void setMaxTokens(qint64 maxTokens) { m_maxTokens = maxTokens; }
    qint64 historyCount() const { return m_historyCount; }
    void setHistoryCount(qint64 count) { m_historyCount = count; }
    qint64 globalMaxTokens() const { return m_globalMaxTokens; }
    qint64 globalHistoryCount() const { return m_globalHistoryCount; }
    bool temperatureEnabled() const { return m_enableTemperature; }
    double temperature() const { return m_temperature; }
    const PromptOverrideMap &customPrompts() const { return m_customPrompts; }

    // ---- knowledge settings ----
    const QStringList &enabledKnowledgeBooks() const { return m_enabledKnowledgeBooks; }
    void setEnabledKnowledgeBooks(QStringList books) { m_enabledKnowledgeBooks = std::move(books); }
    double similarityThreshold() const { return m_similarityThreshold; }
    void setSimilarityThreshold(double threshold) { m_similarityThreshold = threshold; }
    qint64 maxRecallCount() const { return m_maxRecallCount; }
    void setMaxRecallCount(qint64 count) { m_maxRecallCount = count; }
    // The embedding search of the knowledge books; nullptr when none is configured.
    void setVectorSearch(std::shared_ptr<ChatVectorSearch> search) { m_vectorizationService = std::move(search); }
    // The knowledge text recalled by the last context assembly, if any.
    const std::optional<QString> &lastKnowledgeBaseContent() const { return m_lastKnowledgeBaseContent; }

    // ---- services ----
    const ServicePtr &chatService() const { return m_chatService; }
    const ServicePtr &summaryService() const { return m_summaryService; }
    const ServicePtr &visionService() const { return m_visionService; }
    // Stands in for the model services and sources that a test cannot reach.
    void setChatServiceForTests(ServicePtr service) { m_chatService = std::move(service); }
    void setDataSourceForTests(std::shared_ptr<ChatDataSource> source) { m_dataSource = std::move(source); }
    void setMomentsSourceForTests(std::shared_ptr<ChatMomentsSource> source) { m_momentsManager = std::move(source); }

    // ---- request state ----
    // A send runs (from its start to its stored or rolled-back end).
    bool isProcessing() const { return m_isProcessing; }
    void setProcessing(bool processing) { m_isProcessing = processing; }
    // A model request runs.
    bool isRequesting() const { return m_isRequesting; }
    void setRequesting(bool requesting) { m_isRequesting = requesting; }

    // ---- set-up ----
    QCoro::Task<> initServices();
    QCoro::Task<Json> createChatTools(std::optional<Json> chatRecord = std::nullopt);

    // ---- send ----
    QCoro::Task<> sendMessage(std::optional<QString> customMessageText = std::nullopt,
                              std::optional<QString> extraContext = std::nullopt, bool isRewriteRequest = false);
    QCoro::Task<> abortCurrentRequest();
    QCoro::Task<> handleContinueChat();
    // The messages without the hidden continue requests.
    static std::vector<Json> filterContinueMessages(const std::vector<Json> &messages);
    static QCoro::Task<QStringList> convertImagePathsToBase64(QStringList paths);
    static QCoro::Task<QString> processImage(QString path);
    // The message handleAPIError shows (never holds a character of the key).
    static QString explainApiError(const Json &apiConfig, const QString &errorText, const QString &prefix);
    // "<scheme>://<host>/" of the DeepSeek preset, "" when the deployment names none.
    static QString deepSeekPrefix();
    static void setDeepSeekPrefixForTests(std::optional<QString> prefix);

    // ---- context ----
    QCoro::Task<std::vector<Json>> getContextMessages(Json chatRecord, std::vector<Json> messages);

    // ---- regex ----
    QCoro::Task<> loadRegexConfig();
    QCoro::Task<Json> applyRegexRules(Json input, QString type, bool enableDepthFilter = false);
    QCoro::Task<std::vector<Json>> applyMessagesRegex(std::vector<Json> messages);
    QCoro::Task<QString> applySingleTextRegex(QString text);
    bool regexEnabled() const { return m_regexEnabled; }
    const QList<RegexScript> &regexScripts() const { return m_regexScripts; }

    // ---- later features ----
    std::optional<Json> getActiveEvent() const;

private:
    QString chatId() const;
    void setInput(const QString &text);
    QCoro::Task<> saveRollbackDraft(QString userText);
    void replaceServices(ServicePtr chat, ServicePtr summary, ServicePtr vision);

    QCoro::Task<bool> processAIRequest(QString placeholderId, std::vector<Json> rows, std::function<bool()> onEmpty,
                                       std::function<void(QString)> onError);
    void startRequest();
    void endRequest();
    void handleRollback(const QString &placeholderId, const std::optional<QString> &userText, const QString &userRowId);
    void handleAPIError(const QString &errorText, const QString &prefix);
    static QString checkForPatTagAndVibrate(const QString &text);

    QString getUserName(const std::optional<Json> &chatRecord = std::nullopt) const;
    QString getCharName(const std::optional<Json> &chatRecord = std::nullopt) const;
    // Expanding override lookup over the custom prompts.
    QString processPromptTemplate(const QString &key, const QString &builtIn) const;
    QCoro::Task<QString> processPromptWithMomentItems(QString text, QList<std::pair<QString, QString>> values);
    QStringList getMomentItems(int count) const;
    static QString canonicalizeKbContent(const QString &text);
    static std::vector<Json> dedupeSortedKbResults(const std::vector<Json> &sorted);
    // `history` is borrowed for the call: its first historySize rows are the history.
    QCoro::Task<std::optional<QString>> recallKnowledge(const std::vector<Json> &history, size_t historySize,
                                                        Json current, std::optional<Json> activeEvent);
    QCoro::Task<std::optional<Json>> persistentMemoryRow(Json chatRecord, const std::vector<Json> &history,
                                                         size_t historySize, const Json &current, const QString &charName,
                                                         const QString &userName, const PromptOverrideMap &overrides);

    QCoro::Task<> ensureRegexNotebookCacheForType(QString type);
    QCoro::Task<QHash<QString, QString>> getRegexNotebookCategory(QString category);
    QCoro::Task<QHash<QString, QString>> loadRegexNotebookCategory(QString category);
    QString resolveReplacementWithNotebook(const RegexScript &rule, const QString &replacement) const;

    QCoro::Task<> checkAndUpdateEvents();
    QCoro::Task<> handleResponseComplete();

    ChatPipelineHooks m_hooks;

    Json m_chatRecord;
    std::shared_ptr<ChatMessageStore> m_messageManager;
    std::shared_ptr<ChatDataSource> m_dataSource;
    std::unique_ptr<StorageService> m_storageService;

    qint64 m_maxTokens = 10000;
    qint64 m_historyCount = 10;
    qint64 m_globalMaxTokens = 10000;
    qint64 m_globalHistoryCount = 10;
    bool m_enableTemperature = false;
    double m_temperature = 0.0;
    PromptOverrideMap m_customPrompts;

    std::shared_ptr<ChatMomentsSource> m_momentsManager;
    ServicePtr m_chatService;
    ServicePtr m_summaryService;
    ServicePtr m_visionService;

    QStringList m_pinnedButtons;
    bool m_autoSpeechEnabled = false;
    bool m_showTopIcons = true;
    QSet<QString> m_pinnedLivePageSlugs;

    // Knowledge settings of the page.
    QStringList m_enabledKnowledgeBooks;
    double m_similarityThreshold = 0.5;
    qint64 m_maxRecallCount = 5;
    std::shared_ptr<ChatVectorSearch> m_vectorizationService;
    std::optional<QString> m_lastKnowledgeBaseContent;

    // Request flags.
    bool m_isProcessing = false;
    bool m_isRequesting = false;
    bool m_isAborted = false;
    bool m_abortRequested = false;
    bool m_abortNotified = false;
    std::optional<AIStream> m_currentStreamSubscription;
    std::shared_ptr<RequestCompleter> m_currentRequestCompleter;
    bool m_isRewriteRequest = false;
    bool m_undoInProgress = false;
    QStringList m_selectedImages;

    // Regex rules.
    bool m_regexEnabled = false;
    QList<RegexScript> m_regexScripts;
    QHash<QString, QHash<QString, QString>> m_regexNotebookCache;
    struct PendingCategory {
        std::shared_ptr<RequestCompleter> done = std::make_shared<RequestCompleter>();
        QHash<QString, QString> result;
    };
    QHash<QString, std::shared_ptr<PendingCategory>> m_regexNotebookLoads;

    ChatPipelineView *m_view = nullptr;
    bool m_disposed = false;
    quint64 m_requestGeneration = 0;
};
