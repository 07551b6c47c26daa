#pragma once
// The synthesis request that read-aloud and speech synthesis share: POST <base>/audio/speech
// with a bearer key and a JSON body of model, input, the configuration's `speechModelParams`
// and the role's `language_params` (typed; a later key replaces an earlier one).

#include "core/Json.h"
#include "services/http/HttpClient.h"

#include <QString>

namespace SpeechRequest {

// The value of `preferred` when present and not empty, else that of `fallback`.
QString filled(const Json &record, const char *preferred, const char *fallback);
// `speechApiUrl` when present and not empty, else `apiBaseUrl` (absent: empty).
QString baseUrl(const Json &apiConfig);
// `speechApiKey` when present and not empty, else `apiKey`.
QString bearerKey(const Json &apiConfig);
// True when the configuration names a speech model (present and not empty).
bool hasModel(const Json &apiConfig);
// The body; throws VoiceError when a parameter string cannot be read.
Json body(const QString &input, const Json &apiConfig, const Json &roleConfig);
// The request over that body (extra headers appended after Authorization).
HttpRequest build(const Json &apiConfig, const Json &body, HttpHeaderList extraHeaders = {});
// Sends the request and hands back every HTTP status with its body (a refused body as far as
// the HTTP layer keeps it); throws HttpError for what the layer itself fails at (no answer, the
// time-out, a refused redirect, a body over its limit).
QCoro::Task<HttpResponse> sendForAnyStatus(HttpRequest request);
// The nested map (text values) of a parameter string; throws VoiceError when it cannot be read.
Json nested(const QString &query);

} // namespace SpeechRequest
