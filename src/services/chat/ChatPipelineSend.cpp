// The send of one message: the user row and the reply placeholder, the request streamed or in
// one piece into the stored reply, rollback of failed, aborted and empty requests, the request
// flags, provider error hints and the hidden continue request.

#include "services/chat/ChatPipeline.h"
#include "services/chat/ChatPipelineText.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/storage/StorageService.h"
#include "utils/api/ApiProvider.h"
#include "utils/filters/ThinkTagFilter.h"
#include "utils/prompts/ThinkingLog.h"
#include "utils/regex/EcmaRegex.h"

#include <QDebug>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

namespace {

// The text that asks the model to go on. handleContinueChat sends it as a user message and
// filterContinueMessages drops rows by comparing with it, so both must use this one constant.
const QString kContinue = QStringLiteral("<Continue the Chat/>");

// Redacts before the text leaves the catch block, since the result goes to log lines and to the
// error callbacks.
QString errorText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

// A row that is no object, or whose content is missing or null, counts as empty text. Content of
// another type throws, which ends processAIRequest and brings sendMessage to its rollback.
QString contentOf(const Json &row) {
    if (!row.is_object()) return {};
    const auto it = row.find("content");
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return toQString(it->get<std::string>());
    throw std::runtime_error("message content is not text");
}

Json messageRow(const char *role, const QString &content) {
    Json row = Json::object();
    row["role"] = role;
    row["content"] = fromQString(content);
    row["timestamp"] = fromQString(Clock::nowText());
    return row;
}

// An empty images array counts as no pictures, so such a row does not move the request to the
// picture service.
bool hasImages(const Json &row) {
    return row.is_object() && row.contains("images") && row["images"].is_array() && !row["images"].empty();
}

// What one send learns from its request callbacks; shared, since a late callback may arrive
// after the send has moved on.
struct SendState {
    // Set by both callbacks. It makes sendMessage roll back and tells a reported failure from a
    // reply that merely ended with false.
    bool failed = false;
    // Stays unset for an empty reply. sendMessage then shows its plain failure text instead of
    // passing a provider error to handleAPIError.
    std::optional<QString> error;
};

// Writes of one reply, one at a time: a streamed write waiting behind a running one is
// replaced by the next, and the final write always comes last.
struct ReplyWriter {
    // True while a pumpWrites loop runs for this reply. submitWrite starts a loop only when it is
    // false, which keeps the writes one at a time.
    bool busy = false;
    // Once set, submitWrite drops later texts, so a streamed part cannot replace the finished
    // reply.
    bool finalQueued = false;
    // One slot is enough because a streamed text holds the whole reply so far: replacing a waiting
    // one loses nothing.
    std::optional<std::pair<QString, bool>> next; // text, final
};

// Runs detached, so it takes shared pointers and the id by value and keeps them alive itself. A
// failed write is logged and the loop goes on; otherwise busy would stay true and later texts
// would wait without a writer.
QCoro::Task<> pumpWrites(std::shared_ptr<ChatMessageStore> store, std::shared_ptr<ReplyWriter> writer, QString id) {
    while (writer->next) {
        const auto [text, isFinal] = *writer->next;
        // The slot is emptied before the wait. A text submitted while the store is writing then
        // lands in it and is picked up by the next round; emptying it afterwards would throw that
        // text away.
        writer->next.reset();
        try {
            // A streamed text is passed with the flags false, true and the final text with true,
            // false.
            co_await store->updateMessageContentById(id, text, isFinal, !isFinal);
        } catch (const std::exception &e) {
            qDebug().noquote() << (isFinal ? QStringLiteral("保存回复内容失败: ")
                                           : QStringLiteral("流式响应时更新消息内容失败: ")) +
                                      errorText(e);
        }
    }
    writer->busy = false;
}

// Example: while "abc" is being written, "abcdef" and then "abcdefghi" arrive. The second replaces
// the first in the slot, so the store gets "abc" and then "abcdefghi".
void submitWrite(const std::shared_ptr<ChatMessageStore> &store, const std::shared_ptr<ReplyWriter> &writer,
                 const QString &id, const QString &text, bool isFinal) {
    if (!store || writer->finalQueued) return;
    writer->next = std::make_pair(text, isFinal);
    if (isFinal) writer->finalQueued = true;
    if (!writer->busy) {
        // Set before pumpWrites is called, because the coroutine runs at once up to its first real
        // wait. If it finished without waiting, setting the flag afterwards would leave it true
        // for good.
        writer->busy = true;
        fireAndForget(pumpWrites(store, writer, id));
    }
}

// A function-local static, created on first use. Unset means that deepSeekPrefix works from the
// provider preset.
std::optional<QString> &deepSeekOverride() {
    static std::optional<QString> value;
    return value;
}

} // namespace

