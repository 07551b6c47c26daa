#pragma once
// The public addresses of the providers: scheme and host from the deployment settings, the
// path fixed here. Tests point a host at a local server.

#include <QString>

namespace ProviderEndpoints {
// The host ("https://api.example.com") for a deployment key such as "openai_host"; empty
// when the deployment names none.
QString host(const char *key);
// host + path, or empty when there is no host.
QString address(const char *key, const char *path);
// Replaces the host of a key for this process (an empty text removes the replacement).
void overrideHost(const char *key, const QString &host);
void clearOverrides();
} // namespace ProviderEndpoints
