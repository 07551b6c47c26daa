// LivePages through the database service, and their preferences.
#include "services/storage/LivePageStore.h"
#include "core/OutsideJson.h"

#include "core/NumberText.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/storage/ApiConfigStore.h"
#include "services/storage/StorageDatabase.h"

#include <QDebug>

namespace {

// Gives the pages' callers access to LivePage records in the database and to two preferences.
// Record calls wait for the database to be initialised and then hand over to its LivePage service,
// so the checks and queries happen there. The preferences are read and written directly: one names
// the API configuration to use, which is looked up in the configuration store with the active one
// as fallback, the other holds the environment variables as one JSON text. Variables are turned
// into text when read, not when saved.
const QString kLivePageApiId = QStringLiteral("livepage_api_config_id");
const QString kLivePageEnv = QStringLiteral("livepage_env_variables");

// A LivePage variable value as text (numbers as the stored records write them).
std::string variableText(const Json &value) {
    // Texts come back bare; dumping them would add quotes and escapes.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<qint64>());
    if (value.is_number_float()) return numberText(value.get<double>()).toStdString();
    // Booleans, null, lists and maps become compact JSON: true gives "true" and [1, 2] gives
    // "[1,2]". The replace handler substitutes malformed UTF-8, where the default handler would
    // throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

LivePageStore::LivePageStore(Preferences &preferences, StorageDatabase &database, ApiConfigStore &apiConfigs)
    : m_prefs(preferences), m_database(database), m_apiConfigs(apiConfigs) {}

QCoro::Task<std::vector<Json>> LivePageStore::getLivePages() {
    // Initialisation has to finish before service() is used; the record methods below keep the
    // same order.
    co_await m_database.ensureInitialized();
    co_return co_await m_database.service().mcpLivePages().getLivePages();
}

QCoro::Task<std::optional<Json>> LivePageStore::getLivePageById(QString id) {
    co_await m_database.ensureInitialized();
    co_return co_await m_database.service().mcpLivePages().getLivePageById(id);
}

QCoro::Task<std::optional<Json>> LivePageStore::getLivePageBySlug(QString slug) {
    co_await m_database.ensureInitialized();
    co_return co_await m_database.service().mcpLivePages().getLivePageBySlug(slug);
}

QCoro::Task<bool> LivePageStore::livePageSlugExists(QString slug, std::optional<QString> excludeId) {
    co_await m_database.ensureInitialized();
    co_return co_await m_database.service().mcpLivePages().livePageSlugExists(slug, excludeId);
}

QCoro::Task<> LivePageStore::saveLivePage(Json page) {
    co_await m_database.ensureInitialized();
    co_await m_database.service().mcpLivePages().saveLivePage(std::move(page));
}

QCoro::Task<> LivePageStore::deleteLivePage(QString id) {
    co_await m_database.ensureInitialized();
    co_await m_database.service().mcpLivePages().deleteLivePage(id);
}

std::optional<QString> LivePageStore::getLivePageApiConfigId() {
    const auto read = m_prefs.readString(kLivePageApiId);
    return read.value;
}

QCoro::Task<> LivePageStore::setLivePageApiConfigId(QString id) {
    m_prefs.setString(kLivePageApiId, id);
    co_return;
}

QCoro::Task<Json> LivePageStore::getLivePageApiConfig() {
    if (const auto id = getLivePageApiConfigId()) {
        const Json configs = co_await m_apiConfigs.getApiConfigs();
        for (const Json &config : configs) {
            // The object check comes first because value() throws on anything else. A
            // configuration without an id yields null here, which does not equal a text, and a
            // numeric id 5 does not match the text "5" either.
            if (!config.is_object() || config.value("id", Json()) != Json(id->toStdString())) continue;
            if (!config.empty()) co_return config;
            break;
        }
    }
    // Reached when no configuration was chosen and also when the chosen id is no longer in the
    // list, so a deleted configuration does not leave the pages without one.
    co_return co_await m_apiConfigs.getActiveApiConfig();
}

Json LivePageStore::getLivePageEnvVariables() {
    Json out = Json::object();
    const auto read = m_prefs.readString(kLivePageEnv);
    // An absent or empty preference is the normal "no variables" case and passes without a
    // warning; only a value of another type is logged.
    if (!read.value || read.value->isEmpty()) {
        if (read.wrongType) qWarning().noquote() << "Error parsing LivePage environment variables: not a text";
        return out;
    }
    // A value the model or a restored backup stored: read within the bounds of outside JSON.
    QString error;
    const std::optional<Json> decoded = parseOutsideJson(*read.value, OutsideJson::kMaxTextBytes, &error);
    if (!decoded) {
        // The parser's message quotes the text it read (which may hold keys); it is not logged.
        qWarning().noquote() << "Error parsing LivePage environment variables: " +
                                    (OutsideJson::isLimitError(error) ? error : QStringLiteral("invalid JSON"));
        return out;
    }
    const Json &parsed = *decoded;
    if (!parsed.is_object()) {
        qWarning().noquote() << "Error parsing LivePage environment variables: not an object";
        return out;
    }
    // Names are kept and values become texts: {"N": 3, "ON": true} is returned as {"N": "3", "ON":
    // "true"}.
    for (const auto &item : parsed.items()) out[item.key()] = variableText(item.value());
    return out;
}

QCoro::Task<> LivePageStore::saveLivePageEnvVariables(Json variables) {
    // Stored with the value types as given; a number saved here comes back as text from
    // getLivePageEnvVariables.
    m_prefs.setString(kLivePageEnv, dumpJson(variables));
    co_return;
}
