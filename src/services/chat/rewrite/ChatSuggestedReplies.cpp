/*
 * Turns a chat's conversation into two proposed next messages and hands them to listeners through
 * the changed signal. generateSuggestedReplies combines the sink's context rows, a filled
 * instruction and a closing line into one request, then passes the answer, streamed or whole,
 * through fill and publish. m_generating and m_busy are set before the first wait and released
 * together in finish, so an exit that leaves the object alive has to pass through finish. After
 * each wait the QPointer is tested before a member is touched, because the object may have been
 * deleted meanwhile.
 */
#include "services/chat/rewrite/ChatSuggestedReplies.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "services/ai/AIService.h"
#include "services/chat/pipeline/ChatMessageModel.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "utils/filters/ThinkTagFilter.h"
#include "utils/prompts/PromptOverrides.h"
#include "utils/prompts/PromptTemplates.h"

#include <QDebug>
#include <QPointer>

namespace {

// The object test comes first because value() throws on a JSON value of another kind. An empty
// name counts as no name and gives the fallback.
QString nameOf(const Json &record, const char *key, const QString &fallback) {
    const Json part = record.is_object() ? record.value(key, Json()) : Json();
    const QString name = ChatText::field(part, "name");
    return name.isEmpty() ? fallback : name;
}

// A role other than system and user becomes assistant. The reasoning filter runs on the content of
// every role, the instruction included.
AIMessage messageOf(const QString &role, const QString &content) {
    AIMessage m;
    m.role = role == QLatin1String("system") ? AIMessageRole::system
             : role == QLatin1String("user") ? AIMessageRole::user
                                             : AIMessageRole::assistant;
    m.content = ThinkTagFilter::filter(content);
    return m;
}

} // namespace

ChatSuggestedReplies::ChatSuggestedReplies(std::shared_ptr<ChatBusyState> busy, const ChatMessageModel *messages,
                                           std::shared_ptr<ChatSuggestionSink> sink, QObject *owner)
    : QObject(owner), m_busyState(std::move(busy)), m_messages(messages), m_sink(std::move(sink)) {
    setObjectName(QStringLiteral("chatSuggestedReplies"));
}

// Empty when the model has been deleted or the page is not shown; the request then still runs,
// with no messages.
std::vector<Json> ChatSuggestedReplies::shownMessages() const {
    if (!m_messages || !m_sink->pageShown()) return {};
    return m_messages->window();
}

QStringList ChatSuggestedReplies::splitSuggestions(const QString &reply) {
    QStringList lines;
    // Filtered before the split, so lines inside a reasoning block cannot take one of the two
    // places.
    for (const QString &line : ThinkTagFilter::filter(reply).split(QLatin1Char('\n'))) {
        if (ChatText::isBlank(line)) continue;
        lines << line;
        if (lines.size() == 2) break;
    }
    return lines;
}

QString ChatSuggestedReplies::historyText(const std::vector<Json> &messages, const QString &charName,
                                          const QString &userName) {
    // With 10 messages the text starts at index 4, with 4 at index 0. The comparison keeps the
    // unsigned subtraction from wrapping on short lists.
    const size_t from = messages.size() > 6 ? messages.size() - 6 : 0;
    QString text;
    for (size_t i = from; i < messages.size(); ++i) {
        const bool user = ChatText::field(messages[i], "role") == QLatin1String("user");
        text += (user ? userName : charName) + QStringLiteral(": ") +
                ThinkTagFilter::filter(ChatText::field(messages[i], "content")) + QLatin1Char('\n');
    }
    return text;
}

QString ChatSuggestedReplies::closingLine() {
    return L(QStringLiteral("请根据上下文生成两个回复建议，回复建议之间用换行符(\n)隔开："),
             QStringLiteral("Please generate two reply suggestions, separated by a newline character (\n):"));
}

// Takes the whole text so far, not the latest chunk, so a slot is rewritten as its line grows:
// "Su" becomes "Sure" on the next call. A slot that has text is never emptied here.
void ChatSuggestedReplies::fill(const QString &whole) {
    const QStringList lines = splitSuggestions(whole);
    for (int i = 0; i < lines.size() && i < 2; ++i)
        if (!lines[i].isEmpty()) m_suggestions[i] = lines[i];
}

void ChatSuggestedReplies::publish(bool shown, bool tellView) {
    // The signal below goes out even when the page is hidden or the view is left alone.
    if (tellView && m_sink->pageShown()) m_sink->setSuggestionsShown(shown);
    emit changed(shown, m_generating, m_suggestions);
}

void ChatSuggestedReplies::finish(bool shown) {
    // Cleared before publish, so listeners of the final signal already get generating as false.
    m_generating = false;
    m_busy.end();
    // The panel opened when the request began and may have been hidden since (the user typed):
    // only a failure hides it here, a success never opens it again.
    publish(shown, !shown);
}

