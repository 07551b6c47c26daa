/*
 * Drives the exchange between model and tools, either as one joined text or as a stream. Both
 * loops start a conversation through the dialect, send it, append the model's turn, run its tool
 * calls in order and append the results before the next request. Streaming runs detached in
 * streamLoop(), which reports through the sink. It shares a StreamControl with the cancel handler,
 * so a cancel can reach whichever request is open.
 */
#include "services/agent/AgentRunner.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "services/http/SseReader.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QPointer>
#include <QTimer>

namespace {
// Unwinds streamLoop() after a cancel without being reported as an error.
class Cancelled : public std::exception {};

QString turnCapText() {
    return L("智能体在 10 轮后仍未给出回答，已停止", "Agent stopped after 10 model turns without an answer");
}
} // namespace

// Shared by the stream's cancel handler and the loop. `call` is null while no request is open, for
// instance while a tool runs; then the flag alone carries the cancel.
struct AgentRunner::StreamControl {
    QPointer<HttpCall> call;
    bool cancelled = false;
};

AgentRunner::AgentRunner(std::shared_ptr<AgentDialect> dialect, AgentToolSet tools, QString apiSpec)
    : m_dialect(std::move(dialect)), m_tools(std::move(tools)), m_apiSpec(std::move(apiSpec)) {}

void AgentRunner::logRun(const AgentInput &input) const {
    qDebug().noquote() << "[Agent] run: api" << m_apiSpec << "model" << m_dialect->model()
                       << "temperature (provider default) history" << input.history.size() << "attachments"
                       << input.attachments.size() << "tools" << m_tools.names().join(QStringLiteral(", "));
}

QCoro::Task<AgentTurn> AgentRunner::oneShotTurn(HttpRequest request) {
    Json body;
    try {
        body = co_await Http::sendJson(std::move(request));
    } catch (const HttpError &e) {
        qWarning().noquote() << QStringLiteral("[Agent] API request failed: ") + redactSecrets(e.message());
        throw AIError(e.message());
    }
    co_return m_dialect->parseTurn(body);
}

QCoro::Task<QString> AgentRunner::run(AgentInput input) {
    // Keeps the runner alive across the awaits, even if the caller lets go of it.
    auto self = shared_from_this();
    logRun(input);
    Json conversation = m_dialect->startConversation(input);
    const QList<AgentDeclaration> declarations = m_tools.declarations(*m_dialect);
    QString text;
    // An answer in the tenth reply still counts. If that reply calls tools, they are run, but no
    // request follows and the run fails.
    for (int turn = 0; turn < kMaxTurns; ++turn) {
        const AgentTurn reply = co_await oneShotTurn(m_dialect->request(conversation, declarations, false));
        // Text that comes along with tool calls is kept too, and the pieces are joined without a
        // separator.
        text += reply.text;
        if (reply.calls.isEmpty()) {
            qDebug().noquote() << "[Agent] reply length" << text.size();
            co_return text;
        }
        // The model's turn has to enter the conversation before the results that answer its calls.
        m_dialect->appendTurn(conversation, reply);
        QList<Json> results;
        for (const AgentToolCall &call : reply.calls) results.append(co_await m_tools.run(call));
        m_dialect->appendResults(conversation, reply.calls, results);
    }
    throw AIError(turnCapText());
}

