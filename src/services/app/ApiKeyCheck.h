#pragma once
// Whether any API configuration can reach a model: the home page warns when none can.
// The configurations come through ApiConfigSource, the one call of the storage facade that
// the key check needs; until the facade replaces it, the default source reads the
// preference `api_configs` (compact JSON text of a list of flat string maps) and answers a
// list holding only the built-in default configuration (empty `apiKey`) when it is absent.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

class ApiConfigSource {
public:
    virtual ~ApiConfigSource() = default;
    // The list of configuration records (a JSON array of objects).
    virtual QCoro::Task<Json> getApiConfigs() = 0;

    static ApiConfigSource &instance();
    static void replace(std::unique_ptr<ApiConfigSource> source); // nullptr restores the default
    // The built-in default configuration, as the list holds it when nothing is stored.
    static Json defaultConfig();
};

namespace ApiKeyCheck {
// A host on this machine or on a private network (the keyless local-server rule):
// localhost, 127/8, ::1, 10/8, 172.16/12, 192.168/16, 169.254/16, fc00::/7, fe80::/10.
bool isLocalHost(const QString &host);
// Keyed: a non-empty `apiKey`, or an `apiBaseUrl` whose host is local.
bool isKeyed(const Json &config);
bool anyKeyed(const Json &configs);
} // namespace ApiKeyCheck