// ---- flags ----

void ChatPipeline::startRequest() {
    // A send remembers this number right after the call. When it differs later, a newer send has
    // taken over the flags, and the older one must leave them alone.
    ++m_requestGeneration;
    // Clears what an earlier abort left behind. Without this the new request would count as
    // aborted from the start and its warning would be suppressed.
    m_isAborted = false;
    m_abortRequested = false;
    m_abortNotified = false;
    m_currentStreamSubscription.reset();
    m_currentRequestCompleter.reset();
    // The counter and the abort flags are reset even without a page; the busy flags and the redraw
    // belong to a page.
    if (!isMounted()) return;
    m_isRequesting = true;
    m_isProcessing = true;
    m_view->rebuild();
    qDebug().noquote() << QStringLiteral("请求状态：") << m_isRequesting;
}

// Does nothing once the page is gone, which is why dispose and handleRollback clear flags
// themselves. A second call just clears and redraws again, so sendMessage may call it after
// handleRollback has.
void ChatPipeline::endRequest() {
    if (!isMounted()) return;
    m_isRequesting = false;
    m_isProcessing = false;
    m_view->rebuild();
    qDebug().noquote() << QStringLiteral("请求状态：") << m_isRequesting;
}

// ---- send ----

QCoro::Task<> ChatPipeline::sendMessage(std::optional<QString> customMessageText, std::optional<QString> extraContext,
                                        bool isRewriteRequest) {
    // Keeps the pipeline alive across the waits below, even if its owner lets go of it meanwhile.
    auto self = shared_from_this();
    if (m_isProcessing || m_disposed) co_return;
    m_undoInProgress = false;
    if (isMounted() && !boolValue(m_chatRecord, "focus_input_after_send", true)) m_view->setInputFocused(false);

    if (isRewriteRequest) {
        ThinkingLog::log(QStringLiteral("[Rewrite] 开始发送重写请求"));
    } else {
        // A rewrite adds to the existing log, while an ordinary send starts a new one.
        ThinkingLog::clear();
        ThinkingLog::log(L("开始处理用户消息...", "Start processing user message..."));
    }
    ThinkingLog::log(QStringLiteral("maxTokens: ") + QString::number(m_maxTokens));
    ThinkingLog::log(QStringLiteral("historyCount: ") + QString::number(m_historyCount));

    // Typed input is trimmed, a custom text is taken as it is. Without a page and a custom text
    // there is nothing to read, so the text is empty.
    const QString text = customMessageText ? *customMessageText
                                           : (isMounted() ? ChatText::trimmed(m_view->inputText()) : QString());
    // Pictures alone are enough to send. Leaving here needs no clean-up, since startRequest has
    // not run yet.
    if (text.isEmpty() && m_selectedImages.isEmpty()) co_return;

    co_await checkAndUpdateEvents();
    // Both conditions are checked again because the event hook may have waited: the page can have
    // closed, or another send can have started in that time.
    if (!isMounted() || m_isProcessing) co_return;

    m_isRewriteRequest = isRewriteRequest;
    startRequest();
    // Must be read directly after startRequest, with no wait between, so that it is the number of
    // this send.
    const quint64 generation = m_requestGeneration;
    m_isProcessing = true;
    m_view->setSuggestionsShown(false);
    m_view->rebuild();
    // Aborted, closed, or overtaken by a newer send.
    auto cutOff = [this, generation] { return m_isAborted || generation != m_requestGeneration; };

    auto state = std::make_shared<SendState>();
    // Both ids stay empty until their row is stored. handleRollback relies on this to delete just
    // the rows that exist.
    QString userRowId;
    QString placeholderId;
    bool ok = false;
    std::optional<QString> failure;
    try {
        Json userRow = messageRow("user", text);
        if (!m_selectedImages.isEmpty()) {
            // A copy, because the loop waits for the image cache and the selection may change
            // meanwhile.
            const QStringList pending = m_selectedImages;
            QStringList paths;
            QStringList lines;
            const auto cacher = ChatPipelineLinks::imageCacher();
            for (const QString &path : pending) {
                // Without a cacher no picture is attached, and a picture that could not be cached
                // is skipped; in both cases the message itself still goes out.
                if (!cacher) break;
                const std::optional<QString> cached = co_await cacher(path);
                if (!cached) continue;
                const QString ref = QStringLiteral("rel://image_cache/") + QFileInfo(*cached).fileName();
                paths << ref;
                lines << QStringLiteral("![Image](") + ref + QStringLiteral(")");
            }
            if (!paths.isEmpty()) {
                Json list = Json::array();
                for (const QString &p : std::as_const(paths)) list.push_back(fromQString(p));
                userRow["images"] = list;
                // The text "Hi" with two pictures becomes "Hi", a blank line and two image lines.
                // With an empty text the content is the image lines alone, without the leading
                // blank line.
                userRow["content"] = fromQString(text + (text.isEmpty() ? QString() : QStringLiteral("\n\n")) +
                                                 lines.join(QLatin1Char('\n')));
            }
        }

        // The new user row is not stored yet, so it is appended by hand after the stored rows.
        // Storing it later means that the early exits below leave nothing to roll back.
        std::vector<Json> history;
        if (m_messageManager) {
            std::vector<Json> all = co_await m_messageManager->getAllMessages();
            history.reserve(all.size() + 1);
            for (Json &row : all)
                if (ChatText::field(row, "role") != QLatin1String("system")) history.push_back(std::move(row));
        }
        history.push_back(userRow);
        std::vector<Json> rows = co_await getContextMessages(m_chatRecord, std::move(history));

        // Goes after the newest message and into this request only: the row is not handed to the
        // message store.
        if (extraContext && !extraContext->isEmpty()) {
            Json extra = Json::object();
            extra["role"] = "system";
            extra["content"] = fromQString(*extraContext);
            rows.push_back(extra);
        }

        // For addresses under this prefix a reply that opens the conversation is dropped. System
        // rows are passed over when looking for the opening row, so system, assistant, user
        // becomes system, user. An empty prefix turns the step off.
        const QString prefix = deepSeekPrefix();
        const QString baseUrl = str(m_chatRecord.value("api", Json::object()), "apiBaseUrl");
        if (!prefix.isEmpty() && baseUrl.startsWith(prefix)) {
            const Json *first = nullptr;
            for (const Json &row : rows)
                if (ChatText::field(row, "role") != QLatin1String("system")) {
                    first = &row;
                    break;
                }
            if (first && ChatText::field(*first, "role") == QLatin1String("assistant")) {
                const QString c = ChatText::field(*first, "content");
                const QString t = ChatText::field(*first, "timestamp");
                // Finds the row again by role, content and timestamp. The rows before it are
                // system rows, so the first match is the opening reply itself. The loop must stop
                // after erase, which invalidates its iterator.
                for (auto it = rows.begin(); it != rows.end(); ++it)
                    if (ChatText::field(*it, "role") == QLatin1String("assistant") &&
                        ChatText::field(*it, "content") == c && ChatText::field(*it, "timestamp") == t) {
                        rows.erase(it);
                        break;
                    }
            }
        }

        // The assembled context can come back without a user row. Sending it would leave the model
        // without a question, so the user gets advice on the limits instead.
        bool anyUser = false;
        for (const Json &row : rows) anyUser = anyUser || ChatText::field(row, "role") == QLatin1String("user");
        if (!anyUser) {
            if (isMounted())
                m_view->showWarning(L(
                    "预设+记忆+资料字数超过最大上行限制。建议：① 调大「设置」→「聊天设置」→「最大上行字数」（首选但需要模型支持）② "
                    "删减部分长期记忆 ③ 减小知识库召回条数",
                    "The preset + memory + data exceeds the maximum upstream limit. Suggestions: ① Increase the "
                    "\"Settings\" → \"Chat Settings\" → \"Maximum Upstream Message Limit\" (preferred but requires model "
                    "support) ② Reduce some long-term memory ③ Decrease the number of knowledge base recall items"));
            endRequest();
            co_return;
        }

        // An abort that came while the context was assembled: nothing is stored.
        if (cutOff()) {
            // An overtaken send must not end the request here, as the flags now describe the newer
            // one.
            if (generation == m_requestGeneration) endRequest();
            if (isMounted()) m_view->checkEmptyConversationAndGreetings();
            co_return;
        }

        if (!m_messageManager) throw std::runtime_error("no message manager");
        // The input is cleared after this wait, not before it: if storing fails, the typed text is
        // still in the box and needs no restoring.
        userRowId = co_await m_messageManager->addMessage(userRow);
        // A custom text did not come from the input box, so whatever is typed or selected there
        // stays.
        if (!customMessageText && isMounted()) {
            m_view->setInputText(QString());
            m_selectedImages.clear();
            m_view->rebuild();
        }
        if (isMounted()) m_view->scrollToBottom();
        // The reply needs a row of its own before the request starts, because streamed parts are
        // written to it by id.
        placeholderId = co_await m_messageManager->addMessage(messageRow("assistant", QString()));

        state->error.reset();
        // Both callbacks hold the shared state and not the locals of this coroutine, since a late
        // call may come after it has ended.
        auto onEmpty = [state] {
            state->failed = true;
            return false;
        };
        auto onError = [state](QString error) {
            state->failed = true;
            state->error = std::move(error);
        };
        // An abort during the two store calls skips the request. ok stays false then, and the
        // abort or rollback handling below removes the rows.
        ok = cutOff() ? false : co_await processAIRequest(placeholderId, std::move(rows), onEmpty, onError);
    } catch (const std::exception &e) {
        // Only noted here and handled after the block, because C++ does not allow co_await inside
        // a catch handler and saving the draft needs one.
        failure = errorText(e);
    }

    if (failure) {
        qDebug().noquote() << "Send failed:" << *failure;
        // If the rollback or the error message throws, the request flags are still cleared before
        // the exception goes on; otherwise the page would refuse further sends.
        try {
            handleRollback(placeholderId, text, userRowId);
            if (isMounted()) handleAPIError(*failure, L("发送消息失败", "Send message failed"));
        } catch (...) {
            endRequest();
            throw;
        }
        // Without a page handleRollback cannot put the text back into the input, so a text whose
        // row was stored goes into the draft.
        if (!isMounted() && !userRowId.isEmpty()) co_await saveRollbackDraft(text);
        endRequest();
        if (isMounted()) m_view->checkEmptyConversationAndGreetings();
        co_return;
    }

    // All three are needed: the reply was accepted, no callback reported a failure, and no newer
    // send has begun.
    if (ok && !state->failed && generation == m_requestGeneration) {
        // The exchange is stored: a failing follow-up is logged and changes nothing of it.
        try {
            co_await handleResponseComplete();
        } catch (const std::exception &e) {
            qDebug().noquote() << "Reply follow-ups failed:" << errorText(e);
        }
        endRequest();
        if (isMounted()) m_view->checkEmptyConversationAndGreetings();
        co_return;
    }

    // For an abort asked for through abortCurrentRequest. dispose sets m_isAborted but not
    // m_abortRequested, so a send cut off by closing the page normally passes this branch and
    // reaches the draft handling below.
    if (m_abortRequested && generation == m_requestGeneration) {
        handleRollback(placeholderId, text, userRowId);
        // abortCurrentRequest usually has shown the warning already; the flag keeps it from
        // appearing twice.
        if (!m_abortNotified) {
            if (isMounted()) m_view->showWarning(L("请求已中止", "Request aborted"));
            m_abortNotified = true;
        }
        co_return;
    }

    // Reached by failed and empty requests, closed pages and overtaken sends.
    handleRollback(placeholderId, text, userRowId);
    if (!isMounted() && !userRowId.isEmpty()) co_await saveRollbackDraft(text);
    // An overtaken send stays silent. Otherwise a provider error gets its hint, a failure without
    // text the plain message, and a false result without a reported failure the warning.
    if (isMounted() && generation == m_requestGeneration) {
        if (state->failed && state->error) handleAPIError(*state->error, L("发送消息失败", "Send message failed"));
        else if (state->failed) m_view->showError(L("发送消息失败", "Send message failed"));
        else m_view->showWarning(L("接收到空响应", "Empty response received"));
    }
    endRequest();
}

