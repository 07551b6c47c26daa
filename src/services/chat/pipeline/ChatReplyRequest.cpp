#include "services/chat/pipeline/ChatReplyRequest.h"
#include "services/chat/pipeline/ChatImageEncoder.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "services/chat/pipeline/ChatRegexRunner.h"
#include "services/chat/pipeline/RequestCompleter.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "utils/filters/ThinkTagFilter.h"
#include "utils/regex/EcmaRegex.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <chrono>

namespace {

QString errorText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

QString contentOf(const Json &row) {
    if (!row.is_object()) return {};
    const auto it = row.find("content");
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return toQString(it->get<std::string>());
    throw std::runtime_error("message content is not text");
}

struct ReplyWriter {
    bool busy = false;
    bool finalQueued = false;
    std::optional<std::pair<QString, bool>> next; // text, final
    std::optional<QString> failure;               // the first failed write (disk full, read-only)
};

QCoro::Task<> pumpWrites(std::shared_ptr<ChatMessageStore> store, std::shared_ptr<ReplyWriter> writer, QString id) {
    while (writer->next && !writer->failure) {
        const auto [text, isFinal] = *writer->next;
        writer->next.reset();
        try {
            co_await store->updateMessageContentById(id, text, isFinal, !isFinal);
        } catch (const std::exception &e) {
            qDebug().noquote() << (isFinal ? QStringLiteral("保存回复内容失败: ")
                                           : QStringLiteral("流式响应时更新消息内容失败: ")) +
                                      errorText(e);
            // The stream stops at the first failure: later writes would fail alike.
            writer->failure = errorText(e);
        }
    }
    writer->next.reset();
    writer->busy = false;
}

void submitWrite(const std::shared_ptr<ChatMessageStore> &store, const std::shared_ptr<ReplyWriter> &writer,
                 const QString &id, const QString &text, bool isFinal) {
    if (!store || writer->finalQueued || writer->failure) return;
    writer->next = std::make_pair(text, isFinal);
    if (isFinal) writer->finalQueued = true;
    if (!writer->busy) {
        writer->busy = true;
        fireAndForget(pumpWrites(store, writer, id));
    }
}

// The last write of a reply, after the streamed ones: awaited, so that a reply reported
// stored is stored. False (with the writer's failure set) when a write failed.
QCoro::Task<bool> writeFinal(std::shared_ptr<ChatMessageStore> store, std::shared_ptr<ReplyWriter> writer, QString id,
                             QString text) {
    writer->finalQueued = true;
    writer->next.reset();
    while (writer->busy) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (writer->failure) co_return false;
    if (!store) co_return true;
    try {
        co_await store->updateMessageContentById(id, text, true, false);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("保存回复内容失败: ") + errorText(e);
        writer->failure = errorText(e);
        co_return false;
    }
    co_return true;
}

// The error of a reply that could not be stored, with the text received so far for the user
// to copy (the request is rolled back, the typed text returns to the input box for a retry).
QString unsavedReplyText(const QString &error, const QString &received) {
    return L("回复无法保存（%1）。已收到的文字如下，可复制后重试：\n\n%2",
             "The reply could not be saved (%1). The text received so far follows; copy it before retrying:\n\n%2")
        .arg(error, received);
}

} // namespace

ChatReplyRequest::ChatReplyRequest(ChatPipeline &pipeline) : m_pipeline(pipeline) {}

ChatReplyRequest::~ChatReplyRequest() = default;

// ---- flags ----

void ChatReplyRequest::start() {
    ++m_generation;
    m_isAborted = false;
    m_abortRequested = false;
    m_abortNotified = false;
    m_currentStream.reset();
    m_currentCompleter.reset();
    m_unsavedReply.clear();
    if (!m_pipeline.isMounted()) return;
    m_isRequesting = true;
    m_isProcessing = true;
    m_pipeline.view()->rebuild();
    qDebug().noquote() << QStringLiteral("请求状态：") << m_isRequesting;
}

void ChatReplyRequest::end() {
    if (!m_pipeline.isMounted()) return;
    m_isRequesting = false;
    m_isProcessing = false;
    m_pipeline.view()->rebuild();
    qDebug().noquote() << QStringLiteral("请求状态：") << m_isRequesting;
}

// ---- the request ----