QCoro::Task<AgentTurn> AgentRunner::streamedTurn(HttpRequest request, std::shared_ptr<AIStreamSink> sink,
                                                 std::shared_ptr<StreamControl> control) {
    // Catches a cancel that came while no call was open, before a new request is sent.
    if (control->cancelled) throw Cancelled();
    std::shared_ptr<AgentDialect::StreamParser> parser = m_dialect->streamParser();
    auto reader = std::make_shared<SseReader>(HttpSettings::maxLineBytes());
    // Holds the first error found in the data. It is shared because the data handler and the
    // delayed abort use it as well as this coroutine.
    auto failure = std::make_shared<std::optional<QString>>();
    HttpCallPtr call(new HttpCall(std::move(request)));
    QPointer<HttpCall> guard(call.get());
    const SseReader::Handler onLine = [parser, failure, sink](QByteArrayView, QByteArrayView data) {
        QString text;
        try {
            parser->onData(data, text);
        } catch (const std::exception &e) {
            *failure = redactSecrets(QString::fromUtf8(e.what()));
            return false;
        }
        sink->item(AIStreamChatResponse{text, false});
        return true;
    };
    // Once a failure is recorded, further bytes are ignored while the call waits to be ended.
    call->setDataHandler([reader, failure, guard, onLine](QByteArrayView bytes) {
        if (*failure) return;
        if (reader->feed(bytes, onLine) == SseReader::Status::LineTooLong)
            *failure = HttpText::lineTooLong(reader->maxLineBytes());
        // Ended on a later pass, outside the network code.
        if (*failure)
            QTimer::singleShot(0, guard, [guard, failure] {
                if (guard) guard->fail(**failure);
            });
    });
    control->call = call.get();
    call->start();
    // A call that has already finished would not emit the signal again, and awaiting it would
    // hang.
    if (!call->isFinished()) co_await qCoro(call.get(), &HttpCall::finished);
    control->call = nullptr;
    // The order of these checks matters: a cancel and a parse failure both end the call through
    // fail(), so its own error is looked at last, or it would hide the real cause.
    if (control->cancelled) throw Cancelled();
    if (*failure) throw AIError(**failure);
    if (const auto error = call->error()) {
        qWarning().noquote() << QStringLiteral("[Agent] API request failed: ") + *error;
        throw AIError(*error);
    }
    // The reader may still hand over remaining data here, which can fail to parse, hence the
    // second check of `failure`.
    reader->finish(onLine);
    if (*failure) throw AIError(**failure);
    co_return parser->finish();
}

QCoro::Task<> AgentRunner::streamLoop(AgentInput input, std::shared_ptr<AIStreamSink> sink,
                                      std::shared_ptr<StreamControl> control) {
    auto self = shared_from_this();
    try {
        logRun(input);
        Json conversation = m_dialect->startConversation(input);
        const QList<AgentDeclaration> declarations = m_tools.declarations(*m_dialect);
        for (int turn = 0; turn < kMaxTurns; ++turn) {
            const AgentTurn reply = co_await streamedTurn(m_dialect->request(conversation, declarations, true), sink,
                                                          control);
            if (reply.calls.isEmpty()) {
                sink->item(AIStreamChatResponse{QString(), true});
                sink->finish();
                co_return;
            }
            m_dialect->appendTurn(conversation, reply);
            QList<Json> results;
            for (const AgentToolCall &call : reply.calls) {
                results.append(co_await m_tools.run(call));
                // A running tool is not interrupted by a cancel; the loop stops once it has
                // returned, before the next tool or request.
                if (control->cancelled) co_return;
            }
            m_dialect->appendResults(conversation, reply.calls, results);
            sink->item(AIStreamChatResponse{QString(), false});
        }
        throw AIError(turnCapText());
    } catch (const Cancelled &) {
        co_return;
    } catch (const std::exception &e) {
        sink->fail(redactSecrets(QString::fromUtf8(e.what())));
    }
}

AIStream AgentRunner::runStreamed(AgentInput input) {
    std::shared_ptr<AIStreamSink> sink;
    AIStream stream = AIStream::create(sink);
    auto control = std::make_shared<StreamControl>();
    sink->setOnCancel([control] {
        // The flag is set before the call is failed, so that streamedTurn() sees a cancel when it
        // resumes and not a request error.
        control->cancelled = true;
        if (control->call) control->call->fail(QStringLiteral("cancelled"));
    });
    fireAndForget(streamLoop(std::move(input), sink, control));
    return stream;
}