// Puts the rolled-back text before an existing draft: text "A" and draft "B" are saved as "A", a
// line of three dashes, then "B". Errors are logged and not passed on, so the caller still reaches
// its clean-up.
QCoro::Task<> ChatPipeline::saveRollbackDraft(QString userText) {
    auto self = shared_from_this();
    const QString id = chatId();
    if (id.isEmpty() || userText.isEmpty()) co_return;
    try {
        const QString existing = co_await m_storageService->getDraftMessage(id);
        const QString draft = existing.isEmpty() ? userText : userText + QStringLiteral("\n---\n") + existing;
        co_await m_storageService->saveDraftMessage(id, draft);
    } catch (const std::exception &e) {
        qDebug().noquote() << "Saving the rolled-back text as draft failed:" << errorText(e);
    }
}

// ---- the request ----

QCoro::Task<bool> ChatPipeline::processAIRequest(QString placeholderId, std::vector<Json> rows,
                                                 std::function<bool()> onEmpty, std::function<void(QString)> onError) {
    // Builds the request, hands it to a detached coroutine and waits on a completer that the
    // reply, an abort or the closing page can settle. True means that the final text was handed to
    // the writer, not that its store write has finished.
    auto self = shared_from_this();
    if (m_isAborted) co_return false;
    bool withPictures = false;
    // One picture in an earlier message of the context is enough to choose the picture service.
    for (const Json &row : rows) withPictures = withPictures || hasImages(row);

    const Json api = m_chatRecord.value("api", Json::object());
    // Builds the service on demand when set-up left none. A failure goes through onError and gives
    // false, so sendMessage takes its normal rollback path.
    if (!m_chatService) {
        try {
            m_chatService = share(AIServiceFactory::createChatService(api));
        } catch (const std::exception &e) {
            onError(errorText(e));
            co_return false;
        }
    }
    // Pictures fall back to the chat service when there is no picture service. The local shared
    // pointer keeps the chosen one usable if dispose or replaceServices changes the members
    // meanwhile.
    const ServicePtr service = withPictures && m_visionService ? m_visionService : m_chatService;
    if (!service) {
        onError(L("无法创建聊天服务", "The chat service could not be created"));
        co_return false;
    }
    const bool streamed = boolValue(m_chatRecord, "stream_enabled", true);

    // The chat's own API settings come first, then the global temperature if enabled; otherwise it
    // stays unset. A text such as "0.7" is parsed to 0.7, while "warm" throws out of this method
    // instead of going through onError.
    std::optional<double> temperature;
    if (str(api, "enableTemperature") == QLatin1String("true") && api.contains("temperature") &&
        !api["temperature"].is_null()) {
        const Json &value = api["temperature"];
        if (value.is_number()) {
            temperature = value.get<double>();
        } else {
            bool parsed = false;
            const double number = ChatText::textOf(value).trimmed().toDouble(&parsed);
            if (!parsed) throw AIError(QStringLiteral("Invalid temperature: ") + ChatText::textOf(value));
            temperature = number;
        }
    } else if (m_enableTemperature) {
        temperature = m_temperature;
    }

    // The picture model is used only with pictures and a non-empty name. Otherwise chatModel
    // applies, and the built-in name stands in when that key is missing or null.
    QString model;
    const QString visionModel = str(api, "visionModel");
    if (withPictures && !visionModel.isEmpty()) model = visionModel;
    else if (api.contains("chatModel") && !api["chatModel"].is_null()) model = str(api, "chatModel");
    else model = QStringLiteral("gpt-4o-mini");

    AIChatRequest request;
    request.model = model;
    request.temperature = temperature;
    for (const Json &row : rows) {
        AIMessage message;
        // A role other than system or user is sent as assistant, including an empty one.
        const QString role = ChatText::field(row, "role");
        message.role = role == QLatin1String("system") ? AIMessageRole::system
                       : role == QLatin1String("user") ? AIMessageRole::user
                                                       : AIMessageRole::assistant;
        // The filter works on the outgoing copy; the stored message keeps its text.
        message.content = ThinkTagFilter::filter(contentOf(row));
        if (row.is_object() && row.contains("images")) {
            QStringList refs;
            if (row["images"].is_array())
                for (const Json &ref : row["images"]) refs << ChatText::textOf(ref);
            message.imageUrls = co_await convertImagePathsToBase64(refs);
        }
        request.messages.append(message);
    }
    // Converting pictures may have waited, so an abort is checked for once more before the service
    // is called.
    if (m_isAborted) co_return false;

    // Also kept in a member so that abortCurrentRequest and dispose can settle it. Its first
    // result counts, which decides races between an abort and the reply.
    auto completer = std::make_shared<RequestCompleter>();
    m_currentRequestCompleter = completer;
    auto writer = std::make_shared<ReplyWriter>();
    auto store = m_messageManager;

    if (streamed) {
        AIStream stream = service->createChatCompletionStream(request);
        m_currentStreamSubscription = stream;
        // The lambda captures nothing and takes its data as parameters. Parameters are copied into
        // the coroutine's frame, whereas captures would live in the lambda object, which is gone
        // when this block ends.
        auto consume = [](std::shared_ptr<ChatPipeline> p, AIStream s, std::shared_ptr<RequestCompleter> done,
                          std::shared_ptr<ReplyWriter> w, std::shared_ptr<ChatMessageStore> st, QString id,
                          std::function<bool()> empty, std::function<void(QString)> error,
                          ServicePtr keep) -> QCoro::Task<> {
            // Held just to keep the service alive until the stream has been read to its end.
            Q_UNUSED(keep);
            QString text;
            bool failed = false;
            try {
                while (auto item = co_await s.next()) {
                    // After an abort the remaining items are still taken from the stream, but no
                    // longer added to the text.
                    if (p->m_isAborted) continue;
                    text += item->content;
                    // Thins out the store writes: only a total length divisible by three is
                    // written. With lengths 2, 6 and 7 just the 6 is submitted; the rest is
                    // covered by a later part or the final write.
                    if (item->content.isEmpty() || !p->isMounted() || text.size() % 3 != 0) continue;
                    submitWrite(st, w, id, text, false);
                    p->m_view->scrollToBottomWhenNearBy();
                }
            } catch (const std::exception &e) {
                failed = true;
                // An abort may have settled the request already. An error that follows it is then
                // not reported.
                if (!done->isCompleted()) {
                    error(errorText(e));
                    done->complete(false);
                }
            }
            // The member may belong to a newer request by now. Comparing the completer keeps this
            // stream's end from dropping the newer one's handle.
            if (p->m_currentRequestCompleter == done) p->m_currentStreamSubscription.reset();
            if (failed) co_return;
            // The collected text is not stored. The call has no effect if the abort or the closing
            // page has settled the completer already.
            if (p->m_isAborted || !p->isMounted()) {
                done->complete(false);
                co_return;
            }
            if (text.isEmpty()) {
                // Nothing arrived: fails like an empty one-piece reply.
                if (!done->isCompleted()) {
                    empty();
                    done->complete(false);
                }
                co_return;
            }
            // Pat tags are taken out first, so the user's regex scripts see the text without them.
            QString finalText = ChatPipeline::checkForPatTagAndVibrate(text);
            if (p->m_regexEnabled && !p->m_regexScripts.isEmpty())
                finalText = co_await p->applySingleTextRegex(finalText);
            // The regex scripts may wait, and an abort can settle the request meanwhile. The
            // placeholder is then being rolled back and must not be written to.
            if (done->isCompleted()) co_return;
            submitWrite(st, w, id, finalText, true);
            done->complete(true);
        };
        fireAndForget(consume(self, stream, completer, writer, store, placeholderId, onEmpty, onError, service));
    } else {
        // Takes its data as parameters for the same reason as the streaming coroutine above. The
        // service pointer among them keeps the service alive until the answer is in.
        auto oneShot = [](std::shared_ptr<ChatPipeline> p, ServicePtr svc, AIChatRequest req,
                          std::shared_ptr<RequestCompleter> done, std::shared_ptr<ReplyWriter> w,
                          std::shared_ptr<ChatMessageStore> st, QString id, std::function<bool()> empty,
                          std::function<void(QString)> error) -> QCoro::Task<> {
            try {
                const AIChatResponse response = co_await svc->createChatCompletion(std::move(req));
                if (p->m_isAborted) {
                    // Normally the abort has settled the completer before the answer arrives, and
                    // the answer is simply dropped.
                    if (!done->isCompleted()) {
                        error(L("请求已中止", "Request aborted"));
                        done->complete(false);
                    }
                } else if (!response.content.isEmpty()) {
                    QString finalText = ChatPipeline::checkForPatTagAndVibrate(response.content);
                    if (p->m_regexEnabled && !p->m_regexScripts.isEmpty())
                        finalText = co_await p->applySingleTextRegex(finalText);
                    // As with a stream, the regex scripts may have waited, so the result is
                    // dropped if the request was settled in that time.
                    if (done->isCompleted()) co_return;
                    submitWrite(st, w, id, finalText, true);
                    if (p->isMounted()) p->m_view->scrollToBottomWhenNearBy();
                    done->complete(true);
                } else if (!done->isCompleted()) {
                    empty();
                    done->complete(false);
                }
            } catch (const std::exception &e) {
                if (!done->isCompleted()) {
                    error(errorText(e));
                    done->complete(false);
                }
            }
        };
        fireAndForget(oneShot(self, service, request, completer, writer, store, placeholderId, onEmpty, onError));
    }
    // Both coroutines answer through this completer, and an abort or a closing page releases the
    // wait without them.
    const bool result = co_await completer->result();
    co_return result;
}