QCoro::Task<bool> ChatReplyRequest::run(ServicePtr service, bool withPictures, Json apiConfig, QString placeholderId,
                                        std::vector<Json> rows, std::function<bool()> onEmpty,
                                        std::function<void(QString)> onError) {
    auto self = m_pipeline.shared_from_this();
    const Json api = std::move(apiConfig);
    if (!service) {
        onError(L("无法创建聊天服务", "The chat service could not be created"));
        co_return false;
    }
    const bool streamed = boolValue(m_pipeline.chatRecord(), "stream_enabled", true);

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
    } else if (m_pipeline.temperatureEnabled()) {
        temperature = m_pipeline.temperature();
    }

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
        const QString role = ChatText::field(row, "role");
        message.role = role == QLatin1String("system") ? AIMessageRole::system
                       : role == QLatin1String("user") ? AIMessageRole::user
                                                       : AIMessageRole::assistant;
        message.content = ThinkTagFilter::filter(contentOf(row));
        if (row.is_object() && row.contains("images")) {
            QStringList refs;
            if (row["images"].is_array())
                for (const Json &ref : row["images"]) refs << ChatText::textOf(ref);
            message.imageUrls = co_await ChatImageEncoder::convertImagePathsToBase64(refs);
        }
        request.messages.append(message);
    }
    if (m_isAborted) co_return false;

    auto completer = std::make_shared<RequestCompleter>();
    m_currentCompleter = completer;
    auto writer = std::make_shared<ReplyWriter>();
    auto store = m_pipeline.messageStore();

    if (streamed) {
        AIStream stream = service->createChatCompletionStream(request);
        m_currentStream = stream;
        auto consume = [](std::shared_ptr<ChatPipeline> p, ChatReplyRequest *r, AIStream s,
                          std::shared_ptr<RequestCompleter> done, std::shared_ptr<ReplyWriter> w,
                          std::shared_ptr<ChatMessageStore> st, QString id, std::function<bool()> empty,
                          std::function<void(QString)> error, ServicePtr keep) -> QCoro::Task<> {
            Q_UNUSED(keep);
            QString text;
            bool failed = false;
            try {
                while (auto item = co_await s.next()) {
                    if (r->m_isAborted) continue;
                    text += item->content;
                    if (w->failure) {
                        // A streamed write failed (disk full, read-only data): stop here.
                        s.cancel();
                        failed = true;
                        r->m_unsavedReply = text;
                        if (!done->isCompleted()) {
                            error(unsavedReplyText(*w->failure, text));
                            done->complete(false);
                        }
                        break;
                    }
                    if (item->content.isEmpty() || !p->isMounted() || text.size() % 3 != 0) continue;
                    submitWrite(st, w, id, text, false);
                    p->view()->scrollToBottomWhenNearBy();
                }
            } catch (const std::exception &e) {
                failed = true;
                if (!done->isCompleted()) {
                    error(errorText(e));
                    done->complete(false);
                }
            }
            if (r->m_currentCompleter == done) r->m_currentStream.reset();
            if (failed) co_return;
            if (r->m_isAborted || !p->isMounted()) {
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
            QString finalText = ChatReplyRequest::checkForPatTagAndVibrate(text);
            if (p->regex().isActive()) finalText = co_await p->regex().applySingleText(finalText);
            if (done->isCompleted()) co_return;
            if (!co_await writeFinal(st, w, id, finalText)) {
                r->m_unsavedReply = finalText;
                if (!done->isCompleted()) {
                    error(unsavedReplyText(w->failure.value_or(QString()), finalText));
                    done->complete(false);
                }
                co_return;
            }
            done->complete(true);
        };
        fireAndForget(consume(self, this, stream, completer, writer, store, placeholderId, onEmpty, onError, service));
    } else {
        auto oneShot = [](std::shared_ptr<ChatPipeline> p, ChatReplyRequest *r, ServicePtr svc, AIChatRequest req,
                          std::shared_ptr<RequestCompleter> done, std::shared_ptr<ReplyWriter> w,
                          std::shared_ptr<ChatMessageStore> st, QString id, std::function<bool()> empty,
                          std::function<void(QString)> error) -> QCoro::Task<> {
            try {
                const AIChatResponse response = co_await svc->createChatCompletion(std::move(req));
                if (r->m_isAborted) {
                    if (!done->isCompleted()) {
                        error(L("请求已中止", "Request aborted"));
                        done->complete(false);
                    }
                } else if (!response.content.isEmpty()) {
                    QString finalText = ChatReplyRequest::checkForPatTagAndVibrate(response.content);
                    if (p->regex().isActive()) finalText = co_await p->regex().applySingleText(finalText);
                    if (done->isCompleted()) co_return;
                    if (!co_await writeFinal(st, w, id, finalText)) {
                        r->m_unsavedReply = finalText;
                        if (!done->isCompleted()) {
                            error(unsavedReplyText(w->failure.value_or(QString()), finalText));
                            done->complete(false);
                        }
                        co_return;
                    }
                    if (p->isMounted()) p->view()->scrollToBottomWhenNearBy();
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
        fireAndForget(oneShot(self, this, service, request, completer, writer, store, placeholderId, onEmpty, onError));
    }
    const bool result = co_await completer->result();
    co_return result;
}

// ---- rollback, errors, abort ----

void ChatReplyRequest::rollback(const QString &placeholderId, const std::optional<QString> &userText,
                                const QString &userRowId) {
    end();
    m_isProcessing = false;
    if (m_pipeline.isMounted()) m_pipeline.view()->rebuild();
    auto deleteRow = [](std::shared_ptr<ChatMessageStore> store, QString id) -> QCoro::Task<> {
        try {
            co_await store->deleteMessage(id);
        } catch (const std::exception &e) {
            qDebug().noquote() << "Rollback delete failed:" << errorText(e);
        }
    };
    if (m_pipeline.messageStore() && !placeholderId.isEmpty() && placeholderId != QLatin1String("null"))
        fireAndForget(deleteRow(m_pipeline.messageStore(), placeholderId));
    if (userRowId.isEmpty()) return;
    if (m_pipeline.messageStore()) fireAndForget(deleteRow(m_pipeline.messageStore(), userRowId));
    if (!userText) return;
    if (!m_pipeline.isMounted()) return; // the send writes the text into the draft instead
    const QString typed = m_pipeline.view()->inputText();
    m_pipeline.view()->setInputText(typed.isEmpty() ? *userText : *userText + QStringLiteral("\n---\n") + typed);
}

QString ChatReplyRequest::explainApiError(const Json &apiConfig, const QString &errorTextIn, const QString &prefix) {
    const QString key = str(apiConfig, "apiKey");
    if (key.isEmpty())
        return L("请先到「设置」→「API设置」处左滑设置卡片填写API密钥", "Please set API key before using");
    registerSecret(key);
    QString text = redactSecrets(errorTextIn);
    if (key.size() >= 4) text.replace(key, QStringLiteral("[redacted]"));
    const QString lower = text.toLower();
    struct Kind {
        QStringList keywords;
        const char *zh;
        const char *en;
    };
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
    return prefix + QStringLiteral(" (API Key: ") + QStringLiteral("...): ") + text;
}

void ChatReplyRequest::handleAPIError(const QString &error, const QString &prefix) {
    const QString message = explainApiError(m_pipeline.chatRecord().value("api", Json::object()), error, prefix);
    qDebug().noquote() << "Request failed:" << redactSecrets(error);
    if (m_pipeline.isMounted()) m_pipeline.view()->showError(message);
}

void ChatReplyRequest::abort() {
    if (!m_isRequesting) return;
    m_isAborted = true;
    m_abortRequested = true;
    if (m_currentStream) {
        try {
            m_currentStream->cancel();
        } catch (...) {
        }
        m_currentStream.reset();
    }
    if (m_currentCompleter) m_currentCompleter->complete(false);
    notifyAbortOnce();
    end();
}

void ChatReplyRequest::notifyAbortOnce() {
    if (m_abortNotified) return;
    if (m_pipeline.isMounted()) m_pipeline.view()->showWarning(L("请求已中止", "Request aborted"));
    m_abortNotified = true;
}

void ChatReplyRequest::cancelForClose() {
    m_isAborted = true;
    if (m_currentStream) m_currentStream->cancel();
    m_currentStream.reset();
    if (m_currentCompleter) m_currentCompleter->complete(false);
    m_isRequesting = false;
}

QString ChatReplyRequest::checkForPatTagAndVibrate(const QString &text) {
    static const EcmaRegex pat = EcmaRegex::compile(QStringLiteral("<pat\\s*/?>"), QStringLiteral("gi"));
    try {
        return pat.replaceAll(text, QString());
    } catch (const std::exception &) {
        return text;
    }
}
