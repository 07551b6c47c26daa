/*
 * Builds and sends the synthesis request from a configuration and a role. body() lays down model
 * and input first and then the two parameter strings, build() adds the address and the headers,
 * and sendForAnyStatus() waits for the answer.
 */
#include "services/voice/SpeechRequest.h"

#include "services/voice/SpeechParams.h"
#include "services/voice/VoiceError.h"

#include <QCoro/QCoroSignal>
#include <QUrl>

namespace SpeechRequest {

namespace {
void addTyped(Json &body, const QString &query) {
    const auto typed = SpeechParams::typedParams(query);
    if (!typed) throw VoiceError(SpeechParams::unreadableText(query));
    // Replaces whole top-level values without merging: "extra.a=1" followed by "extra.b=2" from
    // the role leaves {"extra":{"b":2}}. Since model and input are set earlier, a parameter of
    // that name replaces them too.
    for (auto it = typed->begin(); it != typed->end(); ++it) body[it.key()] = *it;
}
} // namespace

QString filled(const Json &record, const char *preferred, const char *fallback) {
    const QString value = str(record, preferred);
    return value.isEmpty() ? str(record, fallback) : value;
}

QString baseUrl(const Json &apiConfig) { return filled(apiConfig, "speechApiUrl", "apiBaseUrl"); }

QString bearerKey(const Json &apiConfig) { return filled(apiConfig, "speechApiKey", "apiKey"); }

bool hasModel(const Json &apiConfig) { return !str(apiConfig, "speechModel").isEmpty(); }

Json body(const QString &input, const Json &apiConfig, const Json &roleConfig) {
    Json out = Json::object();
    out["model"] = fromQString(str(apiConfig, "speechModel"));
    out["input"] = fromQString(input);
    addTyped(out, str(apiConfig, "speechModelParams"));
    addTyped(out, str(roleConfig, "language_params"));
    return out;
}

HttpRequest build(const Json &apiConfig, const Json &body, HttpHeaderList extraHeaders) {
    HttpHeaderList headers{{"Authorization", "Bearer " + bearerKey(apiConfig).toUtf8()}};
    headers.append(extraHeaders);
    return HttpRequest::postJson(QUrl(baseUrl(apiConfig) + QStringLiteral("/audio/speech")), body, std::move(headers));
}

QCoro::Task<HttpResponse> sendForAnyStatus(HttpRequest request) {
    HttpCallPtr call(new HttpCall(std::move(request)));
    call->start();
    // A call that is already finished will not emit the signal again, so waiting for it here would
    // hang.
    if (!call->isFinished()) co_await qCoro(call.get(), &HttpCall::finished);
    // A refused status carries its body; anything else that failed is the layer's own failure.
    if (const auto error = call->error(); error && call->status() < 400) throw HttpError(*error, call->status());
    co_return call->response();
}

// Leaves the values as text, unlike addTyped(); the cache key in SpeechService is built from this
// form.
Json nested(const QString &query) {
    auto parsed = SpeechParams::parseNestedQueryString(query);
    if (!parsed) throw VoiceError(SpeechParams::unreadableText(query));
    return std::move(*parsed);
}

} // namespace SpeechRequest
