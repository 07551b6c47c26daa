/*
 * Runs the turns of one chat between the store that keeps the messages and the view that shows
 * them. A send stores the user's message, picks the answering roles and asks the model for them
 * one after another. Each reply fills a row stored beforehand, which is deleted again when the
 * reply fails or is stopped. Message changes come back through the store's listeners into
 * `m_messages`, so `initServices` must set these before messages are loaded or sent. `m_sending`
 * spans a turn and `m_requesting` one reply; closing during a turn leaves the clean-up to the end
 * of that turn.
 */
#include "services/group_chat/GroupChatSession.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "services/ai/AIService.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "services/chat/pipeline/RequestCompleter.h"
#include "services/group_chat/GroupChatStore.h"
#include "services/group_chat/GroupChatView.h"
#include "services/group_chat/GroupContextBuilder.h"
#include "services/group_chat/GroupMentions.h"
#include "services/storage/StorageService.h"
#include "utils/filters/ThinkTagFilter.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <stdexcept>

namespace {

// Exception texts reach both the view and the log, so secrets are redacted here, in the one place
// they pass through.
QString errorText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

// The text of a key, or "" when it is absent or not text.
QString textOf(const Json &record, const char *key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return {};
    return toQString(it->get<std::string>());
}

// A message's `id` as text ("" without one).
QString idOf(const Json &message) {
    if (!message.is_object()) return {};
    const auto it = message.find("id");
    if (it == message.end() || it->is_null()) return {};
    if (it->is_string()) return toQString(it->get<std::string>());
    // A numeric 42 and the text "42" give the same id and so compare equal.
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    return {};
}

bool isNonEmptyMap(const Json &record, const char *key) {
    if (!record.is_object()) return false;
    const auto it = record.find(key);
    return it != record.end() && it->is_object() && !it->empty();
}

GroupChatSession::ServicePtr share(std::unique_ptr<AIService> service) {
    if (!service) return {};
    // The last owner, either the session or a reply still running, triggers the deleter, which
    // disposes the service before deleting it. The exception is caught because none may leave a
    // shared_ptr deleter.
    return GroupChatSession::ServicePtr(service.release(), [](AIService *s) {
        try {
            s->dispose();
        } catch (const std::exception &e) {
            qDebug().noquote() << "Disposing a model service failed:" << errorText(e);
        }
        delete s;
    });
}

Json apiOf(const Json &record) { return isNonEmptyMap(record, "api") ? record["api"] : Json::object(); }

} // namespace

GroupChatSession::GroupChatSession(Json chatRecord, std::shared_ptr<GroupChatStore> store, Preferences &preferences)
    : m_chatRecord(std::move(chatRecord)), m_store(std::move(store)),
      m_storage(std::make_unique<StorageService>(preferences)) {
    // Later code writes keys straight into the record, which needs an object.
    if (!m_chatRecord.is_object()) m_chatRecord = Json::object();
    if (const auto it = m_chatRecord.find("roles"); it != m_chatRecord.end() && it->is_array())
        for (const Json &role : *it)
            if (role.is_object()) m_roles.push_back(role);
    // Chosen once per session, so the picture does not change while the room is open.
    m_background = chooseBackground(m_chatRecord, Clock::nowMillis());
    m_blur = realValue(m_chatRecord, "background_blur", 0.0);
    m_opacity = realValue(m_chatRecord, "background_opacity", 1.0);
    m_streaming = boolValue(m_chatRecord, "enable_streaming", true);
}

GroupChatSession::~GroupChatSession() = default;

// Every use of `m_view` depends on this test. It has to be repeated after a `co_await`, since the
// room may have been closed during the wait.
bool GroupChatSession::isMounted() const { return !m_closed && m_view && m_view->isMounted(); }

