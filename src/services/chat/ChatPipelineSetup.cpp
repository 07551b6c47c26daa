// Set-up of a chat page's pipeline: limits, prompt overrides, the chat, summary and picture
// services (agents in agent mode, with the chat's tools), the draft and the page settings
// kept in the chat record.

#include "services/chat/ChatPipeline.h"
#include "services/chat/ChatPipelineText.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/storage/StorageService.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QMetaObject>
#include <QTimer>
#include <QUrl>

// ---- completer ----

void RequestCompleter::complete(bool value) {
    // The first result stands: after an abort has completed with false, a late true from the reply
    // changes nothing.
    if (m_done) return;
    m_done = true;
    m_value = value;
    // Waiters resume on a later pass, never inside the caller (an abort or the page's close).
    QMetaObject::invokeMethod(
        this,
        [this, value] {
            // Set together with the signal, so that result() can tell a signal that has already
            // gone out from one that is still queued.
            m_emitted = true;
            emit completed(value);
        },
        Qt::QueuedConnection);
}

QCoro::Task<bool> RequestCompleter::result() {
    // Checks m_emitted and not m_done. Between complete() and the queued call the signal is still
    // to come and can be waited for; after it a wait would not end, so the stored value is
    // returned at once.
    if (!m_emitted) co_await qCoro(this, &RequestCompleter::completed);
    const bool value = m_value;
    co_return value;
}

// ---- life ----

ChatPipeline::ChatPipeline(Json chatRecord, std::shared_ptr<ChatMessageStore> messageManager,
                           std::shared_ptr<ChatDataSource> dataSource, Preferences &preferences)
    : m_chatRecord(std::move(chatRecord)), m_messageManager(std::move(messageManager)),
      m_dataSource(std::move(dataSource)), m_storageService(std::make_unique<StorageService>(preferences)) {}

// Defined here, where StorageService is a complete type, as destroying the unique_ptr member
// requires.
ChatPipeline::~ChatPipeline() = default;

// The deleter calls dispose before it frees the service, and it runs when the last holder lets go.
// A request in flight therefore postpones the disposal. A standard exception from dispose is
// logged so that the delete still happens.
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

// Sets the flags and drops the view before it cancels and completes, so a coroutine that resumes
// because of this finds the page closed. m_abortRequested is left alone, which lets an interrupted
// send save its text as a draft.
void ChatPipeline::dispose() {
    m_disposed = true;
    m_view = nullptr;
    m_isAborted = true;
    if (m_currentStreamSubscription) m_currentStreamSubscription->cancel();
    m_currentStreamSubscription.reset();
    // Releases a send that waits in processAIRequest; it then goes on to its rollback without a
    // page.
    if (m_currentRequestCompleter) m_currentRequestCompleter->complete(false);
    m_isRequesting = false;
    // A request still running keeps its own service; the rest are disposed now.
    replaceServices({}, {}, {});
}

// Taking over the new pointers releases the old ones. A service without another holder is disposed
// right here by the deleter from share.
void ChatPipeline::replaceServices(ServicePtr chat, ServicePtr summary, ServicePtr vision) {
    m_chatService = std::move(chat);
    m_summaryService = std::move(summary);
    m_visionService = std::move(vision);
}

// The id as text. initServices and saveRollbackDraft use it as the key of the draft.
QString ChatPipeline::chatId() const { return ChatText::field(m_chatRecord, "id"); }

void ChatPipeline::setInput(const QString &text) {
    if (isMounted()) m_view->setInputText(text);
}

// ---- set-up ----