// ---- rollback, errors, abort ----

void ChatPipeline::handleRollback(const QString &placeholderId, const std::optional<QString> &userText,
                                  const QString &userRowId) {
    // Not a coroutine: the row deletions run in the background, and the method returns without
    // waiting for them.
    endRequest();
    // endRequest returns early without a page, so the flag is cleared here for a closed one too.
    m_isProcessing = false;
    if (isMounted()) m_view->rebuild();
    auto deleteRow = [](std::shared_ptr<ChatMessageStore> store, QString id) -> QCoro::Task<> {
        try {
            co_await store->deleteMessage(id);
        } catch (const std::exception &e) {
            qDebug().noquote() << "Rollback delete failed:" << errorText(e);
        }
    };
    // The text "null" is treated like a missing id.
    if (m_messageManager && !placeholderId.isEmpty() && placeholderId != QLatin1String("null"))
        fireAndForget(deleteRow(m_messageManager, placeholderId));
    // Without a stored user row the input was not cleared, so putting the text back would double
    // it.
    if (userRowId.isEmpty()) return;
    if (m_messageManager) fireAndForget(deleteRow(m_messageManager, userRowId));
    if (!userText) return;
    if (!isMounted()) return; // the send writes the text into the draft instead
    const QString typed = m_view->inputText();
    // A rolled-back "A" goes before a newly typed "B", with a line of three dashes between them,
    // in the same order as in saveRollbackDraft.
    m_view->setInputText(typed.isEmpty() ? *userText : *userText + QStringLiteral("\n---\n") + typed);
}

