// The pipeline of one chat page: its life, the set-up of its services and the page settings
// kept in the chat record, its busy state, and the send of one message (the user row and the
// reply placeholder, the request through the reply request, rollback of failed, aborted and
// empty sends, the hidden continue request).

#include "services/chat/pipeline/ChatPipeline.h"
#include "core/OutsideJson.h"
#include "services/chat/pipeline/ChatMessageModel.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "services/chat/pipeline/ChatRegexRunner.h"
#include "services/chat/pipeline/RequestCompleter.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/storage/ChatStore.h"
#include "services/storage/StorageService.h"
#include "utils/api/ApiProvider.h"
#include "utils/prompts/ThinkingLog.h"

#include <QDebug>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <limits>

namespace {

// The text of a continue request: handleContinueChat sends it through sendMessage in place of
// something the user typed.
const QString kContinue = QStringLiteral("<Continue the Chat/>");

// Redacted at the source, since the result goes both to the log and to messages on the page.
QString errorText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

// Builds a row without an id; ids exist only after addExchange has stored the rows. The reply
// placeholder is such a row with empty content.
Json messageRow(const char *role, const QString &content) {
    Json row = Json::object();
    row["role"] = role;
    row["content"] = fromQString(content);
    row["timestamp"] = fromQString(Clock::nowText());
    return row;
}

// A missing, non-array or empty "images" counts as no pictures. processAIRequest uses this to
// choose between the chat and the picture service.
bool hasImages(const Json &row) {
    return row.is_object() && row.contains("images") && row["images"].is_array() && !row["images"].empty();
}

// Three states: no value means the computed prefix counts, a value replaces it, and an empty value
// turns dropLeadingGreetingCopy off.
std::optional<QString> &deepSeekOverride() {
    static std::optional<QString> value;
    return value;
}

} // namespace

// ---- life ----

ChatPipeline::ChatPipeline(Json chatRecord, std::shared_ptr<ChatMessageStore> messageManager,
                           std::shared_ptr<ChatDataSource> dataSource, Preferences &preferences)
    : m_chatRecord(std::move(chatRecord)), m_messageManager(std::move(messageManager)),
      m_dataSource(std::move(dataSource)), m_storageService(std::make_unique<StorageService>(preferences)),
      m_regex(std::make_shared<ChatRegexRunner>(m_dataSource)),
      m_context(m_messageManager, m_dataSource, m_storageService->lists(), m_storageService->settings(), *m_regex) {
    // Each change of the busy state redraws the page from here, so code that begins or ends a busy
    // part need not do it. The mounted check matters because dispose() itself ends the send's busy
    // state after the view is gone.
    m_busy->onChanged = [this] {
        qDebug().noquote() << QStringLiteral("请求状态：") << m_busy->requesting();
        if (isMounted()) m_view->rebuild();
    };
}

ChatPipeline::~ChatPipeline() = default;

// Moves a service into shared ownership. The deleter runs when the last holder lets go, which may
// be a request that outlives a replaceServices call, and calls dispose() before the delete. An
// exception from dispose() is caught and logged, because one leaving a deleter would break whoever
// dropped the last reference. A null service gives an empty pointer.
ChatPipeline::ServicePtr ChatPipeline::share(std::unique_ptr<AIService> service) {
    if (!service) return {};
    return ServicePtr(service.release(), [](AIService *s) {
        try {
            s->dispose();
        } catch (const std::exception &e) {
            qDebug().noquote() << "Disposing a model service failed:" << redactSecrets(QString::fromUtf8(e.what()));
        }
        delete s;
    });
}

// Marks the page closed and drops the view before it cancels the reply, so whatever the cancel and
// the end of the busy state set off already finds no page. Coroutines still waiting see the closed
// page at their next isMounted() or m_disposed check.
void ChatPipeline::dispose() {
    m_disposed = true;
    m_view = nullptr;
    m_reply.cancelForClose();
    endSendBusy();
    // A request still running keeps its own service; the rest are disposed now.
    replaceServices({}, {}, {});
}

// Swaps all three at once, so the services in force come from one set-up. Empty pointers are
// allowed: the chat and summary services are then built on demand, and requests with pictures go
// to the chat service.
void ChatPipeline::replaceServices(ServicePtr chat, ServicePtr summary, ServicePtr vision) {
    m_chatService = std::move(chat);
    m_summaryService = std::move(summary);
    m_visionService = std::move(vision);
}

QString ChatPipeline::chatId() const { return ChatText::field(m_chatRecord, "id"); }

ChatBusyScope ChatPipeline::beginBusy(Busy part) { return ChatBusyScope(m_busy, part); }

// May run several times for one send: from finish(), from its scope guard, and from an abort or
// rollback. The callers rely on a repeated end changing nothing.
void ChatPipeline::endSendBusy() { m_sendBusy.end(); }

// ---- set-up ----

