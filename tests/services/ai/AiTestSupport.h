/*
 * Turns coroutine results into plain values that a test can compare. Streams and one-shot tasks
 * are each wrapped in a coroutine that TestKit::runTask drives under a time limit, and an
 * exception ends up as text in the result instead of leaving the helper. Builders supply messages
 * and requests, recorded bodies become JSON with sorted keys, and a scoped object diverts the
 * process-wide Qt log.
 */
#pragma once
// Helpers shared by the AI service tests: draining streams, running one-shot calls, capturing
// log lines and parsing recorded request bodies.

#include "AnyOrderJson.h"
#include "TestKit.h"
#include "core/Json.h"
#include "services/ai/AIService.h"
#include "services/ai/AIStream.h"

#include <QLoggingCategory>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace AiTest {

struct Collected {
    QList<AIStreamChatResponse> items;
    std::optional<QString> error;
    // Also true after an error, with the items received before it kept; false means the stream
    // didn't end within the time limit.
    bool finished = false;

    QString joined() const {
        QString text;
        for (const auto &item : items) text += item.content;
        return text;
    }
};

inline Collected collect(AIStream stream, int timeoutMs = 10000) {
    Collected out;
    auto drain = [](AIStream s, Collected *c) -> QCoro::Task<> {
        try {
            while (auto item = co_await s.next()) c->items.append(*item);
        } catch (const std::exception &e) {
            c->error = QString::fromUtf8(e.what());
        }
        c->finished = true;
    };
    TestKit::runTask(drain(std::move(stream), &out), timeoutMs);
    return out;
}

template <class T>
struct Outcome {
    std::optional<T> value;
    std::optional<QString> error;
};

template <class T>
Outcome<T> await(QCoro::Task<T> task, int timeoutMs = 10000) {
    Outcome<T> out;
    bool finished = false;
    auto run = [](QCoro::Task<T> t, Outcome<T> *o, bool *done) -> QCoro::Task<> {
        try {
            o->value = co_await std::move(t);
        } catch (const std::exception &e) {
            o->error = QString::fromUtf8(e.what());
        }
        *done = true;
    };
    TestKit::runTask(run(std::move(task), &out, &finished), timeoutMs);
    // A task that ran out of time is reported as an error too, so a missing value always comes
    // with a reason.
    if (!finished && !out.error) out.error = QStringLiteral("<did not finish>");
    return out;
}

// A recorded body as plain (unordered) JSON, so that comparisons ignore key order.
inline nlohmann::json body(const QByteArray &bytes) {
    // With exceptions off, malformed bytes give a discarded value; js() throws instead.
    return nlohmann::json::parse(bytes.toStdString(), nullptr, false);
}
inline nlohmann::json js(const char *text) { return nlohmann::json::parse(text); }
// Compact text of a value, for QCOMPARE.
inline QString d(const nlohmann::json &value) { return QString::fromStdString(value.dump()); }

// Captures every log line written while it lives (dumps switched on too).
class LogCapture {
public:
    // The line list is shared by all captures, so it is emptied before the handler is installed.
    LogCapture() {
        lines().clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
        QLoggingCategory::setFilterRules(QStringLiteral("kovra.ai.dump.debug=true"));
    }
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    // Static because Qt's message handler is a plain function without an instance. The lines stay
    // readable after the capture ends, until the next one begins.
    static QStringList &lines() {
        static QStringList captured;
        return captured;
    }
    bool anyContains(const QString &needle) const {
        for (const QString &line : lines())
            if (line.contains(needle)) return true;
        return false;
    }

private:
    // Lines are only stored, not passed on to the previous handler.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message) { lines().append(message); }
    QtMessageHandler m_previous = nullptr;
};

inline AIMessage msg(AIMessageRole role, const QString &text, std::optional<QStringList> images = std::nullopt) {
    AIMessage m;
    m.role = role;
    m.content = text;
    m.imageUrls = std::move(images);
    return m;
}

inline AIChatRequest request(QList<AIMessage> messages, const QString &model = QStringLiteral("m"),
                             std::optional<double> temperature = std::nullopt) {
    AIChatRequest r;
    r.model = model;
    r.messages = std::move(messages);
    r.temperature = temperature;
    return r;
}

} // namespace AiTest