QCoro::Task<> ChatSuggestedReplies::generateSuggestedReplies() {
    // The coroutine can resume after the object was deleted; this pointer then reads null, while a
    // use of a member would touch freed memory.
    QPointer<ChatSuggestedReplies> self(this);
    // Held across the waits: the sink outlives this object's end while a request runs.
    const std::shared_ptr<ChatSuggestionSink> sink = m_sink;
    if (m_generating) co_return;
    // A send (or another request of the page) is running: it would be cut short.
    if (m_busyState->processing()) co_return;
    // Set before publish, so a listener that calls back in during the signal is turned away by the
    // test above.
    m_generating = true;
    // Old replies are dropped, but the list keeps its two entries, because fill assigns by index.
    m_suggestions = QStringList{QString(), QString()};
    publish(true, true);
    m_busy = ChatBusyScope(m_busyState, Busy::Both);

    try {
        const Json record = sink->settings().chatRecord;
        const std::vector<Json> messages = ChatMessageModel::withoutHidden(shownMessages());
        // System rows are left out of the context only; historyText below still gets the full
        // list.
        std::vector<Json> nonSystem;
        for (const Json &m : messages)
            if (ChatText::field(m, "role") != QLatin1String("system")) nonSystem.push_back(m);
        const std::vector<Json> context = co_await sink->contextFor(record, nonSystem);
        if (!self) co_return;

        const QString charName = nameOf(record, "role", L("助手", "Assistant"));
        const QString userName = nameOf(record, "mask", L("用户", "User"));
        const QString templ = PromptOverrides::resolveExpanding(
            sink->customPrompts(), QStringLiteral("suggestedRepliesPrompt"), PromptTemplates::suggestedRepliesPrompt());
        // The conversation goes in twice: as the context rows, and cut to its last six messages as
        // the chat_history value.
        const QString instruction = PromptTemplates::evalWithTime(
            templ, {{QStringLiteral("char"), charName},
                    {QStringLiteral("user"), userName},
                    {QStringLiteral("chat_history"), historyText(messages, charName, userName)}});

        AIChatRequest request;
        for (const Json &row : context)
            request.messages << messageOf(ChatText::field(row, "role"), ChatText::field(row, "content"));
        // The instruction follows the context and the user line comes last, so the model answers
        // that line and not the conversation.
        request.messages << messageOf(QStringLiteral("system"), instruction)
                         << messageOf(QStringLiteral("user"), closingLine());
        const Json api = record.value("api", Json::object());
        const QString model = ChatText::field(api, "chatModel");
        request.model = model.isEmpty() ? QStringLiteral("gpt-4o-mini") : model;
        // Without a value the request keeps its own default.
        if (const std::optional<double> temperature = sink->temperature()) request.temperature = *temperature;
        const std::shared_ptr<AIService> service = sink->chatService();

        const auto streamIt = record.find("stream_enabled");
        // Only a JSON false turns streaming off; a missing key, null or the string "false" still
        // streams.
        const bool stream = streamIt == record.end() || !streamIt->is_boolean() || streamIt->get<bool>();
        if (stream) {
            AIStream replies = service->createChatCompletionStream(std::move(request));
            QString whole;
            try {
                while (auto item = co_await replies.next()) {
                    if (!self) co_return;
                    if (item->content.isEmpty()) continue;
                    whole += item->content;
                    // While the page is hidden the text only gathers; the next chunk that arrives
                    // with the page shown fills the slots from all of it.
                    if (!sink->pageShown()) continue;
                    fill(whole);
                    publish(true, false); // the slots fill; the panel stays as the user left it
                }
            } catch (const std::exception &e) {
                if (!self) co_return;
                // The reason goes to the log alone, redacted; the toast carries a fixed text.
                // Slots filled before the break keep their text.
                qDebug().noquote() << "Suggested replies - the stream failed:"
                                   << redactSecrets(QString::fromUtf8(e.what()));
                finish(false);
                if (sink->pageShown()) sink->showError(L("生成回复建议失败", "Generate suggested replies failed"));
                co_return;
            }
            if (!self) co_return;
            const bool blank = ChatText::isBlank(whole);
            // A blank answer hides the panel and warns; anything else leaves the panel as it is.
            finish(!blank);
            if (blank && sink->pageShown())
                sink->showWarning(L("生成回复建议失败", "Generate suggested replies failed"));
        } else {
            const AIChatResponse reply = co_await service->createChatCompletion(std::move(request));
            if (!self) co_return;
            if (!reply.content.isEmpty()) {
                // Filled before finish, whose signal carries the slots.
                fill(reply.content);
                finish(true);
            } else {
                finish(false);
                if (sink->pageShown()) sink->showWarning(L("生成回复建议失败", "Generate suggested replies failed"));
            }
        }
    } catch (const std::exception &e) {
        if (!self) co_return;
        // Redacted once for both uses, since this text reaches the toast as well as the log.
        const QString text = redactSecrets(QString::fromUtf8(e.what()));
        qDebug().noquote() << QStringLiteral("Error generating suggestions: ") + text;
        finish(false);
        if (sink->pageShown()) sink->showError(L("生成回复建议失败: ", "Generate suggested replies failed: ") + text);
    }
}
