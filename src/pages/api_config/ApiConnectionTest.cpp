/*
 * Measures a chat configuration by sending the same message first for a whole reply and then as a
 * stream, and turns the outcome into report lines. Each request has its own timer and catch, so an
 * exception in the first does not stop the second. The version hint is worked out last because it
 * needs both outcomes and the trimmed URL; the report lines are then built from one section at a
 * time.
 */
#include "pages/api_config/ApiConnectionTest.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"

#include <QElapsedTimer>
#include <QRegularExpression>

namespace ApiConnectionTest {

Json requestConfig(const Json &fields) {
    Json out = Json::object();
    for (const char *key : {"apiBaseUrl", "apiKey", "chatModel", "apiSpec"})
        out[key] = fromQString(str(fields, key).trimmed());
    return out;
}

QString testMessage(qint64 epochMs) {
    return QString::number(epochMs) + QLatin1Char(' ') +
           L("请只输出这句话：“你好，连接正常。”不要输出其他任何内容。",
             "Please output only this sentence: \"Hello, the connection works.\" Do not output anything else.");
}

bool needsVersionHint(const ApiTestResult &result) {
    // An ending of "/v1" or "/api/v12" matches, "/v1beta" does not. An empty base URL has no match
    // either, so two failures on it also raise the hint.
    static const QRegularExpression version(QStringLiteral("/v[0-9]+$"));
    return !result.plain.success && !result.streamed.success && !version.match(result.baseUrl).hasMatch();
}

namespace {
// A length of zero returns "0" and avoids the division; 1234 ms over 100 characters gives "12.34".
QString perCharText(qint64 totalMs, qint64 length) {
    if (length <= 0) return QStringLiteral("0");
    return QString::number(double(totalMs) / double(length), 'f', 2);
}
} // namespace

// Both parameters are taken by value because the coroutine can still be running after the caller's
// arguments are gone; a reference could dangle across an await.
QCoro::Task<ApiTestResult> run(Json fields, ChatService::ServiceBuilder builder) {
    ApiTestResult result;
    const Json config = requestConfig(fields);
    Json messages = Json::array();
    messages.push_back(Json{{"role", "user"}, {"content", fromQString(testMessage(Clock::nowMillis()))}});

    ChatService chat(builder);
    {
        QElapsedTimer timer;
        timer.start();
        try {
            const QString reply = co_await chat.sendMessage(config, messages);
            result.plain.success = true;
            result.plain.totalMs = timer.elapsed();
            result.plain.length = reply.size();
            result.plain.perChar = perCharText(result.plain.totalMs, result.plain.length);
        } catch (const std::exception &e) {
            result.plain.error = QString::fromUtf8(e.what());
        }
    }
    {
        QElapsedTimer timer;
        timer.start();
        AIStream stream = chat.sendMessageStreamUncut(config, messages);
        QString joined;
        try {
            while (auto piece = co_await stream.next()) {
                // Taken once, at the first piece that carries text: pieces with empty content
                // leave `joined` empty, so the check stays open for the next one.
                if (joined.isEmpty() && !piece->content.isEmpty()) result.streamed.firstCharMs = timer.elapsed();
                joined += piece->content;
            }
            result.streamed.success = true;
            result.streamed.totalMs = timer.elapsed();
            result.streamed.length = joined.size();
            result.streamed.perChar = perCharText(result.streamed.totalMs, result.streamed.length);
        } catch (const std::exception &e) {
            // Text may have arrived before the failure, so the first-character time goes back to 0
            // like the other figures of a failed section.
            stream.cancel();
            result.streamed.firstCharMs = 0;
            result.streamed.error = QString::fromUtf8(e.what());
        }
    }
    result.baseUrl = str(fields, "apiBaseUrl").trimmed();
    result.versionHint = needsVersionHint(result);
    co_return result;
}

QString seconds(double ms) { return QString::number(ms / 1000.0, 'f', 4) + L("秒", "s"); }

QStringList sectionLines(const ApiTestSection &s, bool streamed) {
    QStringList lines;
    lines << L("状态:", "Status:") + QStringLiteral(": ") + (s.success ? L("成功", "Success") : L("失败", "Failed"));
    if (!s.success) {
        // The result carries the raw exception text and redaction happens only here, so other code
        // that shows the error needs the same call.
        lines << L("错误", "Error") + QStringLiteral(": ") + redactSecrets(s.error);
        return lines;
    }
    lines << L("总耗时:", "Total Time:") + QStringLiteral(": ") + seconds(double(s.totalMs));
    if (streamed)
        lines << L("首字时间", "First Character Time") + QStringLiteral(": ") + seconds(double(s.firstCharMs));
    lines << L("内容长度:", "Content Length:") + QStringLiteral(": ") + QString::number(s.length) + L("字符", " chars");
    // perChar holds milliseconds already rounded to two decimals: "12.34" becomes 0.01234 and
    // prints as "0.0123s".
    lines << L("单字耗时:", "Time per Character:") + QStringLiteral(": ") + seconds(s.perChar.toDouble());
    return lines;
}

} // namespace ApiConnectionTest
