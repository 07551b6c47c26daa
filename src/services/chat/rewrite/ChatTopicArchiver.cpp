#include "services/chat/rewrite/ChatTopicArchiver.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/ai/AIService.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "services/memory/MemoryService.h"
#include "services/storage/StorageService.h"
#include "utils/filters/ThinkTagFilter.h"
#include "utils/prompts/PromptOverrides.h"
#include "utils/prompts/PromptTemplates.h"
#include "utils/prompts/ThinkingLog.h"

#include <QDebug>
#include <QPointer>

namespace {

QString errorText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

QString nameOf(const Json &record, const char *key, const QString &fallback) {
    const Json part = record.is_object() ? record.value(key, Json()) : Json();
    const QString name = ChatText::field(part, "name");
    return name.isEmpty() ? fallback : name;
}

bool flag(const Json &record, const char *key, bool fallback) {
    const auto it = record.is_object() ? record.find(key) : record.end();
    return record.is_object() && it != record.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

qint64 intOf(const Json &record, const char *key, qint64 fallback) {
    const auto it = record.is_object() ? record.find(key) : record.end();
    return record.is_object() && it != record.end() && it->is_number_integer() ? it->get<qint64>() : fallback;
}

AIMessage message(AIMessageRole role, const QString &content) {
    AIMessage m;
    m.role = role;
    m.content = content;
    return m;
}

// A failure whose text is shown as it is.
class ArchiveError : public std::runtime_error {
public:
    explicit ArchiveError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

} // namespace

ChatTopicArchiver::ChatTopicArchiver(std::shared_ptr<ChatPipeline> pipeline, std::shared_ptr<MessageManager> manager,
                                     Screen screen, QObject *owner)
    : QObject(owner), m_pipeline(std::move(pipeline)), m_manager(std::move(manager)), m_screen(std::move(screen)) {
    setObjectName(QStringLiteral("chatTopicArchiver"));
    m_archive.save = [](QString chatId, std::vector<Json> messages, QString title) -> QCoro::Task<QString> {
        StorageService storage(Preferences::instance());
        co_return co_await storage.saveChatHistory(chatId, std::move(messages), title);
    };
    m_archive.read = [](QString chatId, QString historyId) -> QCoro::Task<std::optional<Json>> {
        StorageService storage(Preferences::instance());
        co_return co_await storage.getChatHistory(chatId, historyId);
    };
}

QString ChatTopicArchiver::modelFor(const Json &api) {
    for (const char *key : {"summaryModel", "chatModel"}) {
        const QString model = ChatText::field(api, key);
        if (!model.isEmpty()) return model;
    }
    return QStringLiteral("gpt-4o-mini");
}

QString ChatTopicArchiver::titleConversation(const std::vector<Json> &messages) {
    const size_t from = messages.size() > 6 ? messages.size() - 6 : 0;
    QString text;
    for (size_t i = from; i < messages.size(); ++i) {
        const bool user = ChatText::field(messages[i], "role") == QLatin1String("user");
        text += (user ? L("用户", "User") : L("助手", "Assistant")) + QStringLiteral(": ") +
                ThinkTagFilter::filter(ChatText::field(messages[i], "content")) + QLatin1Char('\n');
    }
    if (!text.isEmpty()) text.chop(1);
    return text;
}

std::optional<QString> ChatTopicArchiver::apiSystemPrompt(const Json &record) const {
    const Json api = record.is_object() ? record.value("api", Json::object()) : Json::object();
    QString prompt = ChatText::field(api, "apiSystemPrompt");
    if (prompt.isEmpty()) return std::nullopt;
    if (flag(record, "role_play_enabled", false))
        prompt = PromptTemplates::evalWithTime(prompt,
                                               {{QStringLiteral("char"), nameOf(record, "role", L("助手", "Assistant"))},
                                                {QStringLiteral("user"), nameOf(record, "mask", L("用户", "User"))}});
    return prompt;
}

void ChatTopicArchiver::setBusy(bool busy) {
    auto pipeline = m_pipeline.lock();
    if (!pipeline) return;
    pipeline->setProcessing(busy);
    if (pipeline->isMounted()) pipeline->view()->rebuild();
}

QCoro::Task<QString> ChatTopicArchiver::generateTitle(std::vector<Json> messages) {
    auto pipeline = m_pipeline.lock();
    if (!pipeline) throw std::runtime_error("the chat page closed");
    const Json record = pipeline->chatRecord();
    const QString templ = PromptOverrides::resolveExpanding(pipeline->customPrompts(), QStringLiteral("titlePrompt"),
                                                            PromptTemplates::titlePrompt());
    const QString filled = PromptTemplates::evalWithTime(
        templ, {{QStringLiteral("conversation"), titleConversation(messages)}});
    AIChatRequest request;
    request.model = modelFor(record.value("api", Json::object()));
    if (const auto system = apiSystemPrompt(record)) request.messages << message(AIMessageRole::system, *system);
    request.messages << message(AIMessageRole::user, filled);
    if (pipeline->isMounted()) pipeline->view()->showInfo(L("正在生成标题...", "Generating title..."));
    const std::shared_ptr<AIService> service = pipeline->ensureSummaryService();
    const AIChatResponse reply = co_await service->createChatCompletion(std::move(request));
    if (reply.content.isEmpty()) co_return L("历史记录", "History record");
    co_return ThinkTagFilter::filter(reply.content.trimmed(), true);
}

QCoro::Task<> ChatTopicArchiver::startNewTopic(std::optional<QString> messageId, std::optional<QString> title,
                                               bool shouldClearIndex) {
    QPointer<ChatTopicArchiver> self(this);
    auto pipeline = m_pipeline.lock();
    std::shared_ptr<MessageManager> manager = m_manager;
    if (!pipeline || !manager) co_return;
    const std::vector<Json> shown = pipeline->view() ? pipeline->view()->shownMessages() : std::vector<Json>();
    if (shown.empty()) {
        if (pipeline->isMounted()) pipeline->view()->showWarning(L("当前对话为空", "Current conversation is empty"));
        co_return;
    }
    if (pipeline->isProcessing()) co_return;
    setBusy(true);
    if (pipeline->isMounted()) pipeline->view()->showInfo(L("正在归档...", "Archiving..."));
    const QString chatId = ChatText::field(pipeline->chatRecord(), "id");
    try {
        const std::vector<Json> messages = co_await manager->getAllMessages();
        if (!self) co_return;
        QString topicTitle;
        if (title && !ChatText::trimmed(*title).isEmpty()) topicTitle = ChatText::trimmed(*title);
        else topicTitle = co_await generateTitle(messages);
        if (!self) co_return;

        const QString historyId = co_await m_archive.save(chatId, messages, topicTitle);
        const std::optional<Json> saved = co_await m_archive.read(chatId, historyId);
        if (!self) co_return;
        if (!saved || !saved->is_object() || !saved->contains("messages") || !(*saved)["messages"].is_array())
            throw ArchiveError(L("历史记录保存失败，请重试", "History record save failed, please try again"));
        const size_t savedCount = (*saved)["messages"].size();
        if (savedCount != messages.size()) {
            const QString s = QString::number(savedCount);
            const QString a = QString::number(messages.size());
            throw ArchiveError(L(QStringLiteral("历史记录消息数量不一致，保存了") + s + QStringLiteral("条，应有") + a +
                                     QStringLiteral("条"),
                                 QStringLiteral("History record message count mismatch, saved ") + s +
                                     QStringLiteral(" messages, should have ") + a + QStringLiteral(" messages")));
        }
        if (pipeline->isMounted())
            pipeline->view()->showInfo(L("核查归档数据一致，正在清除已归档消息...",
                                         "Check archive data consistent, clearing archived messages..."));
        if (messageId) co_await manager->clearMessagesAfter(*messageId, shouldClearIndex);
        else co_await manager->clearMessages(shouldClearIndex);
        if (!self) co_return;

        Json copy = pipeline->chatRecord();
        copy["messages"] = Json::array();
        copy["updated_at"] = fromQString(Clock::nowText());
        StorageService storage(Preferences::instance());
        co_await storage.saveChatRecord(copy);
        if (!self) co_return;
        if (m_screen.historiesChanged) m_screen.historiesChanged();
        if (messageId) {
            if (pipeline->isMounted()) {
                pipeline->view()->scrollToBottom();
                pipeline->view()->showInfo(L("已回溯完成", "History record restore complete"));
            }
        } else if (flag(pipeline->chatRecord(), "long_term_memory_enabled", false) && m_screen.offerSummary) {
            m_screen.offerSummary(messages);
        }
    } catch (const std::exception &e) {
        if (self && pipeline->isMounted())
            pipeline->view()->showError(L("开始新话题失败: ", "Start new topic failed: ") + errorText(e));
    }
    if (self) setBusy(false);
}

QCoro::Task<> ChatTopicArchiver::summarizeAndAddToMemory(std::vector<Json> messages) {
    QPointer<ChatTopicArchiver> self(this);
    auto pipeline = m_pipeline.lock();
    if (!pipeline || !pipeline->isMounted()) co_return;
    auto clear = [&] {
        if (m_screen.clearToasts) m_screen.clearToasts();
    };
    if (m_screen.showPersistent)
        m_screen.showPersistent(L("正在总结对话内容，请稍候...", "Summarizing conversation content..."),
                                L("请等待", "Please wait"));
    pipeline->setRequesting(true);
    setBusy(true);
    auto endRequest = [&] {
        pipeline->setRequesting(false);
        setBusy(false);
    };
    try {
        const Json record = pipeline->chatRecord();
        const QString chatId = ChatText::field(record, "id");
        MemoryService memories;
        const QStringList existing = co_await memories.getEnabledMemories(chatId);
        if (!self) co_return;
        const QString charName = nameOf(record, "role", L("助手", "Assistant"));
        const QString userName = nameOf(record, "mask", L("用户", "User"));
        const QString templ = PromptOverrides::resolveExpanding(
            pipeline->customPrompts(), QStringLiteral("historySummaryPrompt"), PromptTemplates::historySummaryPrompt());
        const QString closing = L("请分析上述对话历史，生成详细的总结：",
                                  "Please analyze the above conversation history and generate detailed summary");
        auto fillWith = [&](const QString &history) {
            return PromptTemplates::evalWithTime(
                templ, {{QStringLiteral("conversation_history"), history},
                        {QStringLiteral("existing_memories"), existing.join(QLatin1Char('\n'))},
                        {QStringLiteral("user"), userName},
                        {QStringLiteral("char"), charName}});
        };
        const qint64 budget = pipeline->maxTokens() - fillWith(QString()).size() - closing.size() - 50;
        QStringList taken;
        qint64 total = 0;
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            const QString role = ChatText::field(*it, "role");
            if (role == QLatin1String("system")) continue;
            const QString line = (role == QLatin1String("user") ? userName : charName) + QStringLiteral(": ") +
                                 ThinkTagFilter::filter(ChatText::field(*it, "content")) + QLatin1Char('\n');
            total += line.size();
            if (total > budget) break;
            taken.prepend(line);
        }
        AIChatRequest request;
        request.model = modelFor(record.value("api", Json::object()));
        if (const auto system = apiSystemPrompt(record)) request.messages << message(AIMessageRole::system, *system);
        request.messages << message(AIMessageRole::system, fillWith(taken.join(QString())))
                         << message(AIMessageRole::user, closing);
        Json logged = Json::array();
        for (const AIMessage &m : std::as_const(request.messages))
            logged.push_back(Json{{"role", fromQString(toString(m.role))}, {"content", fromQString(m.content)}});
        QString logText = dumpJson(logged);
        if (logText.size() > 300) logText = logText.left(300) + QStringLiteral("...");
        ThinkingLog::log(QStringLiteral("summaryPrompt: ") + logText);

        const std::shared_ptr<AIService> service = ChatPipeline::share(
            AIServiceFactory::createSummaryService(record.value("api", Json::object())));
        if (!service) throw std::runtime_error("no summary service");
        const AIChatResponse reply = co_await service->createChatCompletion(std::move(request));
        if (!self) co_return;
        endRequest();
        if (reply.content.isEmpty()) {
            clear();
            if (pipeline->isMounted())
                pipeline->view()->showError(L("总结失败，未收到响应", "Summary failed no response received"));
            co_return;
        }
        const QString summary = ChatText::trimmed(ThinkTagFilter::filter(reply.content));
        if (summary.isEmpty()) {
            clear();
            if (pipeline->isMounted())
                pipeline->view()->showInfo(L("未生成有效的总结内容", "No valid summary content generated"));
            co_return;
        }
        const QString book = ChatText::field(record, "memory_kb_file");
        const bool toBook = flag(record, "save_memory_to_kb", false) && !book.isEmpty();
        if (toBook) {
            StorageService storage(Preferences::instance());
            co_await storage.appendKnowledgeBookContent(book, QStringList(summary));
            if (const auto vectors = pipeline->vectorSearch()) {
                const auto embedded = co_await vectors->getEmbeddings(QStringList(summary));
                if (embedded.empty()) throw std::runtime_error("no embedding for the summary");
                Json chunks = Json::array();
                chunks.push_back(Json{{"content", fromQString(summary)}, {"embeddings", embedded.front()}});
                co_await storage.appendVectorizedContent(book, chunks);
            }
        } else {
            co_await memories.saveMemory(chatId, QStringList(summary), flag(record, "add_time_to_memory", true),
                                         int(intOf(record, "max_memories", 1000)));
        }
        if (!self) co_return;
        if (pipeline->isMounted()) {
            clear();
            pipeline->view()->showInfo(
                toBook ? L("创建成功", "Create success")
                       : L("已将对话总结添加到长期记忆", "Summary has been added to long term memory"));
        }
    } catch (const std::exception &e) {
        if (!self) co_return;
        endRequest();
        if (pipeline->isMounted()) {
            clear();
            pipeline->view()->showError(L("总结对话失败: ", "Summary conversation failed: ") + errorText(e));
        }
    }
}
