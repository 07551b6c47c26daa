/*
 * Moves API keys between JSON records and the secure store, so that a record can rest with blank
 * key fields and be filled again on reading. A chat record on its way to storage goes through
 * blankedForStore, which picks an entry, writes keys there if needed and then blanks the copy. The
 * two fill functions pick the entry by the same rule, and that shared choice is what lets a stored
 * key be found again. No state is kept here between calls; it lives in the records passed in and
 * in KeyVault.
 */
#include "services/storage/ApiKeySplit.h"

#include "services/storage/KeyVault.h"
#include "utils/api/ApiConfigRecord.h"

#include <QDebug>

namespace {

// An absent key, a value that is not text and a record that is no object all give an empty string,
// so callers only test for empty.
std::string textOf(const Json &record, const char *key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The entry that holds the keys of a chat record's `api` copy.
QString entryNameFor(const Json &record, const QString &chatId) {
    // Callers must have checked that `api` exists, because operator[] on a const Json cannot
    // insert a missing key.
    const Json &api = record["api"];
    const std::string id = textOf(api, "id");
    // An id of "c1" gives "api_config/c1"; a copy without an id in chat "42" gives "chat_api/42".
    if (!id.empty()) return ApiKeySplit::configEntryName(toQString(id));
    return ApiKeySplit::chatEntryName(chatId);
}

// Copies the key fields of a stored entry (JSON text) into the record's `api` copy.
void fillFromEntry(Json &record, const std::optional<QString> &text) {
    if (!text) return;
    const auto entry = parseJson(*text);
    if (!entry || !entry->is_object()) return;
    // Text fields of the entry overwrite those of the copy; the copy's other fields stay as they
    // are.
    for (const auto &item : entry->items())
        if (item.value().is_string()) record["api"][item.key()] = item.value();
}

} // namespace

QString ApiKeySplit::configEntryName(const QString &configId) { return QStringLiteral("api_config/") + configId; }

QString ApiKeySplit::chatEntryName(const QString &chatId) { return QStringLiteral("chat_api/") + chatId; }

Json ApiKeySplit::keysOf(const Json &config) {
    Json out = Json::object();
    for (const QString &k : ApiConfigRecord::secretKeys()) {
        const std::string v = textOf(config, k.toStdString().c_str());
        if (!v.empty()) out[k.toStdString()] = v;
    }
    return out;
}

Json ApiKeySplit::blankKeys(Json config) {
    if (!config.is_object()) return config;
    for (const QString &k : ApiConfigRecord::secretKeys()) {
        const std::string key = k.toStdString();
        // Only text fields already present are blanked, so no key field is added to the record.
        if (config.contains(key) && config[key].is_string()) config[key] = "";
    }
    return config;
}

QCoro::Task<Json> ApiKeySplit::readConfigEntry(QString configId) {
    const auto text = co_await KeyVault::instance().read(configEntryName(configId));
    Json entry = Json::object();
    if (text && !text->isEmpty()) {
        auto parsed = parseJson(*text);
        if (parsed && parsed->is_object()) entry = std::move(*parsed);
        else qWarning().noquote() << "StorageService - the key entry of configuration" << configId << "is unreadable";
    }
    co_return entry;
}

bool ApiKeySplit::copyHoldsKeys(const Json &api) {
    if (!api.is_object()) return false;
    for (const QString &k : ApiConfigRecord::secretKeys())
        if (!textOf(api, k.toStdString().c_str()).empty()) return true;
    return false;
}

Json ApiKeySplit::blankChatApi(Json record) {
    if (!record.is_object() || !record.contains("api") || !record["api"].is_object()) return record;
    for (const QString &k : ApiConfigRecord::secretKeys()) {
        const std::string key = k.toStdString();
        if (record["api"].contains(key) && record["api"][key].is_string()) record["api"][key] = "";
    }
    return record;
}

QCoro::Task<Json> ApiKeySplit::blankedForStore(const Json &record) {
    if (!record.is_object() || !record.contains("api") || !copyHoldsKeys(record["api"])) co_return Json(record);
    const QString chatId = toQString(textOf(record, "id"));
    const QString name = entryNameFor(record, chatId);
    const bool ownEntry = name.startsWith(QStringLiteral("chat_api/"));
    const auto existing = co_await KeyVault::instance().read(name);
    bool empty = !existing || existing->isEmpty();
    if (!empty) {
        const auto parsed = parseJson(*existing);
        // Unparsable text, a value that is no object and {} also count as empty, so incoming keys
        // may replace them.
        empty = !parsed || !parsed->is_object() || parsed->empty();
    }
    // A chat's own entry follows its copy; a configuration's entry is only seeded.
    if (empty || ownEntry) co_await KeyVault::instance().write(name, dumpJson(keysOf(record["api"])));
    // Reached only once any needed write has finished: if that write throws, the caller gets no
    // blanked record to store in place of the keys.
    co_return blankChatApi(record);
}

// The record is changed through a reference after a co_await, so it must stay alive until the task
// has finished.
QCoro::Task<> ApiKeySplit::fillChatApi(Json &record, const QString &chatId) {
    if (!record.is_object() || !record.contains("api") || !record["api"].is_object()) co_return;
    const QString name = entryNameFor(record, chatId);
    std::optional<QString> text;
    try {
        text = co_await KeyVault::instance().read(name);
    } catch (const std::exception &) {
        qWarning().noquote() << "StorageService - the key entry of chat" << chatId
                             << "cannot be read; the record is handed out without keys";
        co_return;
    }
    fillFromEntry(record, text);
}

QCoro::Task<> ApiKeySplit::fillChatApiStrict(Json &record, const QString &chatId) {
    if (!record.is_object() || !record.contains("api") || !record["api"].is_object()) co_return;
    const std::optional<QString> text = co_await KeyVault::instance().read(entryNameFor(record, chatId));
    fillFromEntry(record, text);
}