std::optional<QString> GroupChatSession::chooseBackground(const Json &chatRecord, qint64 nowMs) {
    if (!boolValue(chatRecord, "is_group_chat", false)) return std::nullopt;
    QStringList backgrounds;
    if (const auto it = chatRecord.find("roles"); it != chatRecord.end() && it->is_array())
        for (const Json &role : *it) {
            const QString background = textOf(role, "background");
            if (!background.isEmpty()) backgrounds << background;
        }
    if (backgrounds.isEmpty()) return std::nullopt;
    // The clock serves as the pick: with three backgrounds, 1000 ms gives 1000 % 3 = 1, the second
    // one. Another opening time can give another picture.
    return backgrounds[int(nowMs % backgrounds.size())];
}

std::optional<QString> GroupChatSession::backgroundFile(const QString &reference) {
    if (reference.startsWith(QLatin1String("file://"))) return reference.mid(7);
    if (!reference.startsWith(QLatin1String("rel://"))) return std::nullopt;
    const QString root = QFileInfo(DataRoot::documentsRoot()).canonicalFilePath();
    // The canonical form resolves ".." and symbolic links, and is empty for a file that does not
    // exist.
    const QString path = QFileInfo(QDir(DataRoot::documentsRoot()).filePath(reference.mid(6))).canonicalFilePath();
    // The reference must stay below the documents root. The added "/" matters: without it, a root
    // of "/docs" would also accept "/docs2/x.png".
    if (root.isEmpty() || path.isEmpty() || !path.startsWith(root + QLatin1Char('/'))) return std::nullopt;
    return path;
}

QString GroupChatSession::userName(const Json &chatRecord) {
    if (isNonEmptyMap(chatRecord, "mask")) {
        const QString name = textOf(chatRecord["mask"], "name");
        if (!name.isEmpty()) return name;
    }
    return L("我", "ME");
}

// ---- opening ----

