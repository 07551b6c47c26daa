/*
 * Loads the stored API configurations and judges whether one of them is usable, either by its key
 * or, without a key, by a local address. The source is a replaceable instance whose default reads
 * the preferences, while the checks are plain functions over the JSON they are given and need no
 * source themselves.
 */
#include "services/app/ApiKeyCheck.h"

#include "platform/Preferences.h"
#include "platform/Replaceable.h"

#include <QDebug>
#include <QHostAddress>
#include <QUrl>

namespace {

class PreferencesApiConfigSource : public ApiConfigSource {
public:
    QCoro::Task<Json> getApiConfigs() override {
        const QString text = Preferences::instance().getString(QStringLiteral("api_configs"));
        if (text.isEmpty()) co_return Json::array({ApiConfigSource::defaultConfig()});
        QString error;
        auto parsed = parseJson(text.toStdString(), &error);
        // Damaged text gives an empty list, not the default configuration, so callers can tell it
        // from an absent preference.
        if (!parsed || !parsed->is_array()) {
            qWarning().noquote() << "ApiConfigSource.getApiConfigs - api_configs is not a list:" << error;
            co_return Json::array();
        }
        co_return *parsed;
    }
};

using Slot = Replaceable<ApiConfigSource, PreferencesApiConfigSource>;

} // namespace

ApiConfigSource &ApiConfigSource::instance() { return Slot::get(); }
void ApiConfigSource::replace(std::unique_ptr<ApiConfigSource> source) { Slot::replace(std::move(source)); }

Json ApiConfigSource::defaultConfig() {
    return Json{{"id", "default"}, {"name", "Default"}, {"provider", "openai"},
                {"apiKey", ""},    {"apiBaseUrl", ""},  {"isActive", "true"}};
}

namespace ApiKeyCheck {

bool isLocalHost(const QString &hostText) {
    QString host = hostText.trimmed().toLower();
    // An IPv6 host may come in URL brackets, which QHostAddress does not parse: "[::1]" becomes
    // "::1".
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
    if (host.isEmpty()) return false;
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))) return true;
    QHostAddress address;
    if (!address.setAddress(host)) return false;
    if (address.isLoopback()) return true;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = address.toIPv4Address();
        return (v4 >> 24) == 10 || (v4 >> 20) == ((172u << 4) | 1u) || (v4 >> 16) == ((192u << 8) | 168u) ||
               (v4 >> 16) == ((169u << 8) | 254u);
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        bool ok = false;
        const QHostAddress mapped(address.toIPv4Address(&ok));
        if (ok) return isLocalHost(mapped.toString());
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        return (bytes[0] & 0xFE) == 0xFC || (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80);
    }
    return false;
}

bool isKeyed(const Json &config) {
    if (!config.is_object()) return false;
    if (!str(config, "apiKey").isEmpty()) return true;
    const QUrl url(str(config, "apiBaseUrl").trimmed());
    return url.isValid() && isLocalHost(url.host());
}

bool anyKeyed(const Json &configs) {
    if (!configs.is_array()) return false;
    for (const auto &config : configs) {
        if (isKeyed(config)) return true;
    }
    return false;
}

} // namespace ApiKeyCheck
