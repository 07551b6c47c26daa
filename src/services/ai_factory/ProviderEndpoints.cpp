/*
 * Resolves a provider's host by looking first in a process-wide table of replacements and then in
 * the deployment settings, and builds full addresses by appending a path to that host.
 */
#include "services/ai_factory/ProviderEndpoints.h"

#include "core/Deployment.h"

#include <QHash>

namespace ProviderEndpoints {

namespace {
QHash<QString, QString> &overrides() {
    static QHash<QString, QString> map;
    return map;
}
} // namespace

QString host(const char *key) {
    const auto it = overrides().constFind(QString::fromLatin1(key));
    if (it != overrides().constEnd()) return *it;
    return Deployment::value(key);
}

QString address(const char *key, const char *path) {
    // An empty host gives an empty address, so callers never receive a bare path.
    const QString h = host(key);
    return h.isEmpty() ? QString() : h + QString::fromUtf8(path);
}

void overrideHost(const char *key, const QString &host) {
    if (host.isEmpty()) overrides().remove(QString::fromLatin1(key));
    else overrides().insert(QString::fromLatin1(key), host);
}

void clearOverrides() { overrides().clear(); }

} // namespace ProviderEndpoints
