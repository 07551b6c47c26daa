// Record lists in preferences; API keys split into secure-store entries.
#include "services/storage/KeyVault.h"
#include "services/storage/RecycleBinService.h"
#include "services/storage/StorageService.h"

#include "core/NumberText.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "utils/api/ApiConfigRecord.h"
#include "utils/api/ApiProvider.h"

#include <QDebug>
#include <QTimer>
#include <coroutine>
#include <deque>
#include <stdexcept>

namespace {

// Holds the configuration list with its keys blanked; the keys lie in KeyVault, one entry per
// configuration id.
const QString kApiConfigs = QStringLiteral("api_configs");

// One saveApiConfigs at a time, in call order.
struct Gate {
    // Stays true when the gate passes from one save straight to the next; it turns false only when
    // nobody waits.
    bool busy = false;
    std::deque<std::coroutine_handle<>> waiters;
};
// One gate for the whole process, so saves made through different StorageService objects queue
// behind each other too. Its fields have no lock, so the savers must share a thread.
Gate &saveGate() {
    static Gate gate;
    return gate;
}
struct GateAcquire {
    Gate &gate;
    // A free gate is taken at once without suspending; a busy one sends the caller to the end of
    // the queue.
    bool await_ready() {
        if (gate.busy) return false;
        gate.busy = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> h) { gate.waiters.push_back(h); }
    // Nothing to take here: GateHold left `busy` set on behalf of the waiter it resumes.
    void await_resume() {}
};
struct GateHold {
    Gate &gate;
    // Passes the gate on, also when the save ends by an exception. With A saving and B and C
    // waiting, A's end pops B and leaves `busy` true, so a D that arrives before B runs still
    // queues behind C.
    ~GateHold() {
        if (gate.waiters.empty()) {
            gate.busy = false;
            return;
        }
        auto next = gate.waiters.front();
        gate.waiters.pop_front();
        // Resumed from the event loop, so the next save does not run inside the destructor of the
        // one that is ending.
        QTimer::singleShot(0, [next] { next.resume(); });
    }
};

// Gives empty text for a non-object, a missing key and a value that is not text alike. Callers
// that must tell a missing key from an empty one also ask contains().
std::string textOf(const Json &record, const char *key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

QString entryName(const QString &id) { return QStringLiteral("api_config/") + id; }

// A list of flat records of text values, or an exception naming the key.
Json decodeRecordList(const QString &text, const char *key, bool textValuesOnly) {
    QString error;
    auto parsed = parseJson(text, &error);
    if (!parsed) throw std::runtime_error(std::string("Preference ") + key + " is not JSON: " + error.toStdString());
    if (!parsed->is_array()) throw std::runtime_error(std::string("Preference ") + key + " is not a list");
    for (const Json &item : *parsed) {
        if (!item.is_object()) throw std::runtime_error(std::string("Preference ") + key + " holds a non-object");
        // Callers that need just the ids, or that convert the values themselves as readRoleList
        // does, pass false and so accept other types.
        if (textValuesOnly)
            for (const auto &v : item.items())
                if (!v.value().is_string())
                    throw std::runtime_error(std::string("Preference ") + key + " holds a value that is not text");
    }
    return *parsed;
}

// Role values that are not text (a number from a card, a restored backup) become text, so
// one such value never hides the whole library: numbers in the stored number form,
// booleans "true"/"false", objects and arrays as compact JSON; null drops the key.
Json rolesAsText(Json roles) {
    for (Json &role : roles) {
        // Built anew for each role: {"a": true, "b": null, "c": [1,2]} becomes {"a": "true", "c":
        // "[1,2]"}.
        Json out = Json::object();
        for (const auto &v : role.items()) {
            const Json &value = v.value();
            if (value.is_null()) continue;
            if (value.is_string()) out[v.key()] = value;
            else if (value.is_boolean()) out[v.key()] = value.get<bool>() ? "true" : "false";
            else if (value.is_number_integer()) out[v.key()] = fromQString(numberText(qint64(value.get<int64_t>())));
            else if (value.is_number_unsigned()) out[v.key()] = std::to_string(value.get<uint64_t>());
            else if (value.is_number_float()) out[v.key()] = fromQString(numberText(value.get<double>()));
            else out[v.key()] = value.dump();
        }
        role = std::move(out);
    }
    return roles;
}

// Empties the secret fields but leaves them in the record; a field that is absent is not added.
Json blankKeys(Json config) {
    if (!config.is_object()) return config;
    for (const QString &k : ApiConfigRecord::secretKeys()) {
        const std::string key = k.toStdString();
        if (config.contains(key) && config[key].is_string()) config[key] = "";
    }
    return config;
}

// Collects just the secret fields that hold text. A configuration with no keys gives {}, which
// saveApiConfigs takes as the sign to erase its entry.
Json keysOf(const Json &config) {
    Json out = Json::object();
    for (const QString &k : ApiConfigRecord::secretKeys()) {
        const std::string v = textOf(config, k.toStdString().c_str());
        if (!v.empty()) out[k.toStdString()] = v;
    }
    return out;
}

} // namespace

Json StorageService::defaultApiConfig() {
    const Json *preset = ApiProvider::find(QStringLiteral("siliconflow"));
    // Without the named preset the first provider serves, and without any provider an empty
    // object, which leaves most fields "" and apiSpec "openai".
    if (!preset && !ApiProvider::providers().empty()) preset = &ApiProvider::providers().front();
    const Json p = preset ? *preset : Json::object();
    // The fallback applies when the field is missing or not text; an empty text in the preset
    // stays empty.
    auto v = [&](const char *key, const char *fallback = "") {
        const std::string t = textOf(p, key);
        return p.contains(key) && p[key].is_string() ? t : std::string(fallback);
    };
    Json c = Json::object();
    c["id"] = v("id");
    c["name"] = "Swipe left to edit name and key";
    c["apiSpec"] = v("apiSpec", "openai");
    c["apiKey"] = "";
    for (const char *key :
         {"apiBaseUrl", "chatModel", "embeddingModel", "embeddingApiUrl", "embeddingApiKey", "summaryModel",
          "summaryApiUrl", "summaryApiKey", "speechModel", "speechModelParams", "imageModel", "imageModelParams",
          "imageApiUrl", "imageApiKey", "asrModel", "asrModelParams", "asrApiUrl", "asrApiKey"})
        c[key] = v(key);
    // The flag is text like the other values: getApiConfigs rejects a stored list with other
    // types, and the lookups compare with "true".
    c["isActive"] = "true";
    return c;
}

// A missing, empty or unreadable entry gives {}, which callers treat as a configuration without
// keys; the unreadable one is also logged, by id and without its content.
QCoro::Task<Json> StorageService::readApiEntry(QString id) {
    const auto text = co_await KeyVault::instance().read(entryName(id));
    Json entry = Json::object();
    if (text && !text->isEmpty()) {
        auto parsed = parseJson(*text);
        if (parsed && parsed->is_object()) entry = std::move(*parsed);
        else qWarning().noquote() << "StorageService - the key entry of configuration" << id << "is unreadable";
    }
    co_return entry;
}

QCoro::Task<Json> StorageService::getApiConfigs() {
    const auto read = m_prefs.readString(kApiConfigs);
    if (read.wrongType) throw std::runtime_error("Preference api_configs holds a value of another type");
    if (!read.value) {
        // With nothing stored yet, the default is returned without being saved.
        Json list = Json::array();
        list.push_back(defaultApiConfig());
        co_return list;
    }
    Json list = decodeRecordList(*read.value, "api_configs", true);
    Json moved = Json::object(); // id -> entry written because the stored text held keys
    for (Json &config : list) {
        const QString id = toQString(textOf(config, "id"));
        // Without an id there is no entry name, so such a configuration is returned as stored,
        // with its keys still in it.
        if (id.isEmpty()) continue;
        Json entry = co_await readApiEntry(id);
        bool changed = false;
        for (const QString &k : ApiConfigRecord::secretKeys()) {
            const std::string key = k.toStdString();
            const std::string plain = textOf(config, key.c_str());
            if (!plain.empty()) {
                // Key text still in the preference wins over the entry: "new" in the list and
                // "old" in the entry make the entry "new".
                if (textOf(entry, key.c_str()) != plain) {
                    entry[key] = plain;
                    changed = true;
                }
            } else if (entry.contains(key) && config.contains(key)) {
                // Fills the blank in the returned list only, so callers see complete
                // configurations while the preference keeps the blank.
                config[key] = entry[key];
            } else if (entry.contains(key)) {
                config[key] = entry[key];
            }
        }
        if (changed) {
            // The entry is written before the preference is blanked, so the key is in at least one
            // of the two places throughout. If this write throws, the stored list is still
            // untouched.
            co_await KeyVault::instance().write(entryName(id), dumpJson(entry));
            moved[id.toStdString()] = entry;
        }
    }
    if (!moved.empty()) {
        // Blank the moved keys in what is stored now (no suspension between read and write).
        const auto now = m_prefs.readString(kApiConfigs);
        // Read again because the list may have been saved anew during the awaits above; writing
        // back the earlier copy would undo that save.
        if (now.value) {
            try {
                Json stored = decodeRecordList(*now.value, "api_configs", true);
                for (Json &config : stored) {
                    const std::string id = textOf(config, "id");
                    // A field is blanked only while its text still equals the one in the entry. If
                    // "k1" was moved and the list now holds "k2", "k2" stays.
                    if (!moved.contains(id)) continue;
                    for (const auto &item : moved[id].items())
                        if (textOf(config, item.key().c_str()) == item.value().get<std::string>())
                            config[item.key()] = "";
                }
                m_prefs.setString(kApiConfigs, dumpJson(stored));
            } catch (const std::exception &e) {
                // Logged rather than thrown, as the list to return is already complete.
                qWarning().noquote() << "StorageService.getApiConfigs - cannot blank moved keys:" << e.what();
            }
        }
    }
    co_return list;
}

// Works in three steps: the key entries, then the list with the keys blanked, then the entries of
// ids that left the list. When the first step fails, the entries touched so far are put back, the
// preference stays as it was and the error is rethrown.
QCoro::Task<> StorageService::saveApiConfigs(Json configs) {
    Gate &gate = saveGate();
    co_await GateAcquire{gate};
    // Created only after the gate is acquired, so its destructor releases what this call holds, on
    // every way out.
    GateHold hold{gate};
    if (!configs.is_array()) throw std::runtime_error("saveApiConfigs: not a list");

    // Collected before the preference is overwritten. An old list that cannot be decoded leaves
    // the set empty, so the save goes on and no entry is dropped.
    QSet<QString> oldIds;
    if (const auto before = m_prefs.readString(kApiConfigs); before.value) {
        try {
            for (const Json &c : decodeRecordList(*before.value, "api_configs", false))
                if (!textOf(c, "id").empty()) oldIds.insert(toQString(textOf(c, "id")));
        } catch (const std::exception &) {
        }
    }

    struct Undo {
        QString name;
        Json previous;
    };
    std::vector<Undo> undo;
    QSet<QString> newIds;
    // C++ allows no co_await inside a catch block, so the exception is carried out of it and the
    // undoing runs afterwards.
    std::exception_ptr failure;
    try {
        for (const Json &config : configs) {
            const QString id = toQString(textOf(config, "id"));
            if (id.isEmpty()) continue;
            newIds.insert(id);
            const Json want = keysOf(config);
            const Json have = co_await readApiEntry(id);
            // Unchanged keys cost no write and need no undo.
            if (want == have) continue;
            // Recorded before the change, so a write that throws halfway is undone as well.
            undo.push_back({entryName(id), have});
            if (want.empty()) co_await KeyVault::instance().erase(entryName(id));
            else co_await KeyVault::instance().write(entryName(id), dumpJson(want));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Newest first, which matters when an id occurs twice: an entry that went from {} to "k1"
        // to "k2" is put back to "k1" and then to {}.
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
            try {
                // An empty previous record means there were no keys to put back, so the entry is
                // erased.
                if (it->previous.empty()) co_await KeyVault::instance().erase(it->name);
                else co_await KeyVault::instance().write(it->name, dumpJson(it->previous));
            } catch (const std::exception &) {
                // One entry that cannot be restored does not stop the others from being restored.
                qWarning().noquote() << "StorageService.saveApiConfigs - cannot restore the entry" << it->name;
            }
        }
        qWarning().noquote() << "StorageService.saveApiConfigs - a key entry could not be written; nothing saved";
        std::rethrow_exception(failure);
    }

    Json stored = Json::array();
    for (const Json &config : configs) {
        // A configuration without an id has no entry to hold its keys, so they stay in it.
        stored.push_back(textOf(config, "id").empty() ? config : blankKeys(config));
    }
    // Reached only when all entries are written, so no key is blanked here before its entry holds
    // it.
    m_prefs.setString(kApiConfigs, dumpJson(stored));

    // Has to follow the saving of the list, because forgetUnusedEntry reads that list and keeps
    // the entry of an id it still finds there.
    for (const QString &id : oldIds)
        if (!newIds.contains(id)) co_await forgetUnusedEntry(id);
}

// Erases a key entry once neither the stored list nor a chat refers to the configuration. Errors
// are logged and not thrown: the list is already saved by then, and a failed check leaves the
// entry in place.
QCoro::Task<> StorageService::forgetUnusedEntry(QString configId) {
    try {
        if (const auto read = m_prefs.readString(kApiConfigs); read.value) {
            for (const Json &c : decodeRecordList(*read.value, "api_configs", false))
                if (toQString(textOf(c, "id")) == configId) co_return;
        }
        co_await ensureDatabaseInitialized();
        auto db = co_await _dbService.database();
        // Chats name their configuration at $.api.id, so an entry outlives its place in the list
        // while a chat uses it. json_valid keeps out rows with malformed text, on which
        // json_extract would raise an error.
        const Json used = db->queryValue(
            "SELECT COUNT(*) FROM chats WHERE json_valid(data) AND json_extract(data, '$.api.id') = ?", {configId});
        if (used.is_number_integer() && used.get<qint64>() > 0) co_return;
        co_await KeyVault::instance().erase(entryName(configId));
    } catch (const std::exception &e) {
        qWarning().noquote() << "StorageService - cannot forget an unused key entry:" << e.what();
    }
}

QCoro::Task<Json> StorageService::getDefaultApiConfig() {
    const Json list = co_await getApiConfigs();
    // An empty list comes from a stored [], since a missing preference yields the default
    // configuration.
    if (list.empty()) throw std::runtime_error(L("暂无API配置", "No API configs").toStdString());
    for (const Json &c : list)
        if (textOf(c, "isActive") == "true") co_return Json(c);
    // With no active configuration the first one serves; getActiveApiConfig gives {} in that case.
    // When several are active, both take the first of them.
    co_return Json(list.front());
}

QCoro::Task<Json> StorageService::getActiveApiConfig() {
    const Json list = co_await getApiConfigs();
    for (const Json &c : list)
        if (textOf(c, "isActive") == "true") co_return Json(c);
    co_return Json::object();
}

// Compares the ids as JSON values, so a number 5 does not match the text "5". The first match is
// returned; no match, or a `list` that is not an array, gives `fallback` and a warning.
Json StorageService::findConfig(const Json &list, const Json &id, const Json &fallback) {
    if (list.is_array())
        for (const Json &c : list)
            if (c.is_object() && c.contains("id") && c["id"] == id) return c;
    qWarning().noquote() << QStringLiteral("_findConfig - 未找到配置，使用默认配置。错误: no configuration has the id");
    return fallback;
}

// Only a missing preference counts as an empty list; a wrong type or damaged text throws, so
// callers can tell the two apart.
Json StorageService::readJsonList(const char *key) {
    const auto read = m_prefs.readString(QString::fromLatin1(key));
    if (read.wrongType) throw std::runtime_error(std::string("Preference ") + key + " holds a value of another type");
    if (!read.value) return Json::array();
    return decodeRecordList(*read.value, key, true);
}

Json StorageService::readRoleList() {
    const auto read = m_prefs.readString(QStringLiteral("role_configs"));
    if (read.wrongType) throw std::runtime_error("Preference role_configs holds a value of another type");
    if (!read.value) return Json::array();
    // Decoded without the check for text values, because rolesAsText converts them right after.
    return rolesAsText(decodeRecordList(*read.value, "role_configs", false));
}

QCoro::Task<Json> StorageService::getRoleConfigs() { co_return readRoleList(); }

QCoro::Task<> StorageService::saveRoleConfigs(Json roles) {
    m_prefs.setString(QStringLiteral("role_configs"), dumpJson(roles));
    co_return;
}

QCoro::Task<Json> StorageService::getRoleConfig(std::optional<QString> id) {
    // A missing id and an unknown one both give JSON null; a damaged role list still throws.
    if (!id) co_return Json(nullptr);
    const Json roles = readRoleList();
    // textOf gives "" for a role without an id, so contains() keeps a search for "" from matching
    // such a role.
    for (const Json &r : roles)
        if (toQString(textOf(r, "id")) == *id && r.contains("id")) co_return Json(r);
    co_return Json(nullptr);
}

// Reports an unknown role and any failure alike as false, with a log line; exceptions do not leave
// it.
QCoro::Task<bool> StorageService::deleteRoleConfig(QString id) {
    try {
        const Json role = co_await getRoleConfig(id);
        if (role.is_null()) {
            qWarning().noquote() << "RoleConfigs - Role not found: " + id;
            co_return false;
        }
        // The copy goes to the recycle bin before the role leaves the list, so if the move throws,
        // the role is still in the list.
        co_await RecycleBinService::instance().moveRoleToRecycleBin(role);
        Json kept = Json::array();
        // Read again after the await, so roles saved in the meantime are kept. What is written
        // back is in the text form of rolesAsText.
        for (const Json &r : readRoleList())
            if (toQString(textOf(r, "id")) != id) kept.push_back(r);
        m_prefs.setString(QStringLiteral("role_configs"), dumpJson(kept));
        co_return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << "RoleConfigs - Error deleting role config: " + QString::fromUtf8(e.what());
        co_return false;
    }
}

QCoro::Task<Json> StorageService::getMaskConfigs() { co_return readJsonList("mask_configs"); }

QCoro::Task<> StorageService::saveMaskConfigs(Json masks) {
    m_prefs.setString(QStringLiteral("mask_configs"), dumpJson(masks));
    co_return;
}

QCoro::Task<Json> StorageService::getCommonTexts() {
    try {
        // Unlike the masks, a damaged list reads as empty here instead of throwing.
        co_return readJsonList("common_texts");
    } catch (const std::exception &) {
        co_return Json::array();
    }
}

QCoro::Task<> StorageService::saveCommonTexts(Json texts) {
    m_prefs.setString(QStringLiteral("common_texts"), dumpJson(texts));
    co_return;
}

QCoro::Task<QStringList> StorageService::getShortcutFavorites() {
    const QStringList list = m_prefs.getStringList(QStringLiteral("shortcut_favorites"));
    co_return list;
}

QCoro::Task<> StorageService::saveShortcutFavorites(QStringList ids) {
    m_prefs.setStringList(QStringLiteral("shortcut_favorites"), ids);
    co_return;
}

QCoro::Task<Json> StorageService::getCustomPrompts() {
    const auto read = m_prefs.readString(QStringLiteral("custom_prompts"));
    if (read.wrongType) throw std::runtime_error("Preference custom_prompts holds a value of another type");
    // This preference is one object of text values, not a list, so its empty form is {}.
    if (!read.value) co_return Json::object();
    QString error;
    auto parsed = parseJson(*read.value, &error);
    if (!parsed || !parsed->is_object()) throw std::runtime_error("Preference custom_prompts is not a JSON object");
    for (const auto &item : parsed->items())
        if (!item.value().is_string())
            throw std::runtime_error("Preference custom_prompts holds a value that is not text");
    co_return *parsed;
}

QCoro::Task<> StorageService::saveCustomPrompts(Json prompts) {
    m_prefs.setString(QStringLiteral("custom_prompts"), dumpJson(prompts));
    co_return;
}

namespace {
// Never throws over damaged text: missing, empty or unparsable content reads as [], the last with
// a warning. The elements are not checked, so callers must expect ones that are not objects.
Json readInjected(const Preferences &prefs) {
    const auto read = prefs.readString(QStringLiteral("injected_prompts"));
    if (!read.value || read.value->isEmpty()) return Json::array();
    QString error;
    auto parsed = parseJson(*read.value, &error);
    if (!parsed || !parsed->is_array()) {
        qWarning().noquote() << "Error parsing injected prompts: " +
                                    (error.isEmpty() ? QStringLiteral("not a list") : error);
        return Json::array();
    }
    return *parsed;
}
} // namespace

QCoro::Task<Json> StorageService::getInjectedPrompts() { co_return readInjected(m_prefs); }

QCoro::Task<bool> StorageService::saveInjectedPrompts(Json prompts) {
    m_prefs.setString(QStringLiteral("injected_prompts"), dumpJson(prompts));
    co_return true;
}

// Takes the prompt by reference so that the caller receives the new id in it; the caller must keep
// it alive until the task ends.
QCoro::Task<bool> StorageService::addInjectedPrompt(Json &prompt) {
    // From this read to the write there is no suspension, so no other task on this thread can
    // change the list in between.
    Json list = readInjected(m_prefs);
    QSet<QString> taken;
    for (const Json &p : list) taken.insert(toQString(textOf(p, "id")));
    // The id is the time in milliseconds, raised until it is free: at 1000, with "1000" and "1001"
    // taken, it becomes "1002".
    qint64 ms = Clock::nowMillis();
    while (taken.contains(QString::number(ms))) ++ms;
    // Setting a key on a JSON text or number would throw, so anything that is not an object is
    // replaced by an empty one.
    if (!prompt.is_object()) prompt = Json::object();
    prompt["id"] = QString::number(ms).toStdString();
    list.push_back(prompt);
    m_prefs.setString(QStringLiteral("injected_prompts"), dumpJson(list));
    co_return true;
}

// Replaces the first prompt with the same id as a whole, without merging fields. When none
// matches, nothing is written and the result is false.
QCoro::Task<bool> StorageService::updateInjectedPrompt(Json prompt) {
    Json list = readInjected(m_prefs);
    const std::string id = textOf(prompt, "id");
    for (Json &p : list) {
        if (p.is_object() && p.contains("id") && textOf(p, "id") == id) {
            p = prompt;
            m_prefs.setString(QStringLiteral("injected_prompts"), dumpJson(list));
            co_return true;
        }
    }
    co_return false;
}

// Drops every prompt with the id, keeps the order of the rest, and returns true even when none
// matched.
QCoro::Task<bool> StorageService::deleteInjectedPrompt(QString id) {
    Json list = readInjected(m_prefs);
    Json kept = Json::array();
    for (const Json &p : list)
        if (toQString(textOf(p, "id")) != id) kept.push_back(p);
    m_prefs.setString(QStringLiteral("injected_prompts"), dumpJson(kept));
    co_return true;
}

// The order is simply that of the stored list, so `prompts` must be the complete list: a prompt
// left out of it is gone from storage.
QCoro::Task<bool> StorageService::reorderInjectedPrompts(Json prompts) {
    m_prefs.setString(QStringLiteral("injected_prompts"), dumpJson(prompts));
    co_return true;
}