QString ChatPipeline::explainApiError(const Json &apiConfig, const QString &errorTextIn, const QString &prefix) {
    // Without a key the hint to set one is returned, whatever the provider's error says.
    const QString key = str(apiConfig, "apiKey");
    if (key.isEmpty())
        return L("请先到「设置」→「API设置」处左滑设置卡片填写API密钥", "Please set API key before using");
    registerSecret(key);
    QString text = redactSecrets(errorTextIn);
    // Replaces the key directly as well. The minimum length keeps a key of one to three characters
    // from punching holes into ordinary words of the message.
    if (key.size() >= 4) text.replace(key, QStringLiteral("[redacted]"));
    const QString lower = text.toLower();
    struct Kind {
        QStringList keywords;
        const char *zh;
        const char *en;
    };
    // The order matters, since the first group with a matching keyword wins: "401 connection
    // closed" gets the key hint, not the network hint. Keywords must be lower case because they
    // are looked up in the lowered text.
    static const QList<Kind> kinds = {
        {{"invalid token", "invalid api key", "invalid key", "authentication failed", "unauthorized", "401",
          "incorrect api key", "wrong api key"},
         "可能原因：API密钥（...）无效，请核查密钥是否正确或已失效   ",
         "Possible reason: API key (...) is invalid, please check if the key is correct or has expired "},
        {{"quota exceeded", "insufficient quota", "billing", "rate limit", "exceeded your current quota",
          "maximum monthly", "account balance", "credit"},
         "可能原因：账户额度不足或者请求超过频次限制，请检查账户余额或充值后再试 ",
         "Possible reason: account balance insufficient or request frequency limit exceeded, please check account "
         "balance or recharge and try again "},
        {{"connection", "timeout", "network", "socket", "could not resolve host", "connect", "timed out",
          "connection terminated"},
         "可能原因：网络连接问题，请检查您的网络状态后重试 ",
         "Possible reason: network connection problem, please check your network status and try again "},
        {{"model not found", "invalid model", "unsupported model", "model overloaded", "currently overloaded"},
         "可能原因：模型调用错误，当前选择的模型可能不可用或过载 ",
         "Possible reason: model call error, the current selected model may be unavailable or overloaded "},
    };
    for (const Kind &kind : kinds)
        for (const QString &keyword : kind.keywords)
            if (lower.contains(keyword)) return L(kind.zh, kind.en) + text;
    // No group matched. The prefix "Send message failed" with the error "teapot" gives "Send
    // message failed (API Key: ...): teapot".
    return prefix + QStringLiteral(" (API Key: ") + QStringLiteral("...): ") + text;
}