namespace {

// Strict on purpose of the type: a number 1 or the text "true" counts as false, and so does a
// missing key.
bool isTrue(const Json &record, const char *key) {
    if (!record.is_object()) return false;
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// Entries that are not text are skipped, and a value that is no object gives an empty map, so a
// damaged setting does not stop the set-up.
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
    // An unreadable address is not echoed, because its private parts could not be told apart and
    // removed.
    if (!url.isValid()) return QStringLiteral("(unreadable address)");
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

// Serves both as the list shown at once and as the list saved into the chat record, so the two
// agree.
const QStringList &defaultPinnedButtons() {
    static const QStringList ids{QStringLiteral("feedback"),  QStringLiteral("search"), QStringLiteral("prompts"),
                                 QStringLiteral("eventbook"), QStringLiteral("share"),  QStringLiteral("management")};
    return ids;
}

// Races the listing of one server against its time-out.
struct ListingRace {
    // Completes with true when the lister has ended, with or without an error, and with false when
    // the time is up first.
    std::shared_ptr<RequestCompleter> done = std::make_shared<RequestCompleter>();
    // Stays unset when the lister threw or has not answered yet.
    std::optional<Json> tools;
    std::optional<QString> error;
};

// Detached and not cancelled by the time-out. It holds the race itself, so a late answer still has
// a place to land, where it is ignored.
QCoro::Task<> runListing(std::shared_ptr<ListingRace> race, ChatPipelineLinks::McpToolLister lister,
                         ChatPipelineLinks::McpServerEntry entry, int timeoutMs) {
    try {
        race->tools = co_await lister(std::move(entry), timeoutMs);
    } catch (const std::exception &e) {
        race->error = redactSecrets(QString::fromUtf8(e.what()));
    }
    // Comes after tools or error has been set, since the waiter reads both as soon as it resumes.
    race->done->complete(true);
}

// Holds the pipeline weakly, so a slow save does not keep a closed chat alive. The record in
// memory is replaced only after the save worked.
QCoro::Task<> saveDefaultPinned(std::weak_ptr<ChatPipeline> weak, ChatPipelineLinks::ChatRecordSaver saver, Json copy) {
    try {
        co_await saver(copy);
        if (auto self = weak.lock()) self->setChatRecord(copy);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("保存默认置顶按钮设置失败: ") + redactSecrets(QString::fromUtf8(e.what()));
    }
}

} // namespace

QCoro::Task<> ChatPipeline::initServices() {
    // Keeps the pipeline alive while the settings, services and draft are loaded one after
    // another.
    auto self = shared_from_this();
    const QString id = chatId();

    const Json role = m_chatRecord.value("role", Json());
    // The moments manager needs a role with a non-empty id and a registered provider; otherwise
    // the member keeps its value.
    if (role.is_object() && role.contains("id") && !ChatText::field(role, "id").isEmpty()) {
        if (const auto provider = ChatPipelineLinks::momentsProvider())
            m_momentsManager = provider(ChatText::field(role, "id"));
    }

    // The global limits are read even when the chat overrides them, as they are kept in members of
    // their own.
    m_globalMaxTokens = co_await m_storageService->getMaxTokens();
    m_globalHistoryCount = co_await m_storageService->getHistoryCount();
    // The override applies as a pair. A record with the switch on but without the two values gets
    // 10000 and 10, not the global limits.
    if (isTrue(m_chatRecord, "override_global_settings")) {
        m_maxTokens = intValue(m_chatRecord, "conversation_max_tokens", 10000);
        m_historyCount = intValue(m_chatRecord, "conversation_history_count", 10);
    } else {
        m_maxTokens = m_globalMaxTokens;
        m_historyCount = m_globalHistoryCount;
    }
    m_enableTemperature = co_await m_storageService->getEnableTemperature();
    m_temperature = co_await m_storageService->getTemperature();
    m_customPrompts = toOverrideMap(co_await m_storageService->getCustomPrompts());

    // A failure to build the services reaches the caller, but only after the draft and the
    // page settings were restored: the page would otherwise save an empty input over the draft.
    std::exception_ptr serviceFailure;
    try {
        const Json api = m_chatRecord.value("api", Json::object());
        const std::optional<Json> vision = visionConfig(api);
        if (AIServiceFactory::agentModeOn(api)) {
            // The tools are collected first because the chat agent and the picture agent both
            // receive them in their options.
            const Json tools = co_await createChatTools();
            const auto agent = ChatPipelineLinks::agentFactory();
            // Caught below like other set-up failures, so the draft and the page settings are
            // restored before the caller sees it.
            if (!agent) throw AIError(L("智能体模式尚不可用", "agent mode not available yet"));
            Json options = Json::object();
            options["tools"] = tools;
            // The three services are built into locals and installed together. If one of them
            // fails, the members still hold the earlier set and not a mixture.
            ServicePtr chat = share(co_await agent(api, options));
            ServicePtr summary = share(co_await AIServiceFactory::createSummaryServiceAsync(api));
            ServicePtr picture;
            if (vision) picture = share(co_await agent(*vision, options));
            // The page can have closed while the agents were built. The locals are released here,
            // which disposes them instead of installing them in a closed pipeline.
            if (m_disposed) co_return;
            replaceServices(std::move(chat), std::move(summary), std::move(picture));
            qDebug().noquote() << "[Pipeline] agent services set up with" << tools.size() << "tools";
        } else {
            ServicePtr chat = share(AIServiceFactory::createChatService(api));
            ServicePtr summary = share(AIServiceFactory::createSummaryService(api));
            // Stays empty without a picture configuration; processAIRequest then sends pictures to
            // the chat service.
            ServicePtr picture = vision ? share(AIServiceFactory::createChatService(*vision)) : ServicePtr();
            replaceServices(std::move(chat), std::move(summary), std::move(picture));
        }
        qDebug().noquote() << "[Pipeline] chat model" << str(api, "chatModel") << "picture model"
                           << (vision ? str(*vision, "chatModel") : QStringLiteral("(none)"));
    } catch (...) {
        // Stored because C++ allows no co_await in a catch handler, and reading the draft below
        // needs one.
        serviceFailure = std::current_exception();
    }
    // A closed page has nothing to restore, and a stored failure is dropped with it.
    if (m_disposed) co_return;

    const QString draft = co_await m_storageService->getDraftMessage(id);
    // An empty draft is skipped so that it does not wipe what is already in the input.
    if (!draft.isEmpty() && isMounted()) m_view->setInputText(draft);

    const auto pinned = m_chatRecord.find("pinned_buttons");
    // An existing array is taken as it is, so an empty one means no pinned buttons. A missing or
    // different value brings the defaults and saves them.
    if (pinned != m_chatRecord.end() && pinned->is_array()) {
        m_pinnedButtons.clear();
        for (const Json &entry : *pinned) m_pinnedButtons << ChatText::textOf(entry);
    } else {
        m_pinnedButtons = defaultPinnedButtons();
        // The change is made on a copy, and the record in use stays as it is until
        // saveDefaultPinned has stored the copy.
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
    const auto slugs = m_chatRecord.find("livepage_pinned_slugs");
    // Slugs are added to the set, where duplicates collapse into one; empty texts are left out.
    if (slugs != m_chatRecord.end() && slugs->is_array())
        for (const Json &slug : *slugs)
            if (const QString text = ChatText::textOf(slug); !text.isEmpty()) m_pinnedLivePageSlugs.insert(text);

    // Comes after the settings have been read, so the redraw shows the pinned buttons, icons and
    // slugs just loaded.
    if (isMounted()) {
        m_view->loadPinnedLivePages();
        m_view->loadAllLivePages();
        m_view->rebuild();
    }
    // The last step, so the caller learns of the failure when the page is otherwise ready to use.
    if (serviceFailure) std::rethrow_exception(serviceFailure);
}

QCoro::Task<Json> ChatPipeline::createChatTools(std::optional<Json> chatRecordArg) {
    auto self = shared_from_this();
    // A copy, because the waits below give other code the chance to replace m_chatRecord.
    const Json record = chatRecordArg ? *chatRecordArg : m_chatRecord;
    const QString id = ChatText::field(record, "id");
    const Json enabled = record.value("enabled_tools", Json::object());
    const ChatPipelineLinks::ToolSource source = ChatPipelineLinks::toolSource();
    Json tools = Json::array();

    int builtIn = 0;
    if (source.getChatBasicTools) {
        const Json basic = co_await source.getChatBasicTools(id);
        if (basic.is_array())
            for (const Json &tool : basic) {
                // A built-in tool is taken only if enabled_tools holds a boolean true under its
                // name. One without a name is looked up under the empty text.
                const std::string name = tool.is_object() ? tool.value("name", std::string()) : std::string();
                if (enabled.is_object() && isTrue(enabled, name.c_str())) {
                    tools.push_back(tool);
                    ++builtIn;
                }
            }
    }

    bool search = false;
    // Needs both settings, both functions of the source and a positive answer for this chat. A
    // failing check is logged and the search tool left out; the other tools are still collected.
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
    // Without a lister, a data source or an entry in enabled_mcp_servers the database is not asked
    // at all.
    if (lister && m_dataSource && servers.is_object() && !servers.empty()) {
        std::vector<Json> rows;
        bool listed = true;
        try {
            rows = co_await m_dataSource->getAllMcpServers();
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("[CHATTOOLS] 获取 MCP 服务器工具失败: ") +
                                      redactSecrets(QString::fromUtf8(e.what()));
            // The loop below then runs over an empty list, and the tools found so far are still
            // returned.
            listed = false;
        }
        for (const Json &row : listed ? rows : std::vector<Json>()) {
            const QString serverId = ChatText::field(row, "id");
            // enabled_mcp_servers maps a server id to a boolean; a server without a true there is
            // passed over.
            if (!isTrue(servers, serverId.toStdString().c_str())) continue;
            ChatPipelineLinks::McpServerEntry entry;
            entry.id = serverId;
            entry.name = ChatText::field(row, "name");
            entry.url = ChatText::field(row, "url");
            entry.headers = Json();
            // Headers are stored as JSON text. They are decoded and their values turned into text;
            // if that gives no object, the headers stay null and the server is still asked.
            if (row.contains("headers") && row["headers"].is_string()) {
                const auto decoded = parseJson(row["headers"].get<std::string>());
                if (decoded && decoded->is_object()) {
                    Json headers = Json::object();
                    for (auto it = decoded->begin(); it != decoded->end(); ++it)
                        headers[it.key()] = fromQString(ChatText::textOf(it.value()));
                    entry.headers = headers;
                }
            }
            // Only the integer 1 counts as active; a boolean true or the text "1" does not.
            const bool active = row.contains("is_active") && row["is_active"].is_number_integer() &&
                                row["is_active"].get<qint64>() == 1;
            if (!active) {
                qDebug().noquote() << QStringLiteral("[CHATTOOLS] MCP 服务器 ") + entry.name +
                                          QStringLiteral(" 未激活，跳过");
                continue;
            }
            // Strict parsing rejects a malformed address instead of correcting it. Beyond that the
            // scheme must be http or https and a host must be present, or the server is skipped.
            const QUrl url(entry.url, QUrl::StrictMode);
            const QString scheme = url.scheme().toLower();
            if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
                url.host().isEmpty()) {
                qDebug().noquote() << QStringLiteral("[CHATTOOLS] MCP 服务器 ") + entry.name +
                                          QStringLiteral(" URL 无效: ") + safeUrlText(entry.url);
                continue;
            }
            // Each server gets its own race, and the servers are asked one after another. Three
            // that do not answer therefore hold up the set-up for about three time-outs.
            auto race = std::make_shared<ListingRace>();
            const int timeoutMs = ChatPipelineLinks::mcpListTimeoutMs();
            fireAndForget(runListing(race, lister, entry, timeoutMs));
            // The timer's callback holds the completer, so it still exists when the time is up.
            // After an earlier answer the call has no effect.
            QTimer::singleShot(timeoutMs, race->done.get(), [done = race->done] { done->complete(false); });
            const bool answered = co_await race->done->result();
            // Checked before the time-out because a failed listing also completes with true; the
            // answer flag alone cannot tell it from success.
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
            // MCP tools are added without a look at enabled_tools; enabling the server enables the
            // tools it lists.
            for (const Json &tool : *race->tools) {
                tools.push_back(tool);
                ++mcpTools;
            }
        }
    }
    qDebug().noquote() << "[CHATTOOLS] built-in" << builtIn << "search" << search << "MCP" << mcpTools << "total"
                       << tools.size();
    co_return tools;
}
