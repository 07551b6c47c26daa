#pragma once
// The road of one message in a one-to-one chat, without a window: the services and limits of
// one chat page, the send with its request flags, streaming into the stored reply and
// rollback, context assembly, and the chat's regex rules. One per chat page, held in a
// shared_ptr: running work keeps it alive after the page closed (detachView), so a send that
// is cut off still rolls back.
//
// Member names follow the chat page's state; the page reads and sets the fields directly.

#include "core/Json.h"
#include "services/ai/AIService.h"
#include "services/chat/ChatPipelineHooks.h"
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

    // ---- set-up ----
    QCoro::Task<> _initServices();
    QCoro::Task<Json> _createChatTools(std::optional<Json> chatRecord = std::nullopt);

    // ---- send ----
    QCoro::Task<> _sendMessage(std::optional<QString> customMessageText = std::nullopt,
                               std::optional<QString> extraContext = std::nullopt, bool isRewriteRequest = false);
    QCoro::Task<bool> _processAIRequest(QString placeholderId, std::vector<Json> rows, std::function<bool()> onEmpty,
                                        std::function<void(QString)> onError);
    void _startRequest();
    void _endRequest();
    void _handleRollback(const QString &placeholderId, const std::optional<QString> &userText, const QString &userRowId);
    void _handleAPIError(const QString &errorText, const QString &prefix);
    QCoro::Task<> _abortCurrentRequest();
    QCoro::Task<> _handleContinueChat();
    static std::vector<Json> _filterContinueMessages(const std::vector<Json> &messages);
    static QCoro::Task<QStringList> _convertImagePathsToBase64(QStringList paths);
    static QCoro::Task<QString> _processImage(QString path);
    static QString _checkForPatTagAndVibrate(const QString &text);
    // The message _handleAPIError shows (never holds a character of the key).
    static QString explainApiError(const Json &apiConfig, const QString &errorText, const QString &prefix);
    // "<scheme>://<host>/" of the DeepSeek preset, "" when the deployment names none.
    static QString deepSeekPrefix();
    static void setDeepSeekPrefixForTests(std::optional<QString> prefix);

    // ---- context ----
    QCoro::Task<std::vector<Json>> _getContextMessages(Json chatRecord, std::vector<Json> messages);
    QString _getUserName(const std::optional<Json> &chatRecord = std::nullopt) const;
    QString _getCharName(const std::optional<Json> &chatRecord = std::nullopt) const;
    // Expanding override lookup over customPrompts.
    QString processPromptTemplate(const QString &key, const QString &builtIn) const;
    QCoro::Task<QString> _processPromptWithMomentItems(QString text, QList<std::pair<QString, QString>> values);
    QStringList _getMomentItems(int count) const;
    static QString canonicalizeKbContent(const QString &text);
    static std::vector<Json> dedupeSortedKbResults(const std::vector<Json> &sorted);

    // ---- regex ----
    QCoro::Task<> _loadRegexConfig();
    QCoro::Task<Json> _applyRegexRules(Json input, QString type, bool enableDepthFilter = false);
    QCoro::Task<std::vector<Json>> _applyMessagesRegex(std::vector<Json> messages);
    QCoro::Task<QString> _applySingleTextRegex(QString text);
    QCoro::Task<> _ensureRegexNotebookCacheForType(QString type);
    QCoro::Task<QHash<QString, QString>> _getRegexNotebookCategory(QString category);
    QCoro::Task<QHash<QString, QString>> _loadRegexNotebookCategory(QString category);
    QString _resolveReplacementWithNotebook(const RegexScript &rule, const QString &replacement) const;

    // ---- later features ----
    QCoro::Task<> _checkAndUpdateEvents();
    std::optional<Json> _getActiveEvent() const;
    QCoro::Task<> _handleResponseComplete();

    // ---- fields of the page's state ----
    ChatPipelineHooks hooks;

    Json _chatRecord;
    std::shared_ptr<ChatMessageStore> _messageManager;
    std::shared_ptr<ChatDataSource> _dataSource;
    std::unique_ptr<StorageService> _storageService;

    qint64 _maxTokens = 10000;
    qint64 _historyCount = 10;
    qint64 _globalMaxTokens = 10000;
    qint64 _globalHistoryCount = 10;
    bool _enableTemperature = false;
    double _temperature = 0.0;
    PromptOverrideMap customPrompts;

    std::shared_ptr<ChatMomentsSource> _momentsManager;
    ServicePtr _chatService;
    ServicePtr _summaryService;
    ServicePtr _visionService;

    QStringList _pinnedButtons;
    bool _autoSpeechEnabled = false;
    bool _showTopIcons = true;
    QSet<QString> _pinnedLivePageSlugs;

    // Knowledge settings of the page.
    QStringList _enabledKnowledgeBooks;
    double _similarityThreshold = 0.5;
    qint64 _maxRecallCount = 5;
    std::shared_ptr<ChatVectorSearch> _vectorizationService;
    std::optional<QString> _lastKnowledgeBaseContent;

    // Request flags.
    bool _isProcessing = false;
    bool _isRequesting = false;
    bool _isAborted = false;
    bool _abortRequested = false;
    bool _abortNotified = false;
    std::optional<AIStream> _currentStreamSubscription;
    std::shared_ptr<RequestCompleter> _currentRequestCompleter;
    bool _isRewriteRequest = false;
    bool _undoInProgress = false;
    QStringList _selectedImages;

    // Regex rules.
    bool _regexEnabled = false;
    QList<RegexScript> _regexScripts;
    QHash<QString, QHash<QString, QString>> _regexNotebookCache;
    struct PendingCategory {
        std::shared_ptr<RequestCompleter> done = std::make_shared<RequestCompleter>();
        QHash<QString, QString> result;
    };
    QHash<QString, std::shared_ptr<PendingCategory>> _regexNotebookLoads;

private:
    QString chatId() const;
    void setInput(const QString &text);
    QCoro::Task<> saveRollbackDraft(QString userText);
    void replaceServices(ServicePtr chat, ServicePtr summary, ServicePtr vision);
    // `history` is borrowed for the call: its first historySize rows are the history.
    QCoro::Task<std::optional<QString>> recallKnowledge(const std::vector<Json> &history, size_t historySize,
                                                        Json current, std::optional<Json> activeEvent);
    QCoro::Task<std::optional<Json>> persistentMemoryRow(Json chatRecord, const std::vector<Json> &history,
                                                         size_t historySize, const Json &current, const QString &charName,
                                                         const QString &userName, const PromptOverrideMap &overrides);

    ChatPipelineView *m_view = nullptr;
    bool m_disposed = false;
    quint64 m_requestGeneration = 0;
};
