/*
 * Moves a chat's stored messages into an archive snapshot before deleting them, and separately
 * condenses a list of messages into a stored summary. startNewTopic depends on its order: read,
 * title, save, read back, compare, delete; a failure before the delete leaves the chat's messages
 * in place. summarizeAndAddToMemory gets its messages as an argument, because after a new topic
 * the chat no longer holds them. Both keep their own shared copies of the sink and the stores,
 * which therefore stay alive if this object is deleted during a wait. They share the page's busy
 * state, held through scopes that also release it when an exception ends the work.
 */
#include "services/chat/rewrite/ChatTopicArchiver.h"

#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/ai/AIService.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/pipeline/ChatBusy.h"
#include "services/chat/pipeline/ChatMessageModel.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "services/chat/pipeline/ChatServices.h"
#include "services/memory/MemoryService.h"
#include "services/storage/ArchiveStore.h"
#include "services/storage/ChatStore.h"
#include "services/storage/KnowledgeBookStore.h"
#include "utils/filters/ThinkTagFilter.h"
#include "utils/prompts/PromptOverrides.h"
#include "utils/prompts/PromptTemplates.h"
#include "utils/prompts/ThinkingLog.h"

#include <QDebug>
#include <QPointer>

namespace {

using ChatText::errorText;

// A record that is not an object gives a null part here instead of the exception value() would
// throw.
QString nameOf(const Json &record, const char *key, const QString &fallback) {
    const Json part = record.is_object() ? record.value(key, Json()) : Json();
    const QString name = ChatText::field(part, "name");
    return name.isEmpty() ? fallback : name;
}

// Strict about the type: the string "true" or the number 1 counts as not set and gives the
// fallback. The object test is repeated so that the iterator is read only when it points at an
// entry.
bool flag(const Json &record, const char *key, bool fallback) {
    const auto it = record.is_object() ? record.find(key) : record.end();
    return record.is_object() && it != record.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Only whole JSON numbers count: 500 is taken, while 500.0 or "500" gives the fallback.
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
    // toStdString writes UTF-8, so the Chinese texts survive the way through what().
    explicit ArchiveError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

} // namespace

ChatTopicArchiver::ChatTopicArchiver(Stores stores, std::shared_ptr<ChatBusyState> busy, const ChatMessageModel *shown,
                                     std::shared_ptr<ChatTopicSink> sink, QObject *owner)
    : QObject(owner), m_stores(std::move(stores)), m_busy(std::move(busy)), m_shown(shown), m_sink(std::move(sink)) {
    setObjectName(QStringLiteral("chatTopicArchiver"));
    const std::shared_ptr<ArchiveStore> archives = m_stores.archives;
    // Both functions capture the store and not this object. Their parameters are taken by value
    // because a reference could dangle once the coroutine is suspended.
    m_archive.save = [archives](QString chatId, std::vector<Json> messages, QString title) -> QCoro::Task<QString> {
        co_return co_await archives->saveChatHistory(chatId, std::move(messages), title);
    };
    m_archive.read = [archives](QString chatId, QString historyId) -> QCoro::Task<std::optional<Json>> {
        co_return co_await archives->getChatHistory(chatId, historyId);
    };
}

// startNewTopic uses this only to see whether there is anything to archive. A hidden page counts
// as empty, so a topic is not started from one.
std::vector<Json> ChatTopicArchiver::shownMessages() const {
    if (!m_shown || !m_sink->pageShown()) return {};
    return m_shown->window();
}

QString ChatTopicArchiver::modelFor(const Json &api) {
    // The order of the keys is the order of preference, and an empty string counts as missing: an
    // empty summaryModel with chatModel "m" gives "m".
    for (const char *key : {"summaryModel", "chatModel"}) {
        const QString model = ChatText::field(api, key);
        if (!model.isEmpty()) return model;
    }
    return QStringLiteral("gpt-4o-mini");
}

QString ChatTopicArchiver::titleConversation(const std::vector<Json> &messages) {
    // With 9 messages the text starts at index 3; with 6 or fewer it takes them all. The
    // comparison keeps the unsigned subtraction from wrapping.
    const size_t from = messages.size() > 6 ? messages.size() - 6 : 0;
    QString text;
    for (size_t i = from; i < messages.size(); ++i) {
        // Every role other than user is labelled as the assistant, system rows included.
        const bool user = ChatText::field(messages[i], "role") == QLatin1String("user");
        text += (user ? L("用户", "User") : L("助手", "Assistant")) + QStringLiteral(": ") +
                ThinkTagFilter::filter(ChatText::field(messages[i], "content")) + QLatin1Char('\n');
    }
    if (!text.isEmpty()) text.chop(1);
    return text;
}

// No value, rather than an empty text, lets the callers leave the system message out of the
// request altogether.
std::optional<QString> ChatTopicArchiver::apiSystemPrompt(const Json &record) const {
    const Json api = record.is_object() ? record.value("api", Json::object()) : Json::object();
    QString prompt = ChatText::field(api, "apiSystemPrompt");
    if (prompt.isEmpty()) return std::nullopt;
    // Placeholders are replaced only with role play on; otherwise the prompt is sent just as it is
    // stored.
    if (flag(record, "role_play_enabled", false))
        prompt = PromptTemplates::evalWithTime(prompt,
                                               {{QStringLiteral("char"), nameOf(record, "role", L("助手", "Assistant"))},
                                                {QStringLiteral("user"), nameOf(record, "mask", L("用户", "User"))}});
    return prompt;
}

// Touches no member after its wait, so it needs no test for a deleted object; the caller makes
// that test. An exception from the service or the request passes up to startNewTopic, which then
// ends before anything is saved.
QCoro::Task<QString> ChatTopicArchiver::generateTitle(std::vector<Json> messages) {
    const std::shared_ptr<ChatTopicSink> sink = m_sink;
    const Json record = sink->settings().chatRecord;
    const QString templ = PromptOverrides::resolveExpanding(sink->customPrompts(), QStringLiteral("titlePrompt"),
                                                            PromptTemplates::titlePrompt());
    const QString filled = PromptTemplates::evalWithTime(
        templ, {{QStringLiteral("conversation"), titleConversation(messages)}});
    AIChatRequest request;
    request.model = modelFor(record.value("api", Json::object()));
    if (const auto system = apiSystemPrompt(record)) request.messages << message(AIMessageRole::system, *system);
    request.messages << message(AIMessageRole::user, filled);
    if (sink->pageShown()) sink->showInfo(L("正在生成标题...", "Generating title..."));
    const std::shared_ptr<AIService> service = sink->summaryService();
    const AIChatResponse reply = co_await service->createChatCompletion(std::move(request));
    // An empty reply is no failure: the archive goes on under this fixed title.
    if (reply.content.isEmpty()) co_return L("历史记录", "History record");
    co_return ThinkTagFilter::filter(reply.content.trimmed(), true);
}

QCoro::Task<> ChatTopicArchiver::startNewTopic(std::optional<QString> messageId, std::optional<QString> title,
                                               bool shouldClearIndex) {
    QPointer<ChatTopicArchiver> self(this);
    const std::shared_ptr<ChatTopicSink> sink = m_sink;
    const Stores stores = m_stores;
    const std::shared_ptr<MessageManager> manager = stores.messages;
    // Without a message manager the call ends silently, with no toast.
    if (!manager) co_return;
    if (shownMessages().empty()) {
        if (sink->pageShown()) sink->showWarning(L("当前对话为空", "Current conversation is empty"));
        co_return;
    }
    // Tested before the scope below is taken, because that scope marks the page as processing
    // itself.
    if (m_busy->processing()) co_return;
    // The input stays held until the archive is done, however it ends.
    const ChatBusyScope busy(m_busy, Busy::Processing);
    if (sink->pageShown()) sink->showInfo(L("正在归档...", "Archiving..."));
    // Read once, so that saving and reading back use the same chat even if the page's settings
    // change during the waits.
    const QString chatId = ChatText::field(sink->settings().chatRecord, "id");
    try {
        // The stored messages, not the model's window, are what gets archived, counted and later
        // offered for the summary.
        const std::vector<Json> messages = co_await manager->getAllMessages();
        if (!self) co_return;
        QString topicTitle;
        // A title of blanks only counts as none, and the model is asked for one.
        if (title && !ChatText::trimmed(*title).isEmpty()) topicTitle = ChatText::trimmed(*title);
        else topicTitle = co_await generateTitle(messages);
        if (!self) co_return;

        // The messages are passed as a copy; the list is needed again for the count and for
        // offerSummary.
        const QString historyId = co_await m_archive.save(chatId, messages, topicTitle);
        const std::optional<Json> saved = co_await m_archive.read(chatId, historyId);
        if (!self) co_return;
        // The order of the tests matters: operator[] on a const object needs the key to exist, so
        // contains has to come before it.
        if (!saved || !saved->is_object() || !saved->contains("messages") || !(*saved)["messages"].is_array())
            throw ArchiveError(L("历史记录保存失败，请重试", "History record save failed, please try again"));
        const size_t savedCount = (*saved)["messages"].size();
        // Only the number is compared, not the content. If 12 messages were handed over and 11
        // come back, this throws and nothing is cleared.
        if (savedCount != messages.size()) {
            const QString s = QString::number(savedCount);
            const QString a = QString::number(messages.size());
            throw ArchiveError(L(QStringLiteral("历史记录消息数量不一致，保存了") + s + QStringLiteral("条，应有") + a +
                                     QStringLiteral("条"),
                                 QStringLiteral("History record message count mismatch, saved ") + s +
                                     QStringLiteral(" messages, should have ") + a + QStringLiteral(" messages")));
        }
        if (sink->pageShown())
            sink->showInfo(L("核查归档数据一致，正在清除已归档消息...",
                             "Check archive data consistent, clearing archived messages..."));
        // From here on messages are deleted. A later failure still ends in the error toast, but
        // the snapshot is already stored. For a backtrack the snapshot also holds the messages
        // that stay in the chat.
        if (messageId) co_await manager->clearMessagesAfter(*messageId, shouldClearIndex);
        else co_await manager->clearMessages(shouldClearIndex);
        if (!self) co_return;

        // Read afresh rather than kept from the start, so changes made to the record during the
        // waits are not overwritten with old values.
        Json copy = sink->settings().chatRecord;
        copy["messages"] = Json::array();
        copy["updated_at"] = fromQString(Clock::nowText());
        co_await stores.chats->saveChatRecord(copy);
        if (!self) co_return;
        // Told even when the page is hidden, unlike the toasts around it.
        sink->historiesChanged();
        if (messageId) {
            if (sink->pageShown()) {
                sink->scrollToBottom();
                sink->showInfo(L("已回溯完成", "History record restore complete"));
            }
        } else if (flag(sink->settings().chatRecord, "long_term_memory_enabled", false)) {
            // Gets the list read at the start, since the chat's own messages are gone by now.
            sink->offerSummary(messages);
        }
    } catch (const std::exception &e) {
        // Once this object is deleted the failure is dropped without a toast.
        if (self && sink->pageShown())
            sink->showError(L("开始新话题失败: ", "Start new topic failed: ") + errorText(e));
    }
}

QCoro::Task<> ChatTopicArchiver::summarizeAndAddToMemory(std::vector<Json> messages) {
    QPointer<ChatTopicArchiver> self(this);
    const std::shared_ptr<ChatTopicSink> sink = m_sink;
    const Stores stores = m_stores;
    if (!sink->pageShown()) co_return;
    auto clear = [&] { sink->clearToasts(); };
    // This toast does not go away by itself, so each ending below that finds the object alive and
    // the page shown has to clear it first.
    sink->showPersistent(L("正在总结对话内容，请稍候...", "Summarizing conversation content..."),
                         L("请等待", "Please wait"));
    ChatBusyScope busy(m_busy, Busy::Both);
    auto endRequest = [&] { busy.end(); };
    try {
        const Json record = sink->settings().chatRecord;
        const QString chatId = ChatText::field(record, "id");
        MemoryService memories;
        const QStringList existing = co_await memories.getEnabledMemories(chatId);
        if (!self) co_return;
        const QString charName = nameOf(record, "role", L("助手", "Assistant"));
        const QString userName = nameOf(record, "mask", L("用户", "User"));
        const QString templ = PromptOverrides::resolveExpanding(
            sink->customPrompts(), QStringLiteral("historySummaryPrompt"), PromptTemplates::historySummaryPrompt());
        const QString closing = L("请分析上述对话历史，生成详细的总结：",
                                  "Please analyze the above conversation history and generate detailed summary");
        // Called twice: with an empty history to measure the fixed part of the prompt, then with
        // the chosen lines to build it. Both calls use the same names and memories, so the measure
        // fits the final text.
        auto fillWith = [&](const QString &history) {
            return PromptTemplates::evalWithTime(
                templ, {{QStringLiteral("conversation_history"), history},
                        {QStringLiteral("existing_memories"), existing.join(QLatin1Char('\n'))},
                        {QStringLiteral("user"), userName},
                        {QStringLiteral("char"), charName}});
        };
        // What is left for the history, in QString characters. With a limit of 8000, a filled
        // template of 1900 and a closing line of 30, it is 8000 - 1900 - 30 - 50 = 6020.
        const qint64 budget = sink->maxTokens() - fillWith(QString()).size() - closing.size() - 50;
        QStringList taken;
        qint64 total = 0;
        // Walks from the newest message back, so the oldest are the ones left out, and prepend
        // restores the reading order. With a budget of 100 and lines of 50, 40 and 45 from old to
        // new, the total goes 45, 85, 135 and the two newest stay.
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            const QString role = ChatText::field(*it, "role");
            if (role == QLatin1String("system")) continue;
            const QString line = (role == QLatin1String("user") ? userName : charName) + QStringLiteral(": ") +
                                 ThinkTagFilter::filter(ChatText::field(*it, "content")) + QLatin1Char('\n');
            total += line.size();
            // Stops at the first line that does not fit, even if an older, shorter one would. If
            // the newest line alone is too long, or the budget is not positive, the history stays
            // empty.
            if (total > budget) break;
            taken.prepend(line);
        }
        AIChatRequest request;
        request.model = modelFor(record.value("api", Json::object()));
        if (const auto system = apiSystemPrompt(record)) request.messages << message(AIMessageRole::system, *system);
        // Joined without a separator because every line already ends in a line break.
        request.messages << message(AIMessageRole::system, fillWith(taken.join(QString())))
                         << message(AIMessageRole::user, closing);
        Json logged = Json::array();
        for (const AIMessage &m : std::as_const(request.messages))
            logged.push_back(Json{{"role", fromQString(toString(m.role))}, {"content", fromQString(m.content)}});
        QString logText = dumpJson(logged);
        // Only the log text is cut; the request keeps its full length.
        if (logText.size() > 300) logText = logText.left(300) + QStringLiteral("...");
        ThinkingLog::log(QStringLiteral("summaryPrompt: ") + logText);

        const std::shared_ptr<AIService> service = ChatServices::share(
            AIServiceFactory::createSummaryService(record.value("api", Json::object())));
        // Thrown so that this case ends like the others in the catch below, which frees the page
        // and replaces the waiting toast.
        if (!service) throw std::runtime_error("no summary service");
        const AIChatResponse reply = co_await service->createChatCompletion(std::move(request));
        if (!self) co_return;
        // The page is freed as soon as the model has answered; writing the summary to its store no
        // longer holds it.
        endRequest();
        if (reply.content.isEmpty()) {
            clear();
            if (sink->pageShown()) sink->showError(L("总结失败，未收到响应", "Summary failed no response received"));
            co_return;
        }
        // A second test for emptiness, after filtering: a reply made up only of a reasoning block
        // is not empty above but leaves nothing here, and gets an info toast instead of an error.
        const QString summary = ChatText::trimmed(ThinkTagFilter::filter(reply.content));
        if (summary.isEmpty()) {
            clear();
            if (sink->pageShown()) sink->showInfo(L("未生成有效的总结内容", "No valid summary content generated"));
            co_return;
        }
        const QString book = ChatText::field(record, "memory_kb_file");
        // Needs both the switch and a book; with the switch on but no book named, the summary goes
        // to the long-term memory.
        const bool toBook = flag(record, "save_memory_to_kb", false) && !book.isEmpty();
        if (toBook) {
            // The plain text is stored before the embedding is asked for, so it stays in the book
            // even when the embedding fails and the error toast appears.
            co_await stores.knowledgeBooks->appendKnowledgeBookContent(book, QStringList(summary));
            if (const auto vectors = sink->settings().vectorSearch) {
                const auto embedded = co_await vectors->getEmbeddings(QStringList(summary));
                // Without this test front() below would read from an empty result.
                if (embedded.empty()) throw std::runtime_error("no embedding for the summary");
                Json chunks = Json::array();
                chunks.push_back(Json{{"content", fromQString(summary)}, {"embeddings", embedded.front()}});
                co_await stores.knowledgeBooks->appendVectorizedContent(book, chunks);
            }
        } else {
            // A record that lacks these settings adds the time and uses a maximum of 1000.
            co_await memories.saveMemory(chatId, QStringList(summary), flag(record, "add_time_to_memory", true),
                                         int(intOf(record, "max_memories", 1000)));
        }
        if (!self) co_return;
        if (sink->pageShown()) {
            clear();
            sink->showInfo(toBook ? L("创建成功", "Create success")
                                  : L("已将对话总结添加到长期记忆", "Summary has been added to long term memory"));
        }
    } catch (const std::exception &e) {
        if (!self) co_return;
        // The failure can come before or after the release that follows the model's answer, so
        // end() may run a second time here.
        endRequest();
        if (sink->pageShown()) {
            clear();
            sink->showError(L("总结对话失败: ", "Summary conversation failed: ") + errorText(e));
        }
    }
}
