/*
 * Runs a role's moments page: it loads settings, the role's manager and an AI service, then turns
 * chat messages into moments and comments into AI replies. start() leads to initializeServices(),
 * which has to finish before generateNewMoments() and regenerateAIComment() will work. New moments
 * and comments are written to the manager, whose onMomentsChanged callback refreshes the page's
 * own list. The controller can be destroyed during a wait, so the long coroutines first copy the
 * values and shared pointers they need and test a QPointer before touching members again.
 */
#include "services/moments/MomentsFeedController.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "core/TimeText.h"
#include "l10n/L.h"
#include "platform/Preferences.h"
#include "services/ai/AIService.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/moments/MomentsChatSource.h"
#include "services/moments/MomentsDataService.h"
#include "services/moments/MomentsGenerationService.h"
#include "services/moments/MomentsManager.h"
#include "services/storage/StorageService.h"
#include "utils/prompts/PromptTemplates.h"
#include "utils/prompts/ThinkingLog.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>

namespace {

using Gen = MomentsGenerationService;

// The wait in milliseconds between marking a moment as being replied to and starting the reply.
constexpr int kReplyPauseMs = 800;

// An empty function means that pause() uses the real timer; setSleepForTests() fills it.
MomentsFeedController::Sleep &sleepOverride() {
    static MomentsFeedController::Sleep sleep;
    return sleep;
}

QCoro::Task<> pause(int ms) {
    if (const auto &sleep = sleepOverride()) {
        co_await sleep(ms);
        co_return;
    }
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
}

// Gives an empty string for anything but a string under the key, so stored data of the wrong type
// reads as absent.
QString textOf(const Json &map, const char *key) {
    if (!map.is_object()) return {};
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// Exception texts go on to the debug output and the reasoning log, so they are redacted here, in
// one place.
QString what(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

void trace(const QString &line) { ThinkingLog::log(line); }

std::shared_ptr<AIService> shared(std::unique_ptr<AIService> service) {
    // The last holder (the page, or a reply still running after it closed) disposes it.
    return std::shared_ptr<AIService>(service.release(), [](AIService *s) {
        // A null service is accepted: dispose() is skipped and deleting null does nothing.
        // Disposal has to come before the delete.
        if (s) s->dispose();
        delete s;
    });
}

// Hands back a copy, so a reply keeps reading the moment as it was when looked up. A null manager
// and an unknown id end in the same exception, which the reply coroutines catch and log.
Json momentOf(const std::shared_ptr<MomentsManager> &manager, const QString &momentId) {
    if (manager)
        for (const Json &moment : manager->moments())
            if (textOf(moment, "id") == momentId) return moment;
    throw std::runtime_error(("moment " + momentId + " is not loaded").toStdString());
}

// A moment without a comments array counts as having no comments, so callers can use size() and
// indexes without a further check.
Json commentsOf(const Json &moment) {
    const auto it = moment.find("comments");
    return it != moment.end() && it->is_array() ? *it : Json::array();
}

// "user: content" lines of the comments, skipping the one at `skip`.
QString commentLines(const Json &comments, std::optional<size_t> skip = std::nullopt) {
    QStringList lines;
    // `skip` is a position in the whole array: with three comments and skip 1, the lines of
    // comments 0 and 2 are joined.
    for (size_t i = 0; i < comments.size(); ++i) {
        if (skip && *skip == i) continue;
        lines << textOf(comments[i], "user") + QStringLiteral(": ") + textOf(comments[i], "content");
    }
    return lines.join(QLatin1Char('\n'));
}

// The system message of the API configuration, filled with the role's and the user's names.
std::optional<QString> systemPrompt(const std::optional<Json> &api, const QString &roleName, const QString &userName) {
    const QString system = api ? textOf(*api, "apiSystemPrompt") : QString();
    // No value, rather than an empty text, makes askForReply() leave the system message out of the
    // request.
    if (system.isEmpty()) return std::nullopt;
    return PromptTemplates::evalWithTime(system,
                                         {{QStringLiteral("char"), roleName}, {QStringLiteral("user"), userName}});
}

// The inputs of the reply template. The two history fields may be empty; fillReplyTemplate() then
// puts a fixed sentence in their place.
struct ReplyPrompt {
    QString roleName;
    QString momentContent;
    QString userComment;
    QString existingComments;
    QString chatContext;
    // Also supplies the role's name under `char`. regenerateAIComment() sets it, generateAIReply()
    // does not.
    bool withChar = false;
};

QString fillReplyTemplate(const QString &templ, const Json &role, const ReplyPrompt &p) {
    PromptValues values;
    values.set(QStringLiteral("role_name"), p.roleName);
    if (p.withChar) values.set(QStringLiteral("char"), p.roleName);
    values.set(QStringLiteral("role_personality"), Gen::rolePersonality(role));
    values.set(QStringLiteral("role_settings"), Gen::roleSettings(role));
    values.set(QStringLiteral("moment_content"), p.momentContent);
    values.set(QStringLiteral("user_comment"), p.userComment);
    // An empty history becomes a sentence saying so, which tells the model that nothing came
    // before instead of leaving a gap in the prompt.
    values.set(QStringLiteral("existing_comments"),
               p.existingComments.isEmpty() ? L("这是第一条评论", "This is the first comment")
                                            : L("之前的评论:\n", "Previous comments:\n") + p.existingComments);
    values.set(QStringLiteral("chat_context"), p.chatContext.isEmpty()
                                                   ? L("没有相关聊天记录", "No chat context")
                                                   : L("相关聊天记录:\n", "Related chat records:\n") + p.chatContext);
    return PromptTemplates::evalWithTime(templ, values);
}

// Sends the filled template (after the API's system prompt, when it has one) and hands back
// the trimmed reply; every step goes to the reasoning log.
QCoro::Task<QString> askForReply(std::shared_ptr<AIService> service, std::optional<Json> api, QString roleName,
                                 QString model, QString prompt) {
    // The parameters are taken by value because the coroutine's frame then owns them across the
    // wait; the service stays alive even when the page has dropped its own holder.
    trace(L("最终提示词: ", "Final prompt: ") + prompt);
    trace(L("使用模型: ", "Use model: ") + model);
    AIChatRequest request;
    request.model = model;
    // The system prompt names the user by the localised word for a user, not by
    // MomentsManager::currentUserName().
    if (const auto system = systemPrompt(api, roleName, L("用户", "User"))) {
        request.messages.append(AIMessage{AIMessageRole::system, *system, std::nullopt});
        trace(L("添加API系统提示词: ", "Add API system prompt: ") + *system);
    }
    request.messages.append(AIMessage{AIMessageRole::user, prompt, std::nullopt});
    trace(L("发送AI请求...", "Sending AI request..."));
    const AIChatResponse response = co_await service->createChatCompletion(std::move(request));
    // A reply of nothing but white space becomes empty here, and both callers then store no
    // comment.
    const QString reply = response.content.trimmed();
    trace(L("AI响应内容: ", "AI response content: ") + reply);
    co_return reply;
}

} // namespace

// The key is computed from the member because the parameter has already been moved from, so
// m_currentRoleConfig must be declared before m_roleKey. Later role changes do not recompute the
// key.
MomentsFeedController::MomentsFeedController(Json roleConfig, QObject *parent)
    : QObject(parent), m_currentRoleConfig(std::move(roleConfig)),
      m_roleKey(MomentsManager::roleKeyOf(m_currentRoleConfig)) {}

MomentsFeedController::~MomentsFeedController() {
    // A running reply may hold the manager beyond the life of this page, so the callback that
    // emits the page's signals is detached.
    if (m_manager && m_manager->onMomentsChanged) m_manager->onMomentsChanged = nullptr;
    if (m_isInitialized) MomentsManager::releaseInstance(m_roleKey);
}

void MomentsFeedController::setSleepForTests(Sleep sleep) { sleepOverride() = std::move(sleep); }

void MomentsFeedController::show(NoticeKind kind, const QString &text) { emit notice(kind, text); }

// The mark is kept per moment, so replies to different moments can run side by side. Ending one
// removes its entry instead of storing false, and both changes are announced.
void MomentsFeedController::setReplying(const QString &momentId, bool replying) {
    if (replying) {
        m_aiReplying.insert(momentId, true);
    } else {
        m_aiReplying.remove(momentId);
    }
    emit changed();
}

// The manager and the list stay those of the key fixed in the constructor. Replies already running
// keep the role they copied at their start; the next one uses the new role.
void MomentsFeedController::setCurrentRoleConfig(Json role) {
    m_currentRoleConfig = std::move(role);
    emit changed();
}

void MomentsFeedController::setLoading(bool loading) {
    m_isLoading = loading;
    emit changed();
}

// Changes the settings in memory only. The AI service stays as it is, since selectedApiId is read
// by initializeAIService().
void MomentsFeedController::setSettings(Settings settings) {
    m_settings = std::move(settings);
    emit changed();
}

QString MomentsFeedController::replyModel() const {
    // Without a configuration there are no model fields to look at, so the choice is made from an
    // empty object.
    if (!m_currentApiConfig) return Gen::defaultModel(Json::object());
    // The summary model goes before the chat model, and an empty name or the word "default" is
    // passed over. With summaryModel "default" and chatModel "m1" the result is "m1".
    for (const char *key : {"summaryModel", "chatModel"}) {
        const QString model = textOf(*m_currentApiConfig, key);
        if (!model.isEmpty() && model != QLatin1String("default")) return model;
    }
    return Gen::defaultModel(*m_currentApiConfig);
}

// --- start-up ---

void MomentsFeedController::start() {
    // Moments already held by the role's manager are shown at once, and the slower initialisation
    // follows after kStartPauseMs. A manager that is missing, not initialised or without moments
    // leads straight to the initialisation.
    const std::shared_ptr<MomentsManager> kept = MomentsManager::existing(m_roleKey);
    if (!kept || !kept->isInitialized() || kept->moments().isEmpty()) {
        fireAndForget(initializeServices());
        return;
    }
    m_moments = kept->moments();
    m_isLoading = false;
    emit momentsChanged();
    emit changed();
    // With this object as the timer's context, the call is dropped when the controller is
    // destroyed before the time is up.
    QTimer::singleShot(kStartPauseMs, this, [this] { fireAndForget(initializeServices()); });
}

QCoro::Task<> MomentsFeedController::initializeServices() {
    QPointer<MomentsFeedController> self(this);
    try {
        m_storage = std::make_shared<StorageService>(Preferences::instance());
        // The local holder keeps the storage alive through the waits below, even if the controller
        // and its member go away.
        const std::shared_ptr<StorageService> storage = m_storage;
        co_await MomentsDataService::instance().initialize(*storage);
        if (!self) co_return;
        // The settings come first because initializeAIService() reads selectedApiId from them.
        co_await loadMomentsConfig();
        if (!self) co_return;
        trace(L("初始化朋友圈管理器，参数 - 角色ID: ", "Initialize moments manager, parameter - role ID: ") + m_roleKey);
        m_manager = MomentsManager::instance(m_roleKey);
        // Besides start(), this is where m_moments gets filled, so the callback is in place before
        // refreshMoments() runs. It captures a QPointer because the manager may call it after the
        // page has closed.
        m_manager->onMomentsChanged = [self](const QList<Json> &moments) {
            if (!self) return;
            self->m_moments = moments;
            emit self->momentsChanged();
            emit self->changed();
        };
        co_await initializeAIService();
        if (!self) co_return;
        const std::shared_ptr<MomentsManager> manager = m_manager;
        co_await manager->refreshMoments();
        if (!self) co_return;
        // Set last, so generation and regeneration are refused until the refresh is done. A failed
        // AI service does not prevent it, because initializeAIService() catches its own
        // exceptions; this is why those methods test m_aiService as well.
        m_isInitialized = true;
        m_isLoading = false;
        emit changed();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("MomentsFeedController - 初始化失败: ") + what(e);
        // Loading ends on failure too, or the page would keep waiting. On a first start
        // m_isInitialized stays false, and a later request to generate answers with a notice.
        if (self) {
            m_isLoading = false;
            emit changed();
        }
    }
}

QCoro::Task<> MomentsFeedController::loadMomentsConfig() {
    QPointer<MomentsFeedController> self(this);
    const std::shared_ptr<StorageService> storage = m_storage;
    if (!storage) co_return;
    try {
        const Json config = co_await storage->moments().getMomentsConfig();
        if (!self) co_return;
        // The values are gathered in a local object and moved in as a whole, so an exception on
        // the way leaves the previous settings untouched.
        Settings s;
        // The value is fetched as Json and its type tested afterwards, because converting a stored
        // string straight to an integer would throw and lose all the settings.
        const Json max = config.value("maxChatRecords", Json(20));
        // A stored -5 becomes 0, 3000000000 becomes 2147483647, and a text or a fraction such as
        // 20.5 gives 20. A 0 is kept and means that no messages are read.
        s.maxChatRecords = max.is_number_integer()
                               ? int(std::clamp<qint64>(max.get<qint64>(), 0, std::numeric_limits<int>::max()))
                               : 20;
        // Only the boolean true switches it on; the number 1 or the text "true" leaves it off.
        s.enableImageGeneration = config.value("enableImageGeneration", Json(false)) == Json(true);
        s.unsplashAccessKey = textOf(config, "unsplashAccessKey");
        // Null or any other type leaves the id unset, which is handled later just like an empty
        // one.
        if (const Json id = config.value("selectedApiId", Json()); id.is_string())
            s.selectedApiId = toQString(id.get<std::string>());
        if (const Json id = config.value("selectedChatId", Json()); id.is_string())
            s.selectedChatId = toQString(id.get<std::string>());
        m_settings = std::move(s);
        emit changed();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("MomentsFeedController - 加载朋友圈配置失败: ") + what(e);
    }
}

QCoro::Task<> MomentsFeedController::initializeAIService() {
    QPointer<MomentsFeedController> self(this);
    const std::shared_ptr<StorageService> storage = m_storage;
    if (!storage) co_return;
    // Copied before the first wait, since m_settings may be gone or changed afterwards.
    const std::optional<QString> selected = m_settings.selectedApiId;
    try {
        std::optional<Json> chosen;
        if (selected && !selected->isEmpty()) {
            const Json configs = co_await storage->apiConfigs().getApiConfigs();
            if (configs.is_array())
                for (const Json &config : configs)
                    if (textOf(config, "id") == *selected) {
                        chosen = config;
                        break;
                    }
        }
        // An id that matches no configuration ends up here as well, so a deleted choice falls back
        // to the default configuration.
        if (!chosen) chosen = co_await storage->apiConfigs().getDefaultApiConfig();
        std::shared_ptr<AIService> service = shared(AIServiceFactory::createSummaryService(*chosen));
        // When the page has closed, the new service is dropped with this coroutine and its deleter
        // disposes it.
        if (!self) co_return;
        // Configuration and service change together, and only after the service was created, so
        // replyModel() reads the configuration that the service was built from. A failure keeps
        // the earlier pair.
        m_currentApiConfig = std::move(chosen);
        m_aiService = std::move(service);
        emit changed();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("MomentsFeedController - 初始化AI服务失败: ") + what(e);
    }
}

// --- generation ---

QCoro::Task<std::vector<Json>> MomentsFeedController::getChatRecordsForRole() {
    // Everything is read before the first wait: the controller may be gone afterwards.
    const std::shared_ptr<StorageService> storage = m_storage;
    const Json role = m_currentRoleConfig;
    const int max = m_settings.maxChatRecords;
    const std::optional<QString> selected = m_settings.selectedChatId;
    // The first moment of the list is taken as the newest; its time becomes the cut-off.
    const std::optional<Json> newest = m_moments.isEmpty() ? std::nullopt : std::optional<Json>(m_moments.first());
    try {
        if (!storage) throw std::runtime_error("the storage is not ready");
        // Without any moment there is no cut-off, and every timestamped message within the limit
        // counts.
        std::optional<qint64> cutoff;
        if (newest) {
            cutoff = TimeText::toEpochMicros(textOf(*newest, "created_at"));
            // Going on without a cut-off would take up messages that earlier moments may already
            // cover, so an unreadable time stops the search.
            if (!cutoff) throw std::runtime_error("the newest moment's created_at is not a time");
        }
        co_return co_await MomentsChatSource::newMessagesForFeed(*storage, role, cutoff, max, selected);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("MomentsFeedController - 获取聊天记录失败: ") + what(e);
    }
    // A failure is logged and comes back as an empty list, which generateNewMoments() treats as no
    // new messages.
    co_return std::vector<Json>{};
}

QCoro::Task<> MomentsFeedController::generateNewMoments() {
    if (!m_isInitialized || !m_aiService) {
        show(NoticeKind::Error, L("服务未初始化，请重试", "Service not initialized, please try again"));
        co_return;
    }
    QPointer<MomentsFeedController> self(this);
    ThinkingLog::clear();
    trace(L("开始生成朋友圈动态", "Start generating moments"));
    m_isGenerating = true;
    emit changed();

    // From here on the work runs on these copies, so it can finish and store its moments after the
    // page has closed; only notices and flags need the controller.
    const std::shared_ptr<StorageService> storage = m_storage;
    const std::shared_ptr<MomentsManager> manager = m_manager;
    const std::shared_ptr<AIService> service = m_aiService;
    const Json api = m_currentApiConfig.value_or(Json::object());
    const Json role = m_currentRoleConfig;
    const Settings settings = m_settings;
    try {
        show(NoticeKind::Info, L("刷新中...", "Refreshing..."));
        const std::vector<Json> messages = co_await getChatRecordsForRole();
        if (messages.empty()) {
            if (self)
                show(NoticeKind::Info, L("暂无新动态（没有新的聊天记录）", "No new moments (no new chat records)"));
        } else {
            const std::vector<Json> records = co_await Gen::generateMoments(
                api, messages, settings.enableImageGeneration, role, *storage, *service, settings.unsplashAccessKey);
            if (records.empty()) {
                if (self) show(NoticeKind::Info, L("未能生成新的动态内容", "Failed to generate new moments"));
            } else {
                trace(L("===== 开始插入数据库 =====", "===== Start inserting database log ====="));
                // The records are added one after another. If one fails, those before it stay
                // stored and the user gets the failure notice.
                for (const Json &record : records) co_await manager->addMoment(record);
                trace(L("===== 插入数据库完成 =====", "===== Inserting database log success ====="));
            }
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("MomentsFeedController - 生成动态失败: ") + what(e);
        if (self)
            show(NoticeKind::Error, L("生成动态失败，请重试", "Failed to generate new moments, please try again"));
    }
    // Success, an empty result and a caught failure all arrive here, so the generating flag is
    // lowered in each case.
    if (!self) co_return;
    m_isGenerating = false;
    emit changed();
}

// --- replies ---

struct MomentsFeedController::ReplyContext {
    // Everything a reply works with, taken at one moment. Shared pointers keep the services alive
    // and the values are copies, so later changes on the page do not reach a running reply.
    std::shared_ptr<StorageService> storage;
    std::shared_ptr<MomentsManager> manager;
    std::shared_ptr<AIService> service;
    std::optional<Json> api;
    Json role;
    QString roleName;
    // Chosen at the start together with the service, so that both belong to the same
    // configuration.
    QString model;
};

MomentsFeedController::ReplyContext MomentsFeedController::replyContext() const {
    // The initialisers must follow the field order of ReplyContext, and so must the structured
    // bindings in both reply methods.
    return ReplyContext{m_storage,          m_manager,           m_aiService,
                        m_currentApiConfig, m_currentRoleConfig, Gen::roleName(m_currentRoleConfig),
                        replyModel()};
}

QCoro::Task<> MomentsFeedController::generateAIReply(QString momentId, QString userComment) {
    // Returns without a notice. A comment made while a reply to the same moment is running starts
    // no second one.
    if (!m_aiService || !m_manager || isReplying(momentId)) co_return;
    QPointer<MomentsFeedController> self(this);
    // Everything the reply needs is held here: the controller may be gone after a wait.
    const ReplyContext held = replyContext();
    // The names refer to fields of `held`, which lives in the coroutine's frame until the reply
    // ends.
    const auto &[storage, manager, service, api, role, roleName, model] = held;

    ThinkingLog::clear();
    trace(L("开始生成AI评论", "Start generating AI comment"));
    trace(L("动态ID: ", "Moment ID: ") + momentId);
    trace(L("用户评论: ", "User comment: ") + userComment);
    // Marked before the first wait, so the page shows it at once and a second call for this moment
    // is refused during the pause.
    setReplying(momentId, true);

    co_await pause(kReplyPauseMs);
    try {
        // Looked up after the pause, so comments added in the meantime are part of the history.
        const Json moment = momentOf(manager, momentId);
        const QString content = textOf(moment, "content");
        const QString existing = commentLines(commentsOf(moment));
        trace(L("动态内容: ", "Moment content: ") + content);
        trace(existing.isEmpty() ? L("这是第一条评论", "This is the first comment")
                                 : L("之前的评论:\n", "Previous comments:\n") + existing);

        const std::vector<Json> related = co_await storage->moments().getRelatedChatRecords(momentId);
        const QString context = Gen::buildChatHistory(related, roleName, L("用户", "User"));
        trace(L("相关聊天记录ID: ", "Related chat records: ") +
              (context.isEmpty() ? L("没有相关聊天记录", "No chat context") : context));

        const Json customPrompts = co_await storage->lists().getCustomPrompts();
        const QString templ = Gen::promptTemplate(customPrompts, "momentsCommentReplyPrompt",
                                                  PromptTemplates::momentsCommentReplyPrompt());
        trace(L("使用评论回复模板: ", "Use comment reply template: ") +
              (templ.size() > 100 ? templ.left(100) + QStringLiteral("...") : templ));
        const QString prompt = fillReplyTemplate(templ, role,
                                                 ReplyPrompt{roleName, content, userComment, existing, context, false});
        const QString reply = co_await askForReply(service, api, roleName, model, prompt);

        // 50 ms for each UTF-16 unit of the reply, at most 1500, on top of 300: 10 units wait 800
        // ms, 30 or more wait 1800 ms, and an empty reply waits 300 ms.
        const int delay = 300 + int(std::min<qint64>(50LL * reply.size(), 1500));
        trace(L("模拟打字延迟: ", "Typing delay: ") + QString::number(delay) + QStringLiteral("ms"));
        co_await pause(delay);

        if (!reply.isEmpty()) {
            trace(L("开始添加AI评论", "Start adding AI comment"));
            try {
                // Goes through the held manager under the role's name, so the comment is stored
                // even when the page has closed.
                co_await manager->addComment(momentId, reply, roleName);
            } catch (const std::exception &e) {
                trace(L("AI评论添加失败: ", "AI comment add failed: ") + what(e));
                // Thrown on so that the success lines below are skipped and the outer handler ends
                // the reply.
                throw;
            }
            trace(L("AI评论添加成功", "AI comment added success"));
        } else {
            trace(L("评论内容不能为空", "Comment content empty"));
        }
        trace(L("AI评论生成成功", "AI comment generated success"));
    } catch (const std::exception &e) {
        trace(L("AI评论生成失败: ", "AI comment generated failed: ") + what(e));
    }
    // The outer handler swallows the exceptions of the steps above, so the mark is also removed
    // after a failure; left standing, it would block further replies to this moment.
    if (self) self->setReplying(momentId, false);
}

QCoro::Task<> MomentsFeedController::regenerateAIComment(QString momentId, int commentIndex) {
    // Unlike generateAIReply(), which is silent, each refusal here is shown to the user.
    if (!m_isInitialized || !m_aiService) {
        show(NoticeKind::Error, L("系统未初始化，请重试", "System not initialized, please try again"));
        co_return;
    }
    if (isReplying(momentId)) {
        show(NoticeKind::Warning, L("正在生成回复中，请稍候", "Generating reply in progress, please wait"));
        co_return;
    }
    QPointer<MomentsFeedController> self(this);
    // Everything the reply needs is held here: the controller may be gone after a wait.
    const ReplyContext held = replyContext();
    const auto &[storage, manager, service, api, role, roleName, model] = held;
    const QString index = QString::number(commentIndex);

    ThinkingLog::clear();
    trace(L("开始重新生成AI评论: ", "Start regenerating AI comment: ") + momentId + QStringLiteral(" - ") + index);
    setReplying(momentId, true);
    try {
        const Json moment = momentOf(manager, momentId);
        // A copy: commentIndex is checked against this state, and the searches below use it too.
        const Json comments = commentsOf(moment);
        const qsizetype count = qsizetype(comments.size());
        if (commentIndex < 0 || commentIndex >= count) {
            // Nothing has been waited for yet, so the controller can be used without testing
            // `self`.
            show(NoticeKind::Error, L("评论不存在", "Comment does not exist"));
            trace(L("评论不存在: 索引 ", "Comment does not exist: index ") + index + L(" 超出范围 ", " out of range ") +
                  QString::number(count));
        } else {
            trace(L("当前评论总数: ", "Current comment count: ") + QString::number(count));
            const QString me = MomentsManager::currentUserName();
            std::optional<QString> userComment;
            // Finds what the AI comment most likely answered: the nearest earlier comment by the
            // user. With comments by user, role, user, role and index 3, it stops at 2. A match
            // with empty content also ends the search.
            for (int i = commentIndex - 1; i >= 0 && !userComment; --i)
                if (textOf(comments[size_t(i)], "user") == me) {
                    userComment = textOf(comments[size_t(i)], "content");
                    trace(L("找到前面的用户评论 (索引 ", "Find previous user comment (index ") + QString::number(i) +
                          QStringLiteral("): ") + *userComment);
                }
            // Searched only when no earlier comment matched. With index 0 and the user's comment
            // at 2, that one is taken.
            for (qsizetype i = commentIndex + 1; i < count && !userComment; ++i)
                if (textOf(comments[size_t(i)], "user") == me) {
                    userComment = textOf(comments[size_t(i)], "content");
                    trace(L("找到后面的用户评论 (索引 ", "Find next user comment (index ") + QString::number(i) +
                          QStringLiteral("): ") + *userComment);
                }
            // The template needs a comment to answer, so a neutral remark stands in when the user
            // has written none.
            if (!userComment) {
                userComment = L("很有趣的动态", "Interesting moment");
                trace(L("未找到用户评论，使用默认内容: ", "No user comment found, use default content: ") + *userComment);
            }
            const QString content = textOf(moment, "content");
            trace(L("动态内容: ", "Moment content: ") + content);
            // The comment being replaced is left out, so the model does not see its old answer as
            // part of the conversation.
            const QString others = commentLines(comments, size_t(commentIndex));
            trace(others.isEmpty() ? L("没有其他历史评论", "No other comments")
                                   : L("其他历史评论 (", "Other comments (") + QString::number(count - 1) +
                                         QStringLiteral("条):\n") + others);

            // The user's lines of the linked messages read "用户" in both languages here.
            const std::vector<Json> related = co_await storage->moments().getRelatedChatRecords(momentId);
            const QString context = Gen::buildChatHistory(related, roleName, QStringLiteral("用户"));

            const Json customPrompts = co_await storage->lists().getCustomPrompts();
            const QString templ = Gen::promptTemplate(customPrompts, "momentsCommentReplyPrompt",
                                                      PromptTemplates::momentsCommentReplyPrompt());
            trace(L("使用评论回复模板: ", "Use comment reply template: ") + templ);
            const QString prompt = fillReplyTemplate(
                templ, role, ReplyPrompt{roleName, content, *userComment, others, context, true});
            const QString reply = co_await askForReply(service, api, roleName, model, prompt);

            if (!reply.isEmpty()) {
                trace(L("开始更新AI评论", "Start updating AI comment"));
                try {
                    const bool updated = co_await manager->updateComment(momentId, commentIndex, reply);
                    // The comments may have changed while the reply was being written. A false
                    // result is turned into an exception so that it shares the handling of a
                    // failed write.
                    if (!updated) throw std::runtime_error(L("评论已不存在", "the comment is gone").toStdString());
                    trace(L("AI评论更新成功", "AI comment updated success"));
                } catch (const std::exception &e) {
                    // Not thrown on: the outer handler would show a second notice for the same
                    // failure.
                    trace(L("AI评论更新失败: ", "AI comment update failed: ") + what(e));
                    if (self)
                        show(NoticeKind::Error, L("评论更新失败，请重试", "Comment update failed, please try again"));
                }
            } else {
                trace(L("评论内容不能为空", "Comment content empty"));
                if (self) show(NoticeKind::Error, L("评论内容不能为空", "Comment content empty"));
            }
            trace(L("AI评论重新生成成功", "AI comment regenerated success"));
        }
    } catch (const std::exception &e) {
        trace(L("AI评论重新生成失败: ", "AI comment regenerated failed: ") + what(e));
        if (self)
            show(NoticeKind::Error, L("AI评论重新生成失败，请重试", "AI comment regenerated failed, please try again"));
    }
    // Also reached after an index out of range or a failure, so the moment can be replied to
    // again.
    if (self) self->setReplying(momentId, false);
}