namespace {

// Strict on purpose of the switches it reads: a missing key, null, the number 1 and the text
// "true" all give false.
bool isTrue(const Json &record, const char *key) {
    if (!record.is_object()) return false;
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// Entries that are not text are skipped, and anything but an object gives an empty map, so a
// damaged setting means no overrides instead of an exception.
PromptOverrideMap toOverrideMap(const Json &prompts) {
    PromptOverrideMap map;
    if (!prompts.is_object()) return map;
    for (auto it = prompts.begin(); it != prompts.end(); ++it)
        if (it.value().is_string()) map.insert(toQString(it.key()), toQString(it.value().get<std::string>()));
    return map;
}

// An address for diagnostic lines: without user info, query and fragment.
QString safeUrlText(const QString &text) {
    const QUrl url(text);
    // Text that does not parse is replaced as a whole: its user info or query could not be cut out
    // reliably, so it must not reach the log.
    if (!url.isValid()) return QStringLiteral("(unreadable address)");
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

// Serves twice in initServices: as the buttons shown when the record has no list, and as the list
// then written into the record.
const QStringList &defaultPinnedButtons() {
    static const QStringList ids{QStringLiteral("feedback"),  QStringLiteral("search"), QStringLiteral("prompts"),
                                 QStringLiteral("eventbook"), QStringLiteral("share"),  QStringLiteral("management")};
    return ids;
}

// Races the listing of one server against its time-out.
struct ListingRace {
    // Held by shared_ptr in both the listing and the waiting loop. A listing that answers after
    // its time-out still writes into a live object, which nobody reads any more.
    std::shared_ptr<RequestCompleter> done = std::make_shared<RequestCompleter>();
    std::optional<Json> tools;
    std::optional<QString> error;
};

// Takes everything by value because it runs unawaited and can outlast the createChatTools call
// that started it.
QCoro::Task<> runListing(std::shared_ptr<ListingRace> race, ChatPipelineLinks::McpToolLister lister,
                         ChatPipelineLinks::McpServerEntry entry, int timeoutMs) {
    try {
        race->tools = co_await lister(std::move(entry), timeoutMs);
    } catch (const std::exception &e) {
        race->error = redactSecrets(QString::fromUtf8(e.what()));
    }
    // Completes with true after a failure as well: true means the listing ended, and the waiting
    // side looks at error to tell the two apart. Without this a failed server would be waited for
    // until the time-out.
    race->done->complete(true);
}

// Holds the pipeline weakly, so a slow save does not keep a closed page alive. The working record
// takes the new list only after the saver succeeded; a failed save leaves the record as it was.
QCoro::Task<> saveDefaultPinned(std::weak_ptr<ChatPipeline> weak, ChatPipelineLinks::ChatRecordSaver saver, Json copy) {
    try {
        co_await saver(copy);
        if (auto self = weak.lock()) self->setChatRecord(copy);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("保存默认置顶按钮设置失败: ") + redactSecrets(QString::fromUtf8(e.what()));
    }
}

} // namespace

// Sets up the page from its chat record and may run again later for the same page. The order is
// limits, prompts, services, draft, pinned buttons and live pages; a failure to build services is
// held back until the end. The shared self pointer keeps the pipeline alive across the waits, and
// m_disposed or isMounted() is checked again after those during which the page may have closed.
QCoro::Task<> ChatPipeline::initServices() {
    auto self = shared_from_this();
    const QString id = chatId();

    // The moments source belongs to a role, so a record without a role id keeps the context
    // without this source.
    const Json role = m_chatRecord.value("role", Json());
    if (role.is_object() && role.contains("id") && !ChatText::field(role, "id").isEmpty()) {
        if (const auto provider = ChatPipelineLinks::momentsProvider())
            m_context.setMomentsSource(provider(ChatText::field(role, "id")));
    }

    // The global values are read even when the chat overrides them, because they are kept in their
    // own members next to the effective ones.
    m_globalMaxTokens = co_await m_storageService->settings().getMaxTokens();
    m_globalHistoryCount = co_await m_storageService->settings().getHistoryCount();
    // With the override on, a key missing from the record falls back to the fixed 10000 or 10, not
    // to the global value. A chat that overrides only the history count with 30 gets 30 rows and
    // 10000 tokens.
    if (isTrue(m_chatRecord, "override_global_settings")) {
        m_maxTokens = intValue(m_chatRecord, "conversation_max_tokens", 10000);
        m_historyCount = intValue(m_chatRecord, "conversation_history_count", 10);
    } else {
        m_maxTokens = m_globalMaxTokens;
        m_historyCount = m_globalHistoryCount;
    }
    m_enableTemperature = co_await m_storageService->settings().getEnableTemperature();
    m_temperature = co_await m_storageService->settings().getTemperature();
    m_customPrompts = toOverrideMap(co_await m_storageService->lists().getCustomPrompts());

    // A failure to build the services reaches the caller, but only after the draft and the
    // page settings were restored: the page would otherwise save an empty input over the draft.
    std::exception_ptr serviceFailure;
    // Numbers this set-up so that a slower, older one cannot replace newer services. If set-up 1
    // still waits for its tools while set-up 2 starts, the counter is 2 when set-up 1 returns, and
    // 1 drops what it built. The branch without agent mode has no wait between this line and
    // replaceServices, so it needs no comparison.
    const quint64 setup = ++m_setupGeneration;
    try {
        const Json api = m_chatRecord.value("api", Json::object());
        const std::optional<Json> vision = visionConfig(api);
        if (AIServiceFactory::agentModeOn(api)) {
            const Json tools = co_await createChatTools();
            const auto agent = ChatPipelineLinks::agentFactory();
            if (!agent) throw AIError(L("智能体模式尚不可用", "agent mode not available yet"));
            Json options = Json::object();
            options["tools"] = tools;
            // Each service is wrapped in share() as soon as it exists. If a later creation throws,
            // or the page closes during a wait, the ones already built are disposed when the
            // locals go.
            ServicePtr chat = share(co_await agent(api, options));
            ServicePtr summary = share(co_await AIServiceFactory::createSummaryServiceAsync(api));
            ServicePtr picture;
            if (vision) picture = share(co_await agent(*vision, options));
            // A page closed during the waits takes no services; returning lets the new ones go
            // through their deleters.
            if (m_disposed) co_return;
            if (setup == m_setupGeneration) {
                replaceServices(std::move(chat), std::move(summary), std::move(picture));
                qDebug().noquote() << "[Pipeline] agent services set up with" << tools.size() << "tools";
            } else {
                qDebug().noquote() << "[Pipeline] a newer set-up overtook this one; its services are dropped";
            }
        } else {
            ServicePtr chat = share(AIServiceFactory::createChatService(api));
            ServicePtr summary = share(AIServiceFactory::createSummaryService(api));
            ServicePtr picture = vision ? share(AIServiceFactory::createChatService(*vision)) : ServicePtr();
            replaceServices(std::move(chat), std::move(summary), std::move(picture));
        }
        qDebug().noquote() << "[Pipeline] chat model" << str(api, "chatModel") << "picture model"
                           << (vision ? str(*vision, "chatModel") : QStringLiteral("(none)"));
    } catch (...) {
        // On a failure the services of an earlier set-up stay in place, since replaceServices runs
        // only once all the new ones exist.
        serviceFailure = std::current_exception();
    }
    if (m_disposed) co_return;

    // The stored draft fills the input once, when the page opens. A later set-up (the hand-back
    // of the conversation settings) keeps what the user typed: the draft is that same text.
    if (!m_draftRestored) {
        // Set before the first wait below, so that a second set-up starting during that wait does
        // not fill the input again.
        m_draftRestored = true;
        // An exchange an earlier run left in progress is ended by the chat's first load: its
        // user message is in the draft by then, and the text its reply had received is offered
        // once.
        if (m_messageManager) {
            try {
                co_await m_messageManager->ready();
            } catch (const std::exception &e) {
                // A failed first load is only logged: the draft is stored apart from the messages
                // and is still restored.
                qDebug().noquote() << "The chat's first load failed:" << errorText(e);
            }
        }
        if (m_disposed) co_return;
        const QString draft = co_await m_storageService->settings().getDraftMessage(id);
        if (!draft.isEmpty() && isMounted()) m_view->restoreInput(draft);
        if (isMounted()) {
            // Asked for only while the page is shown: the text is offered once, and a closed page
            // could not display it.
            const std::optional<QString> received = co_await m_storageService->settings().takeUnsavedReply(id);
            if (received && isMounted()) m_view->showError(ChatReplyRequest::recoveredReplyText(*received));
        }
    }

    // An array in the record counts even when it is empty: the page then has no pinned buttons.
    // Only a missing or non-array value brings in the defaults and saves them.
    const auto pinned = m_chatRecord.find("pinned_buttons");
    if (pinned != m_chatRecord.end() && pinned->is_array()) {
        m_pinnedButtons.clear();
        for (const Json &entry : *pinned) m_pinnedButtons << ChatText::textOf(entry);
    } else {
        m_pinnedButtons = defaultPinnedButtons();
        // The defaults go into a copy. m_chatRecord keeps its old content until saveDefaultPinned
        // reports the stored copy back.
        Json copy = m_chatRecord;
        Json list = Json::array();
        for (const QString &button : defaultPinnedButtons()) list.push_back(fromQString(button));
        copy["pinned_buttons"] = list;
        copy["updated_at"] = fromQString(Clock::nowText());
        if (const auto saver = ChatPipelineLinks::chatRecordSaver())
            fireAndForget(saveDefaultPinned(weak_from_this(), saver, std::move(copy)));
        else
            qDebug().noquote() << QStringLiteral("保存默认置顶按钮设置失败: ") + QStringLiteral("no chat record store");
    }

    m_autoSpeechEnabled = boolValue(m_chatRecord, "auto_speech_enabled", false);
    m_showTopIcons = boolValue(m_chatRecord, "show_top_icons", true);
    // Slugs are added to the list already held, so the contains check matters twice: for
    // duplicates within the record and for a second set-up that reads the same slugs again. Blank
    // entries are left out.
    const auto slugs = m_chatRecord.find("livepage_pinned_slugs");
    if (slugs != m_chatRecord.end() && slugs->is_array())
        for (const Json &slug : *slugs)
            if (const QString text = ChatText::textOf(slug); !text.isEmpty() && !m_pinnedLivePageSlugs.contains(text))
                m_pinnedLivePageSlugs.append(text);

    // The page is told last, when limits, services, buttons and slugs are all in place, so it
    // draws from complete settings.
    if (isMounted()) {
        m_view->loadPinnedLivePages();
        m_view->loadAllLivePages();
        m_view->rebuild();
    }
    // Rethrown only here, so that a page whose model services failed still has its draft, buttons
    // and live pages.
    if (serviceFailure) std::rethrow_exception(serviceFailure);
}

// Collects the tools an agent may use, in this order: built-in tools switched on in the record,
// the full-text search, then the tools of each enabled MCP server. A failing search check or MCP
// server is logged and left out, while a failure to get the built-in tools reaches the caller.
// Without an argument the page's own record decides.
QCoro::Task<Json> ChatPipeline::createChatTools(std::optional<Json> chatRecordArg) {
    auto self = shared_from_this();
    const Json record = chatRecordArg ? *chatRecordArg : m_chatRecord;
    const QString id = ChatText::field(record, "id");
    const Json enabled = record.value("enabled_tools", Json::object());
    const ChatPipelineLinks::ToolSource source = ChatPipelineLinks::toolSource();
    Json tools = Json::array();

    int builtIn = 0;
    // The functions of the tool source are optional, so each one is tested before its use; an
    // unset one simply adds no tools.
    if (source.getChatBasicTools) {
        const Json basic = co_await source.getChatBasicTools(id);
        if (basic.is_array())
            for (const Json &tool : basic) {
                const std::string name = tool.is_object() ? tool.value("name", std::string()) : std::string();
                // Tools are opt-in by name: one that the record does not mention, or sets to
                // anything but true, is not offered to the model.
                if (enabled.is_object() && isTrue(enabled, name.c_str())) {
                    tools.push_back(tool);
                    ++builtIn;
                }
            }
    }

    bool search = false;
    // Needs both switches of the record, persistent memory and the search tool, and then the
    // source's own word that the search is available for this chat.
    if (isTrue(record, "persistent_memory_enabled") && isTrue(record, "enable_full_text_search_tool") &&
        source.isFullTextSearchAvailable && source.createFullTextSearchTool) {
        try {
            if (co_await source.isFullTextSearchAvailable(id)) {
                tools.push_back(source.createFullTextSearchTool(id));
                search = true;
            }
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("[CHATTOOLS] 检查搜索工具可用性失败: ") +
                                      redactSecrets(QString::fromUtf8(e.what()));
        }
    }

    int mcpTools = 0;
    const Json servers = record.value("enabled_mcp_servers", Json::object());
    const auto lister = ChatPipelineLinks::mcpToolLister();
    // The server rows are read from storage only when a lister exists and the record names at
    // least one server.
    if (lister && m_dataSource && servers.is_object() && !servers.empty()) {
        std::vector<Json> rows;
        bool listed = true;
        try {
            rows = co_await m_dataSource->getAllMcpServers();
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("[CHATTOOLS] 获取 MCP 服务器工具失败: ") +
                                      redactSecrets(QString::fromUtf8(e.what()));
            // The tools collected so far are still returned when the server rows cannot be read.
            listed = false;
        }
        for (const Json &row : listed ? rows : std::vector<Json>()) {
            const QString serverId = ChatText::field(row, "id");
            // The record maps server ids to switches. Servers that are stored but not switched on
            // for this chat are passed over without a log line.
            if (!isTrue(servers, serverId.toStdString().c_str())) continue;
            ChatPipelineLinks::McpServerEntry entry;
            entry.id = serverId;
            entry.name = ChatText::field(row, "name");
            entry.url = ChatText::field(row, "url");
            entry.headers = Json();
            // Headers are stored as JSON text. Text that is too long, does not parse or is not an
            // object leaves them null, and the server is still asked; values inside an object are
            // turned into text.
            if (row.contains("headers") && row["headers"].is_string()) {
                const auto decoded = parseOutsideJson(row["headers"].get_ref<const std::string &>(),
                                                      OutsideJson::kMaxTextBytes);
                if (decoded && decoded->is_object()) {
                    Json headers = Json::object();
                    for (auto it = decoded->begin(); it != decoded->end(); ++it)
                        headers[it.key()] = fromQString(ChatText::textOf(it.value()));
                    entry.headers = headers;
                }
            }
            // Only the integer 1 means active; a boolean true or the text "1" does not. This is
            // the server's own state, checked in addition to the chat's switch above.
            const bool active = row.contains("is_active") && row["is_active"].is_number_integer() &&
                                row["is_active"].get<qint64>() == 1;
            if (!active) {
                qDebug().noquote() << QStringLiteral("[CHATTOOLS] MCP 服务器 ") + entry.name +
                                          QStringLiteral(" 未激活，跳过");
                continue;
            }
            // Only http and https addresses with a host are contacted. A bare host and port is
            // skipped for lack of such a scheme, and the log line shows the address through
            // safeUrlText.
            const QUrl url(entry.url, QUrl::StrictMode);
            const QString scheme = url.scheme().toLower();
            if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
                url.host().isEmpty()) {
                qDebug().noquote() << QStringLiteral("[CHATTOOLS] MCP 服务器 ") + entry.name +
                                          QStringLiteral(" URL 无效: ") + safeUrlText(entry.url);
                continue;
            }
            // Servers are asked one after another, each with its own race, so the waits add up:
            // three silent servers delay the set-up by three time-outs. The tools keep the order
            // of the server rows.
            auto race = std::make_shared<ListingRace>();
            const int timeoutMs = ChatPipelineLinks::mcpListTimeoutMs();
            // Not awaited here: the wait is on the race, so a lister that ignores its time-out
            // cannot hold up the set-up.
            fireAndForget(runListing(race, lister, entry, timeoutMs));
            // The lambda owns the completer that is also the timer's context object, so the timer
            // can still fire after the loop has moved on. It then completes a race that is already
            // decided, and the wait relies on the first completion being the one that counts.
            QTimer::singleShot(timeoutMs, race->done.get(), [done = race->done] { done->complete(false); });
            const bool answered = co_await race->done->result();
            // Checked before the time-out. A listing that threw has answered true with an error
            // and is logged as a failed connection; one that stayed silent has answered false with
            // no error and is logged as a time-out.
            if (race->error) {
                qDebug().noquote() << QStringLiteral("[CHATTOOLS] 连接 MCP 服务器 ") + entry.name +
                                          QStringLiteral(" 失败: ") + *race->error;
                continue;
            }
            if (!answered || !race->tools) {
                qDebug().noquote() << QStringLiteral("[CHATTOOLS] MCP 服务器 ") + entry.name +
                                          QStringLiteral(" 连接超时");
                continue;
            }
            if (!race->tools->is_array() || race->tools->empty()) {
                qDebug().noquote() << QStringLiteral("[CHATTOOLS] MCP 服务器 ") + entry.name +
                                          QStringLiteral(" 没有返回工具");
                continue;
            }
            for (const Json &tool : *race->tools) {
                tools.push_back(tool);
                ++mcpTools;
            }
        }
    }
    // Logs counts only; tool definitions and server addresses stay out of this line.
    qDebug().noquote() << "[CHATTOOLS] built-in" << builtIn << "search" << search << "MCP" << mcpTools << "total"
                       << tools.size();
    co_return tools;
}

// ---- send ----

struct ChatPipeline::Exchange {
    // The same row is the last entry of the history given to the context and the row written to
    // the store, picture references included.
    Json userRow;
    std::vector<Json> rows; // what the request sends
    // This and the placeholder id stay empty until storeExchange succeeds. A rollback with both
    // empty deletes nothing and refills nothing, so it can follow a failure at any earlier step.
    QString userRowId;
    QString placeholderId;
};

// Runs one exchange: build the user row, assemble the context, store user row and placeholder,
// then run the request. A reply that was stored whole leads to the follow-ups. An abort, a
// failure, an empty reply or a newer send leads to a rollback of the stored rows, and the text
// goes back to the input or, for some closed pages, to the draft. A request without any user row,
// or one aborted before storing, leaves the chat unchanged.
QCoro::Task<> ChatPipeline::sendMessage(Outgoing outgoing, SendOptions options) {
    auto self = shared_from_this();
    // A send that stores nothing (refused here included) leaves no reply id behind.
    m_lastStoredReplyId.clear();
    if (isProcessing() || m_disposed) co_return;
    m_undoInProgress = false;
    if (isMounted() && !boolValue(m_chatRecord, "focus_input_after_send", true)) m_view->setInputFocused(false);

    // A rewrite continues the existing thinking log, while an ordinary send starts a new one.
    if (options.rewrite) {
        ThinkingLog::log(QStringLiteral("[Rewrite] 开始发送重写请求"));
    } else {
        ThinkingLog::clear();
        ThinkingLog::log(L("开始处理用户消息...", "Start processing user message..."));
    }
    ThinkingLog::log(QStringLiteral("maxTokens: ") + QString::number(m_maxTokens));
    ThinkingLog::log(QStringLiteral("historyCount: ") + QString::number(m_historyCount));

    const QString text = outgoing.text;
    // Pictures alone are enough to send. This return comes before the busy state begins, so
    // nothing has to be undone.
    if (text.isEmpty() && outgoing.pictures.isEmpty()) co_return;

    // The event checks and the rules are loaded before the busy state begins. Another send can
    // therefore start during these waits, or the page can close, which is why both are checked
    // again after each one.
    co_await checkAndUpdateEvents();
    if (!isMounted() || isProcessing()) co_return;
    co_await loadRegexConfig();
    if (!isMounted() || isProcessing()) co_return;

    // From the last check down to beginBusy nothing waits, so of two sends that reach this point
    // only the first goes on; the other finds the page processing.
    m_isRewriteRequest = options.rewrite;
    m_reply.start();
    // Kept for the whole send. Comparing it later with the current generation tells whether this
    // send still owns the page's busy state and messages.
    const quint64 generation = m_reply.generation();
    m_sendBusy = beginBusy(Busy::Both);
    // The busy state goes back however the send ends, unless a newer send took it over.
    auto finish = [this, generation] {
        // If send 5 was aborted and send 6 has begun, 5 differs from the current 6, and the late
        // end of send 5 leaves the busy state of send 6 alone.
        if (generation == m_reply.generation()) endSendBusy();
    };
    // Covers ways out that do not call finish() themselves, exceptions included. It is declared
    // after self, so it runs while the pipeline is still held.
    const auto backstop = qScopeGuard(finish);
    // The view is used without a check because isMounted() was tested just above and nothing has
    // waited since.
    m_view->setSuggestionsShown(false);
    m_view->rebuild();
    // Aborted, closed, or overtaken by a newer send.
    auto cutOff = [this, generation] { return m_reply.isAborted() || generation != m_reply.generation(); };

    // A rewrite's text is the old exchange's, which stays stored: its rollback refills nothing.
    // (An if, not a conditional: GCC 12 releases a conditional's temporaries twice in coroutines.)
    std::optional<QString> refill;
    if (!options.rewrite) refill = text;
    Exchange exchange;
    // Starts as neither stored nor failed. An exchange that is cut off before its request keeps
    // these values and so falls through to the rollback below.
    ReplyOutcome outcome;
    std::optional<QString> failure;
    bool diskFull = false;
    try {
        exchange.userRow = co_await attachPictures(messageRow("user", text), std::move(outgoing.pictures));
        std::vector<Json> history = co_await readHistory();
        // The new message is not in the store yet, so the history read from there lacks it and it
        // is added by hand as the last row.
        history.push_back(exchange.userRow);
        exchange.rows = co_await assembleContext(m_chatRecord, std::move(history));

        // Added after the assembly, so it is not counted against the context limits. It travels
        // with this request only and is not stored with the exchange.
        if (options.extraContext && !options.extraContext->isEmpty()) {
            Json extra = Json::object();
            extra["role"] = "system";
            extra["content"] = fromQString(*options.extraContext);
            exchange.rows.push_back(extra);
        }
        dropLeadingGreetingCopy(exchange.rows, m_chatRecord.value("api", Json::object()));

        // Assembly can leave no room for any user message. Such a request would carry no question,
        // so it stops here with a warning; nothing has been stored and the input keeps its text.
        bool anyUser = false;
        for (const Json &row : exchange.rows)
            anyUser = anyUser || ChatText::field(row, "role") == QLatin1String("user");
        if (!anyUser) {
            if (isMounted())
                m_view->showWarning(L(
                    "预设+记忆+资料字数超过最大上行限制。建议：① 调大「设置」→「聊天设置」→「最大上行字数」（首选但需要模型支持）② "
                    "删减部分长期记忆 ③ 减小知识库召回条数",
                    "The preset + memory + data exceeds the maximum upstream limit. Suggestions: ① Increase the "
                    "\"Settings\" → \"Chat Settings\" → \"Maximum Upstream Message Limit\" (preferred but requires model "
                    "support) ② Reduce some long-term memory ③ Decrease the number of knowledge base recall items"));
            finish();
            co_return;
        }

        // An abort that came while the context was assembled: nothing is stored.
        if (cutOff()) {
            finish();
            if (isMounted()) m_view->checkEmptyConversationAndGreetings();
            co_return;
        }

        // Stored before the request starts, because the reply is written into the placeholder and
        // needs its id.
        co_await storeExchange(exchange, outgoing.fromInput);
        // An abort during the store skips the request. The rows exist by then, and the branches
        // below remove them using the ids in exchange.
        if (!cutOff()) outcome = co_await processAIRequest(exchange.placeholderId, std::move(exchange.rows));
    } catch (const std::exception &e) {
        // Only noted here and dealt with after the block: a coroutine cannot wait inside a catch
        // handler, and a closed page's draft must be saved with a wait.
        failure = errorText(e);
        // A full disk is shown with its own message instead of being explained as an error of the
        // model's API.
        diskFull = dynamic_cast<const StorageFullError *>(&e) != nullptr;
    }

    if (failure) {
        qDebug().noquote() << "Send failed:" << *failure;
        try {
            finish();
            // When storing itself failed, both ids are empty and this only redraws the page; the
            // input was not cleared, so it needs no refill.
            rollbackRows(exchange.placeholderId, refill, exchange.userRowId);
            if (isMounted() && diskFull) m_view->showError(*failure);
            else if (isMounted()) showApiError(*failure, L("发送消息失败", "Send message failed"));
        } catch (...) {
            finish();
            throw;
        }
        // With the page gone, rollbackRows could not refill an input, so the text goes to the
        // draft. This applies only if the user row was stored: before that the text had not left
        // the input.
        if (!isMounted() && !exchange.userRowId.isEmpty() && refill) co_await saveRollbackDraft(text);
        if (isMounted()) m_view->checkEmptyConversationAndGreetings();
        co_return;
    }

    // All three conditions matter: the reply is in the store, the request reported no failure, and
    // no newer send has taken over. Anything else ends in a rollback.
    if (outcome.stored && !outcome.failed && generation == m_reply.generation()) {
        // The exchange is stored: the input is free again while the follow-ups run (extraction and
        // the event checks can take seconds), and each follow-up that fails is logged by the hook
        // list and changes nothing of it.
        finish();
        // Set before the follow-ups run, so the id is already available to them.
        m_lastStoredReplyId = exchange.placeholderId;
        if (isMounted()) m_view->checkEmptyConversationAndGreetings();
        co_await handleResponseComplete();
        co_return;
    }

    // An abort is reported as such and not as an error or an empty reply. abortCurrentRequest
    // usually has shown the notice by now, and notifyAbortOnce keeps it from appearing twice.
    if (m_reply.abortRequested() && generation == m_reply.generation()) {
        finish();
        rollbackRows(exchange.placeholderId, refill, exchange.userRowId);
        notifyAbortOnce();
        co_return;
    }

    // Reached by failed requests, empty replies and sends that a newer one overtook. All of them
    // remove their rows, but an overtaken send shows no message, since the page now belongs to the
    // newer one.
    finish();
    rollbackRows(exchange.placeholderId, refill, exchange.userRowId);
    if (!isMounted() && !exchange.userRowId.isEmpty() && refill) co_await saveRollbackDraft(text);
    if (isMounted() && generation == m_reply.generation()) {
        if (outcome.failed && outcome.error) showApiError(*outcome.error, L("发送消息失败", "Send message failed"));
        else if (outcome.failed) m_view->showError(L("发送消息失败", "Send message failed"));
        else m_view->showWarning(L("接收到空响应", "Empty response received"));
    }
}

// Returns the row with a reference to each cached picture, both in "images" and as image lines in
// the content. The text "hi" with two pictures becomes "hi", an empty line and two lines; with no
// text the image lines stand alone. If no picture could be cached, the row comes back unchanged.
QCoro::Task<Json> ChatPipeline::attachPictures(Json userRow, QStringList pictures) {
    if (pictures.isEmpty()) co_return userRow;
    QStringList paths;
    QStringList lines;
    const auto cacher = ChatPipelineLinks::imageCacher();
    for (const QString &path : std::as_const(pictures)) {
        if (!cacher) break;
        const std::optional<QString> cached = co_await cacher(path);
        // A picture that could not be cached is left out, and the others are still sent.
        if (!cached) continue;
        // Only the file name is kept, so the stored row holds no absolute path.
        const QString ref = QStringLiteral("rel://image_cache/") + QFileInfo(*cached).fileName();
        paths << ref;
        lines << QStringLiteral("![Image](") + ref + QStringLiteral(")");
    }
    if (paths.isEmpty()) co_return userRow;
    Json list = Json::array();
    for (const QString &p : std::as_const(paths)) list.push_back(fromQString(p));
    const QString text = ChatText::field(userRow, "content");
    userRow["images"] = list;
    userRow["content"] = fromQString(text + (text.isEmpty() ? QString() : QStringLiteral("\n\n")) +
                                     lines.join(QLatin1Char('\n')));
    co_return userRow;
}

// Returns the chat's rows in stored order without the system rows. It reads a page of recent rows
// first and falls back to the whole chat only when that page may hide rows the context needs.
QCoro::Task<std::vector<Json>> ChatPipeline::readHistory() {
    std::vector<Json> history;
    if (!m_messageManager) co_return history;
    // Only the newest rows reach the context: the last historyCount of them, and the knowledge
    // recall's last recent_history_count with text. Those are read as one page; the whole chat
    // only when the page does not hold enough of them.
    const qint64 recent = std::max<qint64>(0, intValue(m_chatRecord, "recent_history_count", 0));
    const qint64 need = std::max<qint64>(std::max<qint64>(0, m_historyCount), recent);
    // The 64 extra rows make up for system and blank rows within the page. With a history count of
    // 20 and a recent count of 30, need is 30 and the page holds 94 rows.
    const int limit = int(std::min<qint64>(need + 64, std::numeric_limits<int>::max()));
    std::vector<Json> all = co_await m_messageManager->getRecentMessages(limit);
    // A page that is not full already holds the whole chat, so counting is needed only for a full
    // one.
    if (int(all.size()) >= limit) {
        qint64 kept = 0, withText = 0;
        for (const Json &row : all) {
            if (ChatText::field(row, "role") == QLatin1String("system")) continue;
            ++kept;
            const Json content = row.is_object() ? row.value("content", Json()) : Json();
            if (content.is_string() && !ChatText::isBlank(toQString(content.get<std::string>()))) ++withText;
        }
        // With the counts 20 and 30 again, a full page of 94 rows with 70 system rows keeps 24.
        // That covers the 20, but at most 24 have text where 30 are wanted, so the whole chat is
        // read.
        if (kept < m_historyCount || withText < recent) all = co_await m_messageManager->getAllMessages();
    }
    // One place more than the history needs, for the user row that sendMessage appends.
    history.reserve(all.size() + 1);
    for (Json &row : all)
        if (ChatText::field(row, "role") != QLatin1String("system")) history.push_back(std::move(row));
    co_return history;
}

// For an API address under the DeepSeek prefix, removes a leading assistant row, so that the first
// row after the system rows is not an assistant's. Only the rows of this request change, the
// stored greeting stays. One row at most is removed; with two leading assistant rows the second
// remains.
void ChatPipeline::dropLeadingGreetingCopy(std::vector<Json> &rows, const Json &apiConfig) {
    const QString prefix = deepSeekPrefix();
    if (prefix.isEmpty() || !str(apiConfig, "apiBaseUrl").startsWith(prefix)) return;
    const Json *first = nullptr;
    for (const Json &row : rows)
        if (ChatText::field(row, "role") != QLatin1String("system")) {
            first = &row;
            break;
        }
    // A conversation that already opens with a user row needs no change.
    if (!first || ChatText::field(*first, "role") != QLatin1String("assistant")) return;
    const QString c = ChatText::field(*first, "content");
    const QString t = ChatText::field(*first, "timestamp");
    // Content and timestamp identify the row. The rows before it are all system rows, so the first
    // match is the leading row itself, and the loop must stop there because erase invalidates its
    // iterator.
    for (auto it = rows.begin(); it != rows.end(); ++it)
        if (ChatText::field(*it, "role") == QLatin1String("assistant") && ChatText::field(*it, "content") == c &&
            ChatText::field(*it, "timestamp") == t) {
            rows.erase(it);
            break;
        }
}

// Takes the exchange by reference, which works because it lives in the frame of sendMessage and
// that waits for this call. On an exception the ids stay empty.
QCoro::Task<> ChatPipeline::storeExchange(Exchange &exchange, bool fromInput) {
    if (!m_messageManager) throw std::runtime_error("no message manager");
    // Both rows in one write, the reply recorded as in progress until it is stored whole or both
    // rows are deleted: an exchange that can do neither (the application killed, a full disk)
    // is ended at the next opening instead of showing as a whole reply. A disk too full for it
    // stores nothing (StorageFullError): the input keeps its text.
    const std::pair<QString, QString> ids = co_await m_messageManager->addExchange(exchange.userRow,
                                                                                   messageRow("assistant", QString()));
    exchange.userRowId = ids.first;
    exchange.placeholderId = ids.second;
    // The page may clear its input only now that the text is in the store, and only if the text
    // came from that input.
    if (fromInput && isMounted()) m_view->inputStored();
    if (isMounted()) m_view->scrollToBottom();
}

// Stands in for restoreInput once the page is closed. A failure is logged and goes no further,
// since the send has already ended by then.
QCoro::Task<> ChatPipeline::saveRollbackDraft(QString userText) {
    auto self = shared_from_this();
    const QString id = chatId();
    if (id.isEmpty() || userText.isEmpty()) co_return;
    try {
        // A draft may already be stored for this chat, so the returned text is combined with it
        // instead of overwriting it.
        const QString existing = co_await m_storageService->settings().getDraftMessage(id);
        const QString draft = ChatText::refilledInput(userText, existing);
        co_await m_storageService->settings().saveDraftMessage(id, draft);
    } catch (const std::exception &e) {
        qDebug().noquote() << "Saving the rolled-back text as draft failed:" << errorText(e);
    }
}

// ---- the request ----

QCoro::Task<ReplyOutcome> ChatPipeline::processAIRequest(QString placeholderId, std::vector<Json> rows) {
    // Also the owner behind the sink passed to the reply request below.
    auto self = shared_from_this();
    ReplyOutcome outcome;
    // The default outcome, neither stored nor failed, makes sendMessage roll the exchange back.
    if (m_reply.isAborted()) co_return outcome;
    bool withPictures = false;
    // Pictures anywhere in the rows count, so an older message with a picture that is still in the
    // context also selects the picture service.
    for (const Json &row : rows) withPictures = withPictures || hasImages(row);

    const Json api = m_chatRecord.value("api", Json::object());
    // The service can be missing, for example after a set-up that failed. It is then built here,
    // and an error becomes a failed outcome with its text, so the user sees it as the result of
    // this send.
    if (!m_chatService) {
        try {
            m_chatService = share(AIServiceFactory::createChatService(api));
        } catch (const std::exception &e) {
            outcome.failed = true;
            outcome.error = errorText(e);
            co_return outcome;
        }
    }
    // A local copy keeps the service alive for the whole request even if replaceServices swaps the
    // members meanwhile. Without a picture service the chat service takes the rows with pictures
    // too.
    const ServicePtr service = withPictures && m_visionService ? m_visionService : m_chatService;
    RequestOptions options;
    if (service) {
        std::optional<double> global;
        // Left without a value when the temperature setting is off, which differs from passing 0.
        if (m_enableTemperature) global = m_temperature;
        options = RequestOptions::from(m_chatRecord, api, withPictures, global);
    }
    ReplyTarget target{m_messageManager, std::move(placeholderId), m_regex};
    // Shares ownership with self while pointing at the sink base, so the pipeline lives as long as
    // the reply request holds its sink.
    const std::shared_ptr<ChatReplySink> sink(self, static_cast<ChatReplySink *>(this));
    outcome = co_await m_reply.run(service, std::move(options), std::move(rows), std::move(target), sink);
    co_return outcome;
}

void ChatPipeline::replyPartWritten() {
    if (isMounted()) m_view->scrollToBottomWhenNearBy();
}

// Ends the request from the user's side at once: mark it aborted, show the notice, free the page.
// The waiting sendMessage resumes later, sees the abort and removes the stored rows.
QCoro::Task<> ChatPipeline::abortCurrentRequest() {
    auto self = shared_from_this();
    if (!isRequesting()) co_return;
    m_reply.abort();
    notifyAbortOnce();
    endSendBusy();
}

// Called from both the abort and the aborted send; takeAbortNotice lets only the first of them
// through.
void ChatPipeline::notifyAbortOnce() {
    if (m_reply.takeAbortNotice() && isMounted()) m_view->showWarning(L("请求已中止", "Request aborted"));
}

void ChatPipeline::showApiError(const QString &error, const QString &prefix) {
    const QString message = ChatReplyRequest::explainApiError(m_chatRecord.value("api", Json::object()), error, prefix);
    qDebug().noquote() << "Request failed:" << redactSecrets(error);
    if (isMounted()) m_view->showError(message);
}

// Unlike the fallback in processAIRequest, a failure to build the service is thrown to the caller
// here.
ChatPipeline::ServicePtr ChatPipeline::ensureChatService() {
    if (!m_chatService)
        m_chatService = share(AIServiceFactory::createChatService(m_chatRecord.value("api", Json::object())));
    return m_chatService;
}

ChatPipeline::ServicePtr ChatPipeline::ensureSummaryService() {
    if (!m_summaryService)
        m_summaryService = share(AIServiceFactory::createSummaryService(m_chatRecord.value("api", Json::object())));
    return m_summaryService;
}

// Rollback for callers outside the send. The busy state ends first; if the send of the same
// exchange is still running, its own later rollback is recognised in rollbackRows and does nothing
// more.
void ChatPipeline::handleRollback(const QString &replyId, const std::optional<QString> &userText,
                                  const QString &userRowId) {
    endSendBusy();
    rollbackRows(replyId, userText, userRowId);
}

void ChatPipeline::rollbackRows(const QString &placeholderId, const std::optional<QString> &userText,
                                const QString &userRowId) {
    if (isMounted()) m_view->rebuild();
    // An exchange is rolled back once: an undo while its request runs and the aborted send
    // both roll it back, and its text goes into the input only once.
    if (!userRowId.isEmpty()) {
        // If an undo has rolled back user row 12 and the aborted send then arrives with 12 as
        // well, it stops here, before a second delete and a second refill. Only the latest id is
        // remembered.
        if (userRowId == m_rolledBackUserRow) return;
        m_rolledBackUserRow = userRowId;
    }
    // Both rows and the exchange's in-progress record go in one write; while it fails (a full
    // disk) the reply shows as not completed and the next opening ends the exchange.
    auto deleteRows = [](std::shared_ptr<ChatMessageStore> store, QString replyId, QString userId) -> QCoro::Task<> {
        // The store and the ids are parameters, not captures: a coroutine keeps copies of its
        // parameters in its frame, while captures would vanish with the lambda although the delete
        // is still running.
        try {
            co_await store->rollbackExchange(userId, replyId);
        } catch (const std::exception &e) {
            qDebug().noquote() << "Rollback delete failed:" << errorText(e);
            if (!replyId.isEmpty()) store->markReplyIncomplete(replyId);
        }
    };
    // The text "null" is treated like an empty id, so no delete is tried for it.
    const QString replyId = placeholderId.isEmpty() || placeholderId == QLatin1String("null") ? QString() : placeholderId;
    if (m_messageManager && (!replyId.isEmpty() || !userRowId.isEmpty()))
        fireAndForget(deleteRows(m_messageManager, replyId, userRowId));
    // Without a stored user row the text has not left the input, and without userText, as for a
    // rewrite, there is nothing to give back.
    if (userRowId.isEmpty()) return;
    if (!userText) return;
    // A closed page gets nothing: the send writes the text into the draft instead.
    if (isMounted()) m_view->restoreInput(*userText);
}

// Takes the effective limits, which may be the chat's own, not the global ones kept beside them.
ContextInput ChatPipeline::contextInput(Json chatRecord, std::vector<Json> messages, PromptOverrideMap overrides) const {
    ContextInput input;
    input.chatRecord = std::move(chatRecord);
    input.historyCount = m_historyCount;
    input.maxTokens = m_maxTokens;
    input.customPrompts = std::move(overrides);
    input.activeEvent = getActiveEvent();
    input.history = std::move(messages);
    return input;
}

// Shared by the send and getContextMessages, so both get rows built by the same rules. Dropped
// history leads only to a warning; the shortened rows are still returned.
QCoro::Task<std::vector<Json>> ChatPipeline::assembleContext(Json chatRecord, std::vector<Json> messages) {
    auto self = shared_from_this();
    // The stored overrides, read at each assembly: a change in the settings counts at once.
    const PromptOverrideMap overrides = toOverrideMap(co_await m_storageService->lists().getCustomPrompts());
    AssembledContext context = co_await m_context.assemble(
        contextInput(std::move(chatRecord), std::move(messages), overrides));
    if (context.historyDropped && isMounted())
        m_view->showWarning(L("历史消息已被挤出上下文，请在聊天设置中调大最大 Token 数量",
                              "History messages were excluded. Increase Max Tokens in chat settings to include more "
                              "history."));
    // The explicit move is needed because rows is a member of a local, which co_return would
    // otherwise copy.
    co_return std::move(context.rows);
}

QCoro::Task<std::vector<Json>> ChatPipeline::getContextMessages(Json chatRecord, std::vector<Json> messages) {
    return assembleContext(std::move(chatRecord), std::move(messages));
}

// Loads the regex rules from the stored API and role settings where those still exist, so that
// edits made after the chat was created count. The swap happens in a copy of the record, and
// m_chatRecord keeps its own versions.
QCoro::Task<> ChatPipeline::loadRegexConfig() {
    auto self = shared_from_this();
    // The stored entry of the copy's id in a list, null when there is none.
    auto storedOf = [](const Json &list, const Json &copy) -> Json {
        // Entries are matched by a non-empty text id. Without one, or without a match, the null
        // result leaves the chat's own copy in use.
        const Json id = copy.is_object() ? copy.value("id", Json()) : Json();
        if (!id.is_string() || id.get<std::string>().empty() || !list.is_array()) return Json();
        for (const Json &entry : list)
            if (entry.is_object() && entry.value("id", Json()) == id) return entry;
        return Json();
    };
    Json record = m_chatRecord;
    if (record.is_object()) {
        try {
            const Json configs = co_await m_storageService->apiConfigs().getApiConfigs();
            const Json api = storedOf(configs, record.value("api", Json()));
            if (!api.is_null()) record["api"] = api;
            const Json roles = co_await m_storageService->lists().getRoleConfigs();
            const Json role = storedOf(roles, record.value("role", Json()));
            if (!role.is_null()) record["role"] = role;
        } catch (const std::exception &e) {
            qWarning().noquote() << "[Regex] the stored rules were not read; the chat's copies count:"
                                 << redactSecrets(QString::fromUtf8(e.what()));
        }
    }
    m_regex->load(record);
    // Warns once per run of failures: sends that fail to load again stay quiet, and a successful
    // load arms the warning anew. While the page is not shown the flag stays unset, so the warning
    // is not used up unseen.
    if (!m_regex->loadFailed()) {
        m_regexFailureShown = false;
    } else if (!m_regexFailureShown && isMounted()) {
        m_regexFailureShown = true;
        m_view->showWarning(L("正则规则无法读取，本聊天的正则处理已关闭",
                              "The regex rules could not be read; regex processing is off for this chat"));
    }
    co_return;
}

void ChatPipeline::setVectorSearch(std::shared_ptr<ChatVectorSearch> search) {
    m_context.knowledge().setVectorSearch(std::move(search));
}

// The pipeline, the regex runner and the context each keep their own pointer to the source, so all
// three must be changed together.
void ChatPipeline::setDataSourceForTests(std::shared_ptr<ChatDataSource> source) {
    m_dataSource = std::move(source);
    m_regex->setDataSource(m_dataSource);
    m_context.setDataSource(m_dataSource);
}

void ChatPipeline::setMomentsSourceForTests(std::shared_ptr<ChatMomentsSource> source) {
    m_context.setMomentsSource(std::move(source));
}

// The last value marks the text as not coming from the input, so a draft the user is typing is not
// cleared when the exchange is stored.
QCoro::Task<> ChatPipeline::handleContinueChat(QStringList pictures) {
    auto self = shared_from_this();
    Outgoing outgoing{kContinue, std::move(pictures), false};
    co_await sendMessage(std::move(outgoing));
}

std::vector<Json> ChatPipeline::filterContinueMessages(const std::vector<Json> &messages) {
    return ChatMessageModel::withoutHidden(messages);
}

// The override is looked at before the cached value, so a test can set or remove it even after the
// first call.
QString ChatPipeline::deepSeekPrefix() {
    if (deepSeekOverride()) return *deepSeekOverride();
    // Worked out once per process from the DeepSeek preset. A missing preset or an address without
    // a host gives an empty prefix, and dropLeadingGreetingCopy then does nothing.
    static const QString prefix = [] {
        const Json *preset = ApiProvider::find(QStringLiteral("deepseek"));
        if (!preset) return QString();
        const QUrl url(str(*preset, "apiBaseUrl"));
        if (!url.isValid() || url.host().isEmpty()) return QString();
        // The closing slash ends the host, so an address whose longer host merely begins with the
        // same characters does not match.
        return url.scheme() + QStringLiteral("://") + url.host() + QStringLiteral("/");
    }();
    return prefix;
}

void ChatPipeline::setDeepSeekPrefixForTests(std::optional<QString> prefix) { deepSeekOverride() = std::move(prefix); }

// ---- later features ----

QCoro::Task<> ChatPipeline::checkAndUpdateEvents() { co_await m_hooks.runEventChecks(); }

// Read at each assembly through contextInput, so an event changed by the checks at the start of a
// send is already in that send's context.
std::optional<Json> ChatPipeline::getActiveEvent() const { return m_hooks.activeEvent(); }

// Runs after the busy state has ended, so a new send may start while these follow-ups are still
// waiting.
QCoro::Task<> ChatPipeline::handleResponseComplete() { co_await m_hooks.runAfterReply(); }
