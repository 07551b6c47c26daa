// The API configurations in the preferences; their keys rest in secure-store entries.
#include "services/storage/ApiConfigStore.h"

#include "core/Uuid.h"
#include "l10n/L.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/ApiKeySplit.h"
#include "services/storage/KeyVault.h"
#include "services/storage/RecordListStore.h"
#include "services/storage/StorageDatabase.h"
#include "utils/api/ApiConfigRecord.h"
#include "utils/api/ApiProvider.h"

#include <QDebug>
#include <QSet>
#include <QTimer>
#include <coroutine>
#include <deque>
#include <stdexcept>

namespace {

const QString kApiConfigs = QStringLiteral("api_configs");

// One saveApiConfigs at a time, in call order.
struct Gate {
    // Stays true while the gate passes from one save to the next. There is no lock, so the gate
    // relies on its callers sharing one thread.
    bool busy = false;
    std::deque<std::coroutine_handle<>> waiters;
};
Gate &saveGate() {
    static Gate gate;
    return gate;
}
// A free gate is taken in await_ready without suspending; otherwise the caller joins the end of
// the queue. A resumed waiter does not set the flag, because it was left set for it.
struct GateAcquire {
    Gate &gate;
    bool await_ready() {
        if (gate.busy) return false;
        gate.busy = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> h) { gate.waiters.push_back(h); }
    void await_resume() {}
};
struct GateHold {
    Gate &gate;
    ~GateHold() {
        // Releases the gate on each way out of the save, exceptions included.
        if (gate.waiters.empty()) {
            gate.busy = false;
            return;
        }
        auto next = gate.waiters.front();
        gate.waiters.pop_front();
        // The next save starts from the event loop, not inside this destructor, where it would run
        // on the stack of the save that is ending. If busy were cleared here, a new call could
        // enter before the timer fires and two saves would overlap.
        QTimer::singleShot(0, [next] { next.resume(); });
    }
};

// Absent and non-text values both read as empty. An id stored as the number 7 therefore counts as
// missing, and saveApiConfigs gives that record a new one.
std::string textOf(const Json &record, const char *key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json decodeRecordList(const QString &text, const char *key, bool textValuesOnly) {
    return RecordListStore::decodeRecordList(text, key, textValuesOnly);
}

} // namespace

ApiConfigStore::ApiConfigStore(Preferences &preferences, StorageDatabase &database)
    : m_prefs(preferences), m_database(database) {}

Json ApiConfigStore::defaultApiConfig() {
    // Falls back from the named preset to the first provider, then to an empty object, in which
    // case the copied fields are empty and apiSpec is "openai".
    const Json *preset = ApiProvider::find(QStringLiteral("siliconflow"));
    if (!preset && !ApiProvider::providers().empty()) preset = &ApiProvider::providers().front();
    const Json p = preset ? *preset : Json::object();
    // The fallback is for an absent or non-text field; an empty text in the preset stays empty.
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
    // Text, not a boolean, because the lookups below compare with "true".
    c["isActive"] = "true";
    return c;
}

// Besides reading, this moves keys found in the stored text into the secure entries. A stored key
// wins over the entry, and a blank one is filled from it: with "k1" in the entry, stored "" comes
// back as "k1", while stored "k2" is returned and replaces "k1" in the entry.
QCoro::Task<Json> ApiConfigStore::getApiConfigs() {
    const auto read = m_prefs.readString(kApiConfigs);
    // Raised instead of treated as absent: with the default list returned here, a later save would
    // overwrite the value.
    if (read.wrongType) throw std::runtime_error("Preference api_configs holds a value of another type");
    // The default list is not stored, so it is built again on each read until a list is saved.
    if (!read.value) {
        Json list = Json::array();
        list.push_back(defaultApiConfig());
        co_return list;
    }
    Json list = decodeRecordList(*read.value, "api_configs", true);
    Json moved = Json::object(); // id -> entry written because the stored text held keys
    for (Json &config : list) {
        const QString id = toQString(textOf(config, "id"));
        if (id.isEmpty()) continue;
        Json entry = co_await ApiKeySplit::readConfigEntry(id);
        bool changed = false;
        for (const QString &k : ApiConfigRecord::secretKeys()) {
            const std::string key = k.toStdString();
            const std::string plain = textOf(config, key.c_str());
            if (!plain.empty()) {
                if (textOf(entry, key.c_str()) != plain) {
                    entry[key] = plain;
                    changed = true;
                }
            } else if (entry.contains(key) && config.contains(key)) {
                config[key] = entry[key];
            } else if (entry.contains(key)) {
                config[key] = entry[key];
            }
        }
        if (changed) {
            // The entry is written before the stored text is blanked. If the write throws, the key
            // is still in the preferences.
            co_await KeyVault::instance().write(ApiKeySplit::configEntryName(id), dumpJson(entry));
            moved[id.toStdString()] = entry;
        }
    }
    if (!moved.empty()) {
        // Blank the moved keys in what is stored now (no suspension between read and write).
        const auto now = m_prefs.readString(kApiConfigs);
        if (now.value) {
            try {
                Json stored = decodeRecordList(*now.value, "api_configs", true);
                for (Json &config : stored) {
                    const std::string id = textOf(config, "id");
                    if (!moved.contains(id)) continue;
                    // A key is blanked only while it still equals the moved value. If "k1" was
                    // moved and another save has since put "k2" there, "k2" stays.
                    for (const auto &item : moved[id].items())
                        if (textOf(config, item.key().c_str()) == item.value().get<std::string>())
                            config[item.key()] = "";
                }
                m_prefs.setString(kApiConfigs, dumpJson(stored));
            } catch (const std::exception &e) {
                qWarning().noquote() << "StorageService.getApiConfigs - cannot blank moved keys:" << e.what();
            }
        }
    }
    co_return list;
}

// Works in three steps whose order matters: write the key entries, store the list with blanked
// keys, then forget entries of removed configurations. A failure in the first step restores the
// entries touched so far and leaves the stored list as it was.
QCoro::Task<> ApiConfigStore::saveApiConfigs(Json configs) {
    Gate &gate = saveGate();
    co_await GateAcquire{gate};
    // Must follow the acquire directly, so that even the "not a list" error below passes the gate
    // on. It is held until the old entries have been dealt with.
    GateHold hold{gate};
    if (!configs.is_array()) throw std::runtime_error("saveApiConfigs: not a list");
    // A configuration without an id (an older stored list, an import) gets one here, so its
    // keys have an entry to rest in and the stored list never holds a key.
    for (Json &config : configs)
        if (config.is_object() && textOf(config, "id").empty()) config["id"] = fromQString(uuidV4());

    // Ids of the list being replaced. If that text cannot be decoded the set stays empty: the save
    // goes on and no entry is forgotten.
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
    std::exception_ptr failure;
    try {
        for (const Json &config : configs) {
            const QString id = toQString(textOf(config, "id"));
            // Objects have received an id above, so this passes over records that are not objects.
            if (id.isEmpty()) continue;
            newIds.insert(id);
            const Json want = ApiKeySplit::keysOf(config);
            const Json have = co_await ApiKeySplit::readConfigEntry(id);
            if (want == have) continue;
            // Noted before the write, so that an entry whose own write fails halfway is restored
            // too.
            undo.push_back({ApiKeySplit::configEntryName(id), have});
            if (want.empty()) co_await KeyVault::instance().erase(ApiKeySplit::configEntryName(id));
            else co_await KeyVault::instance().write(ApiKeySplit::configEntryName(id), dumpJson(want));
        }
    } catch (...) {
        // C++ does not allow co_await inside a handler, so the exception is kept and the restoring
        // is done after it.
        failure = std::current_exception();
    }
    if (failure) {
        // Backwards, for the case of two records with one id: if the entry went from A to B to C,
        // the notes hold A and B, and restoring B first and A last ends at A.
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
            try {
                if (it->previous.empty()) co_await KeyVault::instance().erase(it->name);
                else co_await KeyVault::instance().write(it->name, dumpJson(it->previous));
            } catch (const std::exception &) {
                qWarning().noquote() << "StorageService.saveApiConfigs - cannot restore the entry" << it->name;
            }
        }
        qWarning().noquote() << "StorageService.saveApiConfigs - a key entry could not be written; nothing saved";
        std::rethrow_exception(failure);
    }