void ChatPipeline::handleAPIError(const QString &error, const QString &prefix) {
    const QString message = explainApiError(m_chatRecord.value("api", Json::object()), error, prefix);
    qDebug().noquote() << "Request failed:" << redactSecrets(error);
    if (isMounted()) m_view->showError(message);
}

// Releases the waiting request but deletes nothing. sendMessage wakes up, sees m_abortRequested
// and does the rollback itself.
QCoro::Task<> ChatPipeline::abortCurrentRequest() {
    auto self = shared_from_this();
    if (!m_isRequesting) co_return;
    // Both flags are set before the stream is cancelled, so code that resumes because of the
    // cancel already finds the request aborted.
    m_isAborted = true;
    m_abortRequested = true;
    if (m_currentStreamSubscription) {
        // An exception from cancel is swallowed so that the completer below is still settled;
        // otherwise sendMessage could wait on.
        try {
            m_currentStreamSubscription->cancel();
        } catch (...) {
        }
        m_currentStreamSubscription.reset();
    }
    // The waiter resumes on a later pass of the event loop, after m_abortNotified has been set
    // below, so sendMessage does not show a second warning.
    if (m_currentRequestCompleter) m_currentRequestCompleter->complete(false);
    if (!m_abortNotified) {
        if (isMounted()) m_view->showWarning(L("请求已中止", "Request aborted"));
        m_abortNotified = true;
    }
    endRequest();
}

