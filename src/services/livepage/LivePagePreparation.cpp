/*
 * Builds the environment object for a page and writes it, with the page's data and the SDK, into
 * the page's HTML. buildEnvironment merges the sources in rising priority and converts number-like
 * texts; injectHtml then asks scriptBlock for the script elements, whose JSON comes from
 * scriptJson. The two halves share no state, so HTML can be injected again with an environment
 * built earlier.
 */
#include "services/livepage/LivePagePreparation.h"

#include "core/Redact.h"
#include "services/livepage/LivePageSdk.h"
#include "services/storage/StorageService.h"

#include <QDebug>
#include <QRegularExpression>
#include <exception>

namespace LivePagePreparation {

namespace {

// The history a page of a chat sees.
constexpr int kHistoryMessages = 10;

// Anything but an object counts as absent, so callers can walk the result's items without a test.
Json chatEnvironmentOf(const EnvironmentInput &input) {
    if (input.chatEnvironment && input.chatEnvironment->is_object()) return *input.chatEnvironment;
    return Json::object();
}

QCoro::Task<Json> historyOf(StorageService &storage, QString chatId) {
    const std::vector<Json> messages = co_await storage.chats().getChatMessagesPaginated(chatId, kHistoryMessages);
    Json history = Json::array();
    for (const Json &message : messages) {
        // A row that is not an object is dropped, while a missing or non-text role becomes "user"
        // and such a content becomes "". Each item thus has two text fields, and other columns of
        // the message stay out of the page.
        if (!message.is_object()) continue;
        Json item = Json::object();
        const auto role = message.find("role");
        item["role"] = role != message.end() && role->is_string() ? *role : Json("user");
        const auto content = message.find("content");
        item["content"] = content != message.end() && content->is_string() ? *content : Json("");
        history.push_back(std::move(item));
    }
    co_return history;
}

} // namespace

// Each channel is padded to two digits, without which a small value would shorten the text: red
// 255, green 10, blue 60 gives "#FF0A3C".
QString primaryColorText(QRgb seed) {
    return QStringLiteral("#%1%2%3")
        .arg(qRed(seed), 2, 16, QLatin1Char('0'))
        .arg(qGreen(seed), 2, 16, QLatin1Char('0'))
        .arg(qBlue(seed), 2, 16, QLatin1Char('0'))
        .toUpper();
}

std::optional<Json> numberFromText(const QString &text) {
    static const QRegularExpression number(
        QRegularExpression::anchoredPattern(QStringLiteral("([+-]?)([0-9]+)(\\.[0-9]+)?")));
    const auto match = number.match(text);
    if (!match.hasMatch()) return std::nullopt;
    // Only a text without a fraction is tried as an integer. "42" gives 42; "9223372036854775808"
    // is one past the 64-bit limit, so toLongLong fails and the text falls through to the real
    // below.
    if (match.capturedLength(3) == 0) {
        bool ok = false;
        const qint64 whole = text.toLongLong(&ok, 10);
        if (ok) return Json(whole);
    }
    bool ok = false;
    const double real = text.toDouble(&ok);
    // Fails when the digits exceed the range of a double; the value then stays a text.
    if (!ok) return std::nullopt;
    return Json(real);
}

// Looks at top-level values only: {"age": "12", "role": {"id": "12"}} becomes {"age": 12, "role":
// {"id": "12"}}.
Json convertNumbers(const Json &environment) {
    if (!environment.is_object()) return environment;
    Json out = Json::object();
    for (const auto &item : environment.items()) {
        if (item.value().is_string()) {
            if (auto n = numberFromText(toQString(item.value().get<std::string>()))) {
                out[item.key()] = std::move(*n);
                continue;
            }
        }
        out[item.key()] = item.value();
    }
    return out;
}

QCoro::Task<Json> buildEnvironment(StorageService &storage, EnvironmentInput input) {
    Json environment;
    try {
        environment = storage.livePages().getLivePageEnvVariables();
        if (!environment.is_object()) environment = Json::object();
        const Json chat = chatEnvironmentOf(input);
        // A chat value replaces a stored variable of the same name, and primaryColor, set next,
        // replaces both.
        for (const auto &item : chat.items()) environment[item.key()] = item.value();
        if (input.seedColor) environment["primaryColor"] = fromQString(primaryColorText(*input.seedColor));
        environment = convertNumbers(environment);
    } catch (const std::exception &e) {
        qWarning().noquote() << "[LivePage] environment error: " + redactSecrets(QString::fromUtf8(e.what()));
        co_return chatEnvironmentOf(input);
    }
    if (input.chatId && !input.chatId->isEmpty() && *input.chatId != QLatin1String("0")) {
        try {
            // Runs after the conversion and in its own try, so a failed read still leaves the
            // finished variables to return.
            environment["history"] = co_await historyOf(storage, *input.chatId);
        } catch (const std::exception &e) {
            qWarning().noquote() << "[LivePage] history error: " + redactSecrets(QString::fromUtf8(e.what()));
        }
    }
    co_return environment;
}

QString scriptJson(const Json &value) {
    const std::string dumped = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    QString out;
    out.reserve(static_cast<qsizetype>(dumped.size() + dumped.size() / 16));
    const QString text = QString::fromStdString(dumped);
    // These characters occur only inside JSON strings, where a \u escape means the same.
    for (const QChar c : text) {
        // Works on UTF-16 units; a character outside the basic plane passes as its two surrogates,
        // neither of which matches a case.
        switch (c.unicode()) {
        case '<': out += QLatin1String("\\u003c"); break;
        case '>': out += QLatin1String("\\u003e"); break;
        case '&': out += QLatin1String("\\u0026"); break;
        case 0x2028: out += QLatin1String("\\u2028"); break;
        case 0x2029: out += QLatin1String("\\u2029"); break;
        default: out += c;
        }
    }
    return out;
}

QString scriptBlock(const Json &data, const Json &environment) {
    QString block;
    // Data and environment come before the SDK, which reuses an existing window.kovra and so keeps
    // the env set here.
    block += QStringLiteral("<script>window.kovraLivePageData = ") + scriptJson(data) + QStringLiteral(";</script>");
    if (!environment.is_object() || environment.empty())
        block += QStringLiteral("<script>window.kovra = window.kovra || {}; window.kovra.env = {};</script>");
    else
        block += QStringLiteral("<script>window.kovra = window.kovra || {}; window.kovra.env = ") +
                 scriptJson(environment) + QStringLiteral(";</script>");
    block += sdkText();
    return block;
}

QString injectHtml(const QString &html, const Json &data, const Json &environment) {
    const QString block = scriptBlock(data, environment);
    const qsizetype head = html.indexOf(QLatin1String("</head>"));
    if (head >= 0) return QString(html).insert(head, block);
    const QLatin1String bodyTag("<body>");
    const qsizetype body = html.indexOf(bodyTag);
    if (body >= 0) return QString(html).insert(body + bodyTag.size(), block);
    return block + html;
}

const QString &sdkText() { return LivePageSdk::text(); }

} // namespace LivePagePreparation