    Json stored = Json::array();
    for (const Json &config : configs) stored.push_back(ApiKeySplit::blankKeys(config));
    // Must come before the loop below, since forgetUnusedEntry reads this preference again to see
    // which ids are still in use.
    m_prefs.setString(kApiConfigs, dumpJson(stored));

    // With old ids a and b and new ids b and c, only a is looked at.
    for (const QString &id : oldIds)
        if (!newIds.contains(id)) co_await forgetUnusedEntry(id);
}

// Erases a key entry when neither the stored list nor a chat refers to the id. An error during the
// checks is logged and skips the erase, so the entry is kept in doubt. The id is taken by value,
// so it stays valid across the suspensions.
QCoro::Task<> ApiConfigStore::forgetUnusedEntry(QString configId) {
    try {
        if (const auto read = m_prefs.readString(kApiConfigs); read.value) {
            for (const Json &c : decodeRecordList(*read.value, "api_configs", false))
                if (toQString(textOf(c, "id")) == configId) co_return;
        }
        co_await m_database.ensureInitialized();
        auto db = co_await m_database.service().database();
        // A chat carries the id of its configuration in its own data, so a configuration removed
        // from the list can still be in use there. json_valid leaves out rows with malformed JSON,
        // on which json_extract raises an error.
        const Json used = db->queryValue(
            "SELECT COUNT(*) FROM chats WHERE json_valid(data) AND json_extract(data, '$.api.id') = ?", {configId});
        if (used.is_number_integer() && used.get<qint64>() > 0) co_return;
        co_await KeyVault::instance().erase(ApiKeySplit::configEntryName(configId));
    } catch (const std::exception &e) {
        qWarning().noquote() << "StorageService - cannot forget an unused key entry:" << e.what();
    }
}

// Prefers the first active configuration, then the first of the list. The error needs a stored
// list that is empty; with nothing stored, getApiConfigs supplies the default.
QCoro::Task<Json> ApiConfigStore::getDefaultApiConfig() {
    const Json list = co_await getApiConfigs();
    if (list.empty()) throw std::runtime_error(L("暂无API配置", "No API configs").toStdString());
    for (const Json &c : list)
        if (textOf(c, "isActive") == "true") co_return Json(c);
    co_return Json(list.front());
}

// Unlike getDefaultApiConfig, this does not fall back to the first entry: without an active one
// the answer is an empty object, which callers must expect.
QCoro::Task<Json> ApiConfigStore::getActiveApiConfig() {
    const Json list = co_await getApiConfigs();
    for (const Json &c : list)
        if (textOf(c, "isActive") == "true") co_return Json(c);
    co_return Json::object();
}

// Ids are compared as JSON values, so the number 7 does not match the text "7". The first match
// wins; a list that is not an array ends at the fallback like a missing id, with the same warning.
Json ApiConfigStore::findConfig(const Json &list, const Json &id, const Json &fallback) {
    if (list.is_array())
        for (const Json &c : list)
            if (c.is_object() && c.contains("id") && c["id"] == id) return c;
    qWarning().noquote() << QStringLiteral("_findConfig - 未找到配置，使用默认配置。错误: no configuration has the id");
    return fallback;
}