QCoro::Task<> ChatPipeline::handleContinueChat() {
    auto self = shared_from_this();
    // Sent as a custom text, so the input box and the selected pictures are left as they are.
    co_await sendMessage(kContinue);
}

// Compares trimmed content, so spaces or line breaks around the marker do not matter. The rows
// passed in stay unchanged and the kept ones stay in order.
std::vector<Json> ChatPipeline::filterContinueMessages(const std::vector<Json> &messages) {
    std::vector<Json> kept;
    kept.reserve(messages.size());
    for (const Json &message : messages)
        if (ChatText::trimmed(ChatText::field(message, "content")) != kContinue) kept.push_back(message);
    return kept;
}

// Removes the opening or self-closing tag in upper or lower case, with or without spaces before
// the end: <pat>, <pat/> and <PAT /> go, a closing </pat> stays. If the replacement throws, the
// text comes back unchanged.
QString ChatPipeline::checkForPatTagAndVibrate(const QString &text) {
    static const EcmaRegex pat = EcmaRegex::compile(QStringLiteral("<pat\\s*/?>"), QStringLiteral("gi"));
    try {
        return pat.replaceAll(text, QString());
    } catch (const std::exception &) {
        return text;
    }
}

QString ChatPipeline::deepSeekPrefix() {
    // Looked up before the cached value on each call, so an override still takes effect after the
    // preset's prefix has been worked out.
    if (deepSeekOverride()) return *deepSeekOverride();
    static const QString prefix = [] {
        const Json *preset = ApiProvider::find(QStringLiteral("deepseek"));
        if (!preset) return QString();
        const QUrl url(str(*preset, "apiBaseUrl"));
        if (!url.isValid() || url.host().isEmpty()) return QString();
        // Keeps only scheme and host. The closing slash stops a longer host name that merely
        // begins with the same letters from matching in sendMessage.
        return url.scheme() + QStringLiteral("://") + url.host() + QStringLiteral("/");
    }();
    return prefix;
}

// Passing nullopt returns to the prefix of the provider preset.
void ChatPipeline::setDeepSeekPrefixForTests(std::optional<QString> prefix) { deepSeekOverride() = std::move(prefix); }

// ---- later features ----

QCoro::Task<> ChatPipeline::checkAndUpdateEvents() {
    // An unset hook does nothing. sendMessage calls this before startRequest and outside its try
    // block, so an exception leaves sendMessage without request flags to clear.
    if (m_hooks.checkAndUpdateEvents) co_await m_hooks.checkAndUpdateEvents();
}

std::optional<Json> ChatPipeline::getActiveEvent() const {
    return m_hooks.getActiveEvent ? m_hooks.getActiveEvent() : std::nullopt;
}

QCoro::Task<> ChatPipeline::handleResponseComplete() {
    // Runs after the reply was accepted; sendMessage logs a standard exception from the hook and
    // keeps the exchange.
    if (m_hooks.handleResponseComplete) co_await m_hooks.handleResponseComplete();
}
