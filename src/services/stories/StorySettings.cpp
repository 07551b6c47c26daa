// The story settings page without a window.
#include "services/stories/StorySettings.h"

#include "platform/Preferences.h"
#include "platform/UrlLauncher.h"
#include "services/storage/StorageService.h"
#include "services/stories/StorySaveQueue.h"

#include <QUrl>
#include <algorithm>
#include <climits>
#include <stdexcept>

using D = StoryDocument;

namespace StorySettings {

namespace {

// An empty function means no replacement is set, and roleLibrary() then reads from storage. The
// static sits inside the function, so it is built on first use.
std::function<QCoro::Task<Json>()> &roleReader() {
    static std::function<QCoro::Task<Json>()> value;
    return value;
}

std::optional<Json> documentOf(const Json &entry) { return D::contentOf(entry); }

} // namespace

QString metaText(const Json &meta, const char *key) { return D::textAt(meta, key); }

// Content that does not parse ends in the catch and looks the same as a missing prompt, so a
// damaged story can still be shown. savedEntry() has no such catch, so the same content makes
// saving throw.
QString promptOf(const Json &entry) {
    try {
        const std::optional<Json> doc = documentOf(entry);
        return doc ? D::textAt(*doc, "system_prompt") : QString();
    } catch (const std::exception &) {
        return {};
    }
}

Json castOf(const Json &entry) {
    try {
        const std::optional<Json> doc = documentOf(entry);
        // The array goes back as a copy, because the iterator points into the local document,
        // which ends with this call.
        if (doc)
            if (const auto roles = doc->find("roles"); roles != doc->end() && roles->is_array()) return *roles;
    } catch (const std::exception &) {
    }
    return Json::array();
}

// Values go straight into `config` as they are read, so a later error does not undo an earlier
// assignment. With selectedApiId "a" and contextCount "x" the selection is first "a", then the
// throw replaces it by `defaultId`, or leaves "a" when there is no default. The count keeps the
// caller's value.
void readConfig(const Json &entry, const std::optional<QString> &defaultId, Config &config) {
    try {
        const std::optional<Json> doc = documentOf(entry);
        bool chosen = false;
        if (doc && doc->contains("selectedApiId")) {
            const Json &value = doc->at("selectedApiId");
            // A stored null leaves `chosen` false, so it ends up with the default just as a
            // missing key does.
            if (value.is_null()) config.selectedApiId.reset();
            else if (value.is_string()) config.selectedApiId = toQString(value.get<std::string>());
            else throw std::runtime_error("selectedApiId is not a text");
            chosen = config.selectedApiId.has_value();
        }
        if (doc && doc->contains("contextCount")) {
            const Json &value = doc->at("contextCount");
            // The clamp keeps the narrowing to int from wrapping: 3000000000 becomes 2147483647.
            // kMinContextCount and kMaxContextCount are not applied here.
            if (value.is_null()) config.contextCount = kDefaultContextCount;
            else if (value.is_number_integer())
                config.contextCount = int(std::clamp<qint64>(value.get<qint64>(), INT_MIN, INT_MAX));
            else throw std::runtime_error("contextCount is not an integer");
        }
        // Without a default this clears the selection, while the catch below keeps what is there.
        if (!chosen) config.selectedApiId = defaultId;
    } catch (const std::exception &) {
        if (defaultId) config.selectedApiId = defaultId;
    }
}

// Works on copies, so a throw leaves the caller's entry untouched. An exception from documentOf()
// is let through: going on with an empty document would overwrite content that could not be read.
Json savedEntry(const Json &entry, const Fields &fields, const Json &cast, const Config &config) {
    Json copy = entry.is_object() ? entry : Json::object();
    copy["title"] = fromQString(fields.name);
    copy["author"] = fromQString(fields.author);
    copy["description"] = fromQString(fields.detail);
    Json doc = documentOf(entry).value_or(Json::object());
    // Only a missing or null `meta` is replaced. An existing object keeps its other keys, and any
    // other kind of value throws below.
    if (!doc.contains("meta") || doc.at("meta").is_null()) doc["meta"] = Json::object();
    Json &meta = doc["meta"];
    if (!meta.is_object()) throw std::runtime_error("meta is not an object");
    meta["name"] = fromQString(fields.name);
    meta["author"] = fromQString(fields.author);
    meta["detail"] = fromQString(fields.detail);
    meta["link"] = fromQString(fields.link);
    doc["system_prompt"] = fromQString(fields.prompt);
    // No selection is stored as an explicit null, which readConfig() reads back as "take the
    // default".
    doc["selectedApiId"] = config.selectedApiId ? Json(fromQString(*config.selectedApiId)) : Json();
    doc["contextCount"] = config.contextCount;
    doc["roles"] = cast.is_array() ? cast : Json::array();
    // The document is stored as JSON text inside the entry, not as a nested object.
    copy["content"] = dumpJson(doc).toStdString();
    return copy;
}

// The parameters are taken by value so they live in the coroutine across the wait. The queue gets
// its own copy, since `copy` is moved from afterwards.
QCoro::Task<> save(StoryEntry entry, Json copy) {
    // A write of the reader still in flight for this story goes first; this one follows.
    co_await StorySaveQueue::save(std::make_shared<Json>(copy));
    // Reached only when the write did not throw.
    if (entry) *entry = std::move(copy);
}

// A text without a scheme, such as "example.com", is refused, because its scheme is empty and
// matches none of the three.
bool openLink(const QString &text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    const bool web = (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
    // A mailto link has no host; its recipient is the path, so a bare "mailto:" is refused.
    const bool mail = scheme == QLatin1String("mailto") && !url.path().isEmpty();
    if (!web && !mail) return false;
    UrlLauncher &launcher = UrlLauncher::instance();
    if (!launcher.canOpen(url)) return false;
    return launcher.open(url);
}

QCoro::Task<Json> apiConfigs() {
    StorageService storage(Preferences::instance());
    // Awaiting here, rather than handing the inner task on, keeps the local `storage` alive until
    // the read has finished.
    co_return co_await storage.apiConfigs().getApiConfigs();
}

QCoro::Task<std::optional<QString>> defaultApiId() {
    StorageService storage(Preferences::instance());
    // A failed read gives the same answer as no default configuration, so the caller cannot tell
    // the two apart.
    try {
        const Json config = co_await storage.apiConfigs().getDefaultApiConfig();
        if (D::has(config, "id")) co_return D::textAt(config, "id");
    } catch (const std::exception &) {
    }
    co_return std::nullopt;
}

QCoro::Task<Json> roleLibrary() {
    if (roleReader()) co_return co_await roleReader()();
    StorageService storage(Preferences::instance());
    co_return co_await storage.lists().getRoleConfigs();
}

void setRoleLibraryReaderForTests(std::function<QCoro::Task<Json>()> reader) { roleReader() = std::move(reader); }

} // namespace StorySettings