QCoro::Task<> GroupChatSession::initServices() {
    // Held in the coroutine frame, so the session outlives every suspension even if its owner lets
    // go meanwhile. The other coroutines that take `keep` do so for the same reason.
    auto keep = shared_from_this();
    // The session owns the store and the store keeps these listeners, so a strong pointer in them
    // would form a cycle and neither would be freed.
    std::weak_ptr<GroupChatSession> weak = keep;
    m_store->setListener([weak](const std::vector<Json> &messages) {
        if (auto self = weak.lock()) self->onMessages(messages);
    });
    m_store->setMessageListener([weak](const Json &message) {
        if (auto self = weak.lock()) self->onMessageChanged(message);
    });
    std::optional<QString> failure;
    try {
        // Group chats have their own limits, separate from those of other chats.
        if (boolValue(m_chatRecord, "is_group_chat", false)) {
            m_historyCount = co_await m_storage->settings().getGroupChatHistoryCount();
            m_maxTokens = co_await m_storage->settings().getGroupChatMaxTokens();
        } else {
            m_historyCount = co_await m_storage->settings().getHistoryCount();
            m_maxTokens = co_await m_storage->settings().getMaxTokens();
        }
        m_enableTemperature = co_await m_storage->settings().getEnableTemperature();
        m_temperature = co_await m_storage->settings().getTemperature();
        m_service = share(AIServiceFactory::createChatService(apiOf(m_chatRecord)));
        rebuild();
        const QString chatId = textOf(m_chatRecord, "id");
        QString draft;
        if (!chatId.isEmpty()) draft = co_await m_store->draft();
        // Set only when there is a draft, so that text already in the input is not cleared.
        if (!draft.isEmpty() && isMounted()) m_view->setInputText(draft);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (failure && isMounted()) m_view->showError(QStringLiteral("初始化服务失败: ") + *failure);
}

QCoro::Task<> GroupChatSession::loadChatData() {
    auto keep = shared_from_this();
    std::optional<QString> failure;
    try {
        const QString chatId = textOf(m_chatRecord, "id");
        if (!chatId.isEmpty()) {
            co_await m_store->refresh();
            m_hasMore = m_store->hasMore();
            rebuild();
            // The stored record, not the one the session was built with, decides whether replies
            // are streamed.
            const Json stored = co_await m_store->storedRecord();
            if (isMounted()) {
                m_streaming = boolValue(stored, "enable_streaming", true);
                rebuild();
            }
        }
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (failure && isMounted()) m_view->showError(L("加载聊天记录失败: ", "Load chat record failed: ") + *failure);
}

// Also after closing: the clean-up works on what the store holds by then.
void GroupChatSession::onMessages(const std::vector<Json> &messages) {
    // A new vector replaces the old one, so a view that still holds the earlier snapshot does not
    // see it change.
    m_messages = std::make_shared<std::vector<Json>>(messages);
    m_hasMore = m_store->hasMore();
    rebuild();
}

// A streamed chunk: the one message is replaced and redrawn alone, so its cost does not grow
// with the loaded window. The streamed message is the newest or close to it.
void GroupChatSession::onMessageChanged(const Json &message) {
    const QString id = idOf(message);
    size_t i = m_messages->size();
    // Searches from the newest message backwards. Without a match, or with an empty list, the last
    // decrement wraps `i` to the largest size_t, which the test for `i >= size` below catches.
    while (i-- > 0 && idOf((*m_messages)[i]) != id) {
    }
    if (id.isEmpty() || i >= m_messages->size()) {
        qDebug().noquote() << "[GroupChat] a changed message is not in the loaded window:" << id;
        return;
    }
    // A view keeps the snapshot it was given: it changes only by what it is told next. The
    // copy is made once per shared window; the chunks after it change the session's own.
    if (m_messages.use_count() > 1) m_messages = std::make_shared<std::vector<Json>>(*m_messages);
    (*m_messages)[i] = message;
    if (isMounted()) m_view->messageChanged(int(i));
}

// ---- turns ----

QCoro::Task<> GroupChatSession::sendMessage() {
    auto keep = shared_from_this();
    if (!isMounted()) co_return;
    const QString text = m_view->inputText().trimmed();
    // `m_sending` is set before the first `co_await` below, so a second call made during a turn
    // ends here.
    if (text.isEmpty() || m_sending || m_requesting) co_return;

    Json user = Json::object();
    user["role"] = "user";
    user["content"] = fromQString(text);
    user["timestamp"] = fromQString(Clock::nowText());

    // Cleared before anything is awaited, so whatever is in the input later was typed during the
    // turn.
    m_view->setInputText(QString());
    // A stop left over from before must not end this turn.
    m_stopRequested = false;
    setSending(true);
    scrollToBottomWhenNearBy();

    std::optional<QString> failure;
    try {
        const QString userId = co_await m_store->addMessage(user);
        co_await updateChatMetadata();
        co_await getGroupResponse();
        try {
            // Failed and stopped replies have been deleted by now, so if the user's message is
            // still the last one, no role answered. With two roles of which one fails, the other's
            // reply is last and nothing is taken back. The check has its own try, so an error in
            // it is logged and not reported as a failed send.
            const std::optional<Json> last = co_await m_store->lastStoredMessage();
            if (last && idOf(*last) == userId) {
                // Nobody answered (every reply failed, or the turn was stopped first): the text
                // goes back above what was typed since, into the draft once the room is gone.
                if (isMounted()) {
                    m_view->setInputText(ChatText::refilledInput(text, m_view->inputText()));
                } else if (m_closed) {
                    const QString draft = co_await m_store->draft();
                    co_await m_store->saveDraft(ChatText::refilledInput(text, draft));
                }
                // Removed only after the text is back in the input or the draft. The message must
                // go, because sending the restored text again would otherwise store it twice.
                co_await m_store->deleteMessage(userId);
                if (isMounted() && !m_stopRequested)
                    m_view->showWarning(L("所有角色回复均失败，请检查设置或者网络后再试",
                                          "All role responses failed, please check the settings or network again"));
            }
        } catch (const std::exception &e) {
            qDebug().noquote() << "[GroupChat] checking for a turn without answers failed:" << errorText(e);
        }
        // A room closed meanwhile has just kept its unsent input as the draft.
        if (!m_closed) co_await m_store->deleteDraft();
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (failure && isMounted()) m_view->showError(L("发送消息失败: ", "Send message failed: ") + *failure);
    m_stopRequested = false;
    // Cleared first, then the clean-up that `close` left to a running turn is started.
    setSending(false);
    finishIfClosed();
}

QCoro::Task<> GroupChatSession::getGroupResponse() {
    // Relies on the store's listener having already put the new user message at the end of
    // `m_messages`.
    const QString content = m_messages->empty() ? QString() : textOf(m_messages->back(), "content");
    co_await runRoles(GroupMentions::findMentionedRoles(content, roleNames()));
    co_await updateChatMetadata();
}

QCoro::Task<> GroupChatSession::runRoles(QStringList mentions) {
    // Copies: the role list may be replaced while a reply runs.
    const std::vector<Json> roles = m_roles;
    // A stopped turn starts no further role.
    if (!mentions.isEmpty()) {
        // The order of the mentions sets the order of the replies. Where several roles share a
        // name the first one answers, and a name without a role is skipped.
        for (const QString &name : std::as_const(mentions))
            for (const Json &role : roles)
                if (textOf(role, "name") == name) {
                    if (!m_stopRequested) co_await getRoleResponse(role);
                    break;
                }
    } else {
        // Without a mention every role answers, in list order. Each is awaited before the next
        // starts, so the context of a later role is built from messages that include the earlier
        // replies.
        for (const Json &role : roles)
            if (!m_stopRequested) co_await getRoleResponse(role);
    }
}

// Takes the role by value, as the coroutine's own copy has to last until the reply ends. Standard
// exceptions are handled inside: a failing role shows its error and the turn goes on with the next
// one.
QCoro::Task<> GroupChatSession::getRoleResponse(Json role) {
    auto keep = shared_from_this();
    if (!isMounted() || m_stopRequested) co_return;
    QString name = textOf(role, "name");
    if (name.isEmpty()) name = QStringLiteral("AI");
    startRequest();

    QString replyId;
    std::optional<QString> failure;
    // Stopped while this reply ran: it is removed like a failed one, without an error.
    bool stopped = false;
    try {
        Json reply = Json::object();
        reply["role"] = "assistant";
        // Empty on purpose: a message that is not the user's and has no content is shown in the
        // loading form until text arrives.
        reply["content"] = "";
        reply["timestamp"] = fromQString(Clock::nowText());
        reply["sender"] = fromQString(name);
        const QString avatar = textOf(role, "avatar");
        if (!avatar.isEmpty()) reply["sender_avatar"] = fromQString(avatar);
        // The id is needed for the updates below, and for deleting the row when the reply fails.
        replyId = co_await m_store->addMessage(reply);
        scrollToBottom();

        const QString user = userName(m_chatRecord);
        // Built for each role at this point, not once per turn, because `m_messages` has changed
        // with every reply before it.
        m_lastContext = GroupContextBuilder::build(role, user,
                                                   {m_roles, m_chatRecord, *m_messages, m_historyCount, m_maxTokens});

        // Stopped while the reply's row was stored: nothing is asked (the throw ends as a stop).
        if (m_stopRequested) throw std::runtime_error("the turn was stopped");
        // Without a configuration no request is made: the factory would aim a keyless one at
        // a public endpoint.
        if (!isNonEmptyMap(m_chatRecord, "api"))
            throw std::runtime_error(L("请先到设置页面添加API配置", "Please add API configuration first").toStdString());
        // This reference leads into `m_chatRecord`, which can be replaced while the coroutine is
        // suspended, so it is used only before the next `co_await`.
        const Json &api = m_chatRecord["api"];
        AIChatRequest request;
        request.model = textOf(api, "chatModel");
        if (request.model.isEmpty()) request.model = QStringLiteral("gpt-4o-mini");
        if (m_enableTemperature) request.temperature = m_temperature;
        for (const Json &m : m_lastContext) {
            const QString r = textOf(m, "role");
            AIMessage message;
            // Everything that is neither "system" nor "user" goes out as assistant text.
            message.role = r == QLatin1String("system") ? AIMessageRole::system
                           : r == QLatin1String("user") ? AIMessageRole::user
                                                        : AIMessageRole::assistant;
            message.content = ThinkTagFilter::filter(textOf(m, "content"));
            request.messages.append(message);
        }
        // There may be no service yet, for instance when `initServices` failed before creating it.
        if (!m_service) m_service = share(AIServiceFactory::createChatService(api));
        // A service replaced meanwhile (settings) stays alive until this reply ends.
        const ServicePtr service = m_service;

        if (m_streaming) {
            AIStream stream = service->createChatCompletionStream(request);
            // Kept in the session so that `stopTurn` and `close` can cancel the stream while the
            // loop below waits for the next chunk.
            m_currentStream = stream;
            QString text;
            bool taken = false;
            while (auto item = co_await stream.next()) {
                // After closing, further chunks are passed over. If the stream then ends without
                // an error, the text gathered up to that point is still stored below.
                if (item->content.isEmpty() || !isMounted()) continue;
                text += item->content;
                taken = true;
                // Limits how often the store is written: when the text grows to 4, 9 and then 11
                // characters, only 9 triggers an update. The write after the loop stores the full
                // text whatever its length.
                if (text.size() % 3 == 0) {
                    // The filter gets the whole text so far rather than the chunk, since a role
                    // prefix can be spread over several chunks.
                    co_await m_store->updateMessageContentById(replyId, GroupMentions::filterRolePrefix(text), true,
                                                               false);
                    if (isMounted() && m_view->isNearBottom()) scrollToBottom();
                }
            }
            m_currentStream.reset();
            stopped = m_stopRequested;
            // A stream that ends without any text counts as a failure, so its empty row is deleted
            // below. After a stop, having no text is expected.
            if (!stopped && !taken)
                throw std::runtime_error(
                    L("流式响应没有返回任何内容", "No content received by stream request").toStdString());
            if (!stopped)
                co_await m_store->updateMessageContentById(replyId, GroupMentions::filterRolePrefix(text), false, true);
        } else {
            // Asked on the side, so that a stop ends the wait at once; the answer is dropped then.
            struct Answer {
                // The request sets one of these two fields before it completes the wait; after a
                // stop both may still be unset.
                std::optional<AIChatResponse> response;
                std::optional<QString> error;
            };
            // Shared with the detached request, which may write its answer after this coroutine
            // has moved on.
            auto answer = std::make_shared<Answer>();
            auto arrived = std::make_shared<RequestCompleter>();
            m_pendingReply = arrived;
            // Captures nothing and takes everything by value, so the request's coroutine owns all
            // it uses and can outlast this function.
            auto ask = [](ServicePtr s, AIChatRequest r, std::shared_ptr<Answer> out,
                          std::shared_ptr<RequestCompleter> done) -> QCoro::Task<> {
                try {
                    out->response = co_await s->createChatCompletion(std::move(r));
                } catch (const std::exception &e) {
                    out->error = errorText(e);
                }
                // Reached after an error too; otherwise the wait below would not end.
                done->complete(true);
            };
            fireAndForget(ask(service, std::move(request), answer, arrived));
            // True comes from the request itself, false from `stopTurn`.
            const bool answered = co_await arrived->result();
            m_pendingReply.reset();
            // Both are tested, so an answer that arrives together with a stop is dropped as well.
            stopped = m_stopRequested || !answered;
            if (!stopped && answer->error) throw std::runtime_error(answer->error->toStdString());
            // When the room was closed meanwhile the row stays empty, and `cleanupEmptyMessages`
            // removes it once the turn is over.
            if (!stopped && answer->response && isMounted()) {
                co_await m_store->updateMessageContentById(
                    replyId, GroupMentions::filterRolePrefix(answer->response->content), false, true);
                scrollToBottomWhenNearBy();
            }
        }
        if (!stopped) co_await updateChatMetadata();
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // An exception may have skipped the resets above, and a later stop must not act on a finished
    // request.
    m_currentStream.reset();
    m_pendingReply.reset();
    if (failure && m_stopRequested) {
        // A failure that the stop caused (the cancelled request) is no error of the role.
        stopped = true;
        failure.reset();
    }
    if (failure || stopped) {
        // No id means that storing the row itself failed, so there is nothing to delete.
        if (!replyId.isEmpty()) {
            try {
                // Caught separately, so that `endRequest` below is still reached and the room does
                // not stay in the requesting state.
                co_await m_store->deleteMessage(replyId);
            } catch (const std::exception &e) {
                qDebug().noquote() << "[GroupChat] deleting the failed reply failed:" << errorText(e);
            }
        }
        if (failure && isMounted())
            m_view->showError(L("获取 ", "Get ") + name + L(" 的响应失败: ", " response failed: ") + *failure);
    }
    endRequest();
    scrollToBottomWhenNearBy();
}

QCoro::Task<> GroupChatSession::regenerateResponses() {
    auto keep = shared_from_this();
    if (m_sending || m_messages->empty() || !isMounted()) co_return;
    const bool confirmed = co_await m_view->confirmRegenerate();
    // Tested again because the room may have been closed, or a turn started, while the question
    // was open.
    if (!confirmed || !isMounted() || m_sending) co_return;
    m_stopRequested = false;
    setSending(true);
    std::optional<QString> failure;
    try {
        const std::vector<Json> tail = co_await m_store->lastUserMessagesToEnd();
        // The first entry is treated as the user message and the rest as its replies, so fewer
        // than two entries leave nothing to regenerate.
        if (tail.size() < 2) {
            if (isMounted())
                m_view->showWarning(L("未找到AI消息或用户消息，无法重新生成回复",
                                      "No AI message or user message found, cannot regenerate response"));
        } else {
            // Starts at 1 to keep the user message: of [user, A, B], A and B are deleted. This
            // comes before the roles are asked, so the old replies are not in the new context.
            for (size_t i = 1; i < tail.size(); ++i) {
                const QString id = idOf(tail[i]);
                if (!id.isEmpty()) co_await m_store->deleteMessage(id);
            }
            co_await updateChatMetadata();
            co_await runRoles(GroupMentions::findMentionedRoles(textOf(tail.front(), "content"), roleNames()));
        }
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (failure && isMounted()) m_view->showError(L("重新生成回复失败: ", "Regenerate response failed: ") + *failure);
    m_stopRequested = false;
    setSending(false);
    finishIfClosed();
}

QCoro::Task<> GroupChatSession::updateChatMetadata() {
    auto keep = shared_from_this();
    // Works on a copy, and `m_chatRecord` takes it over only after the store has saved it; when
    // the store throws, the session keeps its former record.
    Json copy = m_chatRecord;
    // The messages are kept as rows of their own and are not written with the chat's settings.
    copy.erase("messages");
    copy["updated_at"] = fromQString(Clock::nowText());
    copy["enable_streaming"] = m_streaming;
    // In an empty room `last_message` keeps its former value.
    if (!m_messages->empty())
        copy["last_message"] = fromQString(ThinkTagFilter::filter(textOf(m_messages->back(), "content")));
    co_await m_store->updateChatConfig(copy);
    m_chatRecord = std::move(copy);
    rebuild();
}

void GroupChatSession::stopTurn() {
    if (!canStop()) return;
    // Set before the cancelling, because the waiting reply may resume at once and tells a stop
    // from a failure by this flag.
    m_stopRequested = true;
    if (m_currentStream) m_currentStream->cancel();
    // Ends the wait of a reply that is not streamed; the request itself runs on and its answer is
    // not used.
    if (m_pendingReply) m_pendingReply->complete(false);
    if (isMounted()) m_view->showWarning(L("请求已中止", "Request aborted"));
    rebuild();
}

// ---- messages ----

QCoro::Task<bool> GroupChatSession::deleteMessage(Json message) {
    auto keep = shared_from_this();
    const QString id = idOf(message);
    // Without an id the store cannot address the message. Errors of the store are not caught here
    // and reach the caller.
    if (id.isEmpty()) co_return false;
    co_await m_store->deleteMessage(id);
    co_await updateChatMetadata();
    co_return true;
}

QCoro::Task<> GroupChatSession::editMessage(Json message, QString text) {
    auto keep = shared_from_this();
    const QString trimmed = text.trimmed();
    // An edit that leaves only whitespace is ignored, so a message cannot be emptied this way.
    if (trimmed.isEmpty() || !isMounted()) co_return;
    const QString id = idOf(message);
    if (!id.isEmpty()) co_await m_store->updateMessageContentById(id, trimmed, false, true);
    co_await updateChatMetadata();
}

QCoro::Task<> GroupChatSession::loadMoreMessages() {
    auto keep = shared_from_this();
    // `m_loadingMore` keeps a repeated call from starting a second load while the first is
    // running.
    if (!m_hasMore || m_loadingMore) co_return;
    m_loadingMore = true;
    rebuild();
    bool ok = false;
    try {
        ok = co_await m_store->loadMore();
    } catch (const std::exception &e) {
        qDebug().noquote() << "[GroupChat] loading older messages failed:" << errorText(e);
    }
    // After a failure `m_hasMore` stays true, so the user can try again.
    if (ok) m_hasMore = m_store->hasMore();
    m_loadingMore = false;
    rebuild();
    if (!ok && isMounted()) m_view->showError(L("加载历史消息失败", "Load history message failed"));
}

void GroupChatSession::onTextChanged(const QString &text) {
    if (textOf(m_chatRecord, "id").isEmpty()) return;
    auto store = m_store;
    // Gets the store as a parameter, so the write can finish even when the session is gone. An
    // emptied input removes the draft instead of saving an empty one.
    auto run = [](std::shared_ptr<GroupChatStore> s, QString t) -> QCoro::Task<> {
        if (t.isEmpty()) co_await s->deleteDraft();
        else co_await s->saveDraft(t);
    };
    fireAndForget(run(store, text));
}

// ---- settings page ----

void GroupChatSession::setMask(std::optional<Json> mask) {
    // Changes only the record in memory; the next `updateChatMetadata` stores it.
    if (mask) m_chatRecord["mask"] = *mask;
    else m_chatRecord.erase("mask");
    rebuild();
}

void GroupChatSession::selectApi(const Json &config) {
    m_chatRecord["api"] = config;
    try {
        // The former service stays when none could be built. A reply in progress holds its own
        // pointer and finishes with the service it began with.
        if (ServicePtr service = share(AIServiceFactory::createChatService(config))) m_service = std::move(service);
    } catch (const std::exception &e) {
        qDebug().noquote() << "[GroupChat] building the chosen service failed:" << errorText(e);
    }
    rebuild();
}

QCoro::Task<> GroupChatSession::saveHistorySettings(qint64 historyCount, qint64 maxTokens) {
    auto keep = shared_from_this();
    // Saved first, so that the session takes over the new limits only when storing them worked.
    co_await m_storage->settings().saveGroupChatSettings(historyCount, maxTokens);
    m_historyCount = historyCount;
    m_maxTokens = maxTokens;
    rebuild();
}

QCoro::Task<> GroupChatSession::saveSettings(double blur, double opacity, bool streaming, QString systemPrompt) {
    auto keep = shared_from_this();
    Json copy = m_chatRecord;
    copy["background_blur"] = blur;
    copy["background_opacity"] = opacity;
    copy["enable_streaming"] = streaming;
    copy["chat_display_ratio"] = 100.0;
    copy["system_prompt"] = fromQString(systemPrompt.trimmed());
    // The fields and the record are set before anything is awaited, so the view shows the new look
    // at once. `m_streaming` must be set by then, since `updateChatMetadata` writes it into the
    // record.
    m_blur = blur;
    m_opacity = opacity;
    m_streaming = streaming;
    m_chatRecord = std::move(copy);
    rebuild();
    co_await updateChatMetadata();
    // Replaced only after the settings are stored; a running reply keeps the service it started
    // with.
    m_service = share(AIServiceFactory::createChatService(apiOf(m_chatRecord)));
}

QCoro::Task<> GroupChatSession::resetConversation() {
    auto keep = shared_from_this();
    co_await m_store->clearMessages();
    co_await updateChatMetadata();
}

// ---- closing ----

void GroupChatSession::close(const QString &inputText) {
    if (m_closed) return;
    // Marked as closed, and the view dropped, before the stream is cancelled: code that resumes
    // from the cancelling must already find the session unmounted.
    m_closed = true;
    m_view = nullptr;
    if (m_currentStream) m_currentStream->cancel();
    // A chat without an id has no draft to save.
    if (!inputText.isEmpty() && !textOf(m_chatRecord, "id").isEmpty()) {
        auto run = [](std::shared_ptr<GroupChatStore> s, QString t) -> QCoro::Task<> { co_await s->saveDraft(t); };
        fireAndForget(run(m_store, inputText));
    }
    m_cleanupPending = true;
    // During a turn the clean-up has to wait, as it would otherwise delete the empty row of a
    // reply still being written. `sendMessage` and `regenerateResponses` call `finishIfClosed`
    // when they end.
    if (!m_sending) finishIfClosed();
}

void GroupChatSession::finishIfClosed() {
    if (!m_closed || !m_cleanupPending) return;
    // Cleared before the start, so the clean-up runs once even though both `close` and the end of
    // a turn can get here.
    m_cleanupPending = false;
    fireAndForget(cleanupEmptyMessages());
}

QCoro::Task<> GroupChatSession::cleanupEmptyMessages() {
    auto keep = shared_from_this();
    // Each deletion can bring a new list through `onMessages`. Holding this pointer keeps the
    // vector being walked alive and unchanged.
    const std::shared_ptr<const std::vector<Json>> messages = m_messages;
    for (const Json &m : *messages) {
        // Only replies that never received text are removed; the user's messages stay whatever
        // they contain.
        if (textOf(m, "role") == QLatin1String("user") || !textOf(m, "content").isEmpty()) continue;
        const QString id = idOf(m);
        if (id.isEmpty()) continue;
        // Caught for each message, so one failed deletion does not keep the rest, or the release
        // below, from happening.
        try {
            co_await m_store->deleteMessage(id);
        } catch (const std::exception &e) {
            qDebug().noquote() << "[GroupChat] removing an empty reply failed:" << errorText(e);
        }
    }
    // Comes last because the deletions above still need the store.
    m_store->release();
    m_service.reset();
}

// ---- flags and view ----

void GroupChatSession::startRequest() {
    // Does nothing once the room is closed, whereas `endRequest` clears the flag in any case.
    if (!isMounted()) return;
    m_requesting = true;
    rebuild();
}

void GroupChatSession::endRequest() {
    m_requesting = false;
    rebuild();
}

void GroupChatSession::setSending(bool sending) {
    m_sending = sending;
    rebuild();
}

void GroupChatSession::rebuild() {
    if (isMounted()) m_view->rebuild();
}

void GroupChatSession::scrollToBottom() {
    if (isMounted()) m_view->scrollToBottom();
}

void GroupChatSession::scrollToBottomWhenNearBy() {
    // Someone who has scrolled up to read older messages is not pulled down by new ones.
    if (isMounted() && m_view->isNearBottom()) m_view->scrollToBottom();
}

QStringList GroupChatSession::roleNames() const {
    QStringList names;
    for (const Json &role : m_roles) names << textOf(role, "name");
    return names;
}
