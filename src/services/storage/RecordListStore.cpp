// Record lists in the preferences: roles, masks, common texts, shortcuts and prompts.
#include "services/storage/RecordListStore.h"

#include "core/NumberText.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/storage/RecycleBinService.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QFuture>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <stdexcept>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Reads and writes lists of records kept as JSON texts in the preferences. Roles take a special
// path: the parsed list is held in a process-wide cache, valid while the preference's revision is
// unchanged, and is shared as an immutable snapshot; saving fills the cache at once and leaves the
// encoding for later. The other JSON lists are parsed at each read, apart from a snapshot of the
// injected prompts held per store. Their saves first copy a stored text that its reader could not
// use to a separate key, so this step has to come before the write.
std::string textOf(const Json &record, const char *key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    // A missing key and a value that is not text both give "". Callers for whom that matters also
    // check contains().
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Role values that are not text (a number from a card, a restored backup) become text, so
// one such value never hides the whole library: numbers in the stored number form,
// booleans "true"/"false", objects and arrays as compact JSON; null drops the key.
Json rolesAsText(Json roles) {
    // Anything but an array passes through unchanged; toRefs later turns it into an empty list.
    if (!roles.is_array()) return roles;
    for (Json &role : roles) {
        if (!role.is_object()) continue;
        // Most roles are texts only and stay as parsed.
        if (std::all_of(role.begin(), role.end(), [](const Json &v) { return v.is_string(); })) continue;
        // The role is rebuilt rather than edited, since keys may be dropped during the walk.
        // {"id": "a", "on": true, "x": null, "tags": ["b"]} becomes {"id": "a", "on": "true",
        // "tags": "[\"b\"]"}.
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

const QString kRoleKey = QStringLiteral("role_configs");

using ParsedRoles = std::pair<RoleSnapshot, std::string>; // the list, or why it is unreadable

// The held role list and the revision of the stored value it matches, and the parse in
// progress (so two readers at once parse once).
struct RoleCache {
    // Only compared, to tell whose list is held: the cache outlives a single store, and revisions
    // of two Preferences objects are not comparable.
    const Preferences *prefs = nullptr;
    quint64 revision = 0;
    // Null until a list has been read or stored; an empty library is a non-null, empty list.
    RoleSnapshot roles;
    // Null when there is no parse that another reader could join.
    const Preferences *loadingPrefs = nullptr;
    quint64 loadingRevision = 0;
    QFuture<ParsedRoles> loading;
};
// One cache for all stores in the process. It has no lock, so it must be used from the event
// loop's thread only; the worker in loadRoleSnapshot does not touch it.
RoleCache &roleCache() {
    static RoleCache cache;
    return cache;
}

// The compact text of the list, byte for byte what dumping it as one array gives, written
// into one string (no text per role on the way).
std::string encodeRoles(const RoleRefs &roles) {
    std::string out;
    // The serializer comes from nlohmann's internal `detail` namespace, so a library update may
    // change it. It appends to `out`, the same string that receives the brackets and commas, and
    // replaces malformed UTF-8 instead of throwing.
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                              Json::error_handler_t::replace);
    out += '[';
    for (size_t i = 0; i < roles.size(); ++i) {
        if (i) out += ',';
        // No pretty printing, no ASCII escaping, no indent. Two roles give "[{...},{...}]" and an
        // empty list gives "[]".
        writer.dump(*roles[i], false, false, 0);
    }
    out += ']';
    return out;
}

// Decodes with the text-only check off, because rolesAsText converts other values right after. It
// depends on nothing but its argument, so it can run on the worker as well as on the event loop.
// Throws when the text is not a JSON list of objects.
RoleSnapshot parseRoles(const QString &text) {
    Json roles = rolesAsText(RecordListStore::decodeRecordList(text, "role_configs", false));
    return std::make_shared<const RoleRefs>(RecordListStore::toRefs(std::move(roles)));
}

RecordListStore::KeptAsideNotice &keptAsideNotice() {
    static RecordListStore::KeptAsideNotice notice;
    return notice;
}

// Whether the stored text of a guarded list reads as its reader expects.
bool readable(const char *key, const QString &text) {
    // Each branch mirrors the reader of its key: readInjected, getCustomPrompts and, for the
    // remaining lists, readJsonList. When a reader becomes stricter or more lenient, its branch
    // has to follow.
    const std::string k(key);
    if (k == "injected_prompts") {
        // readInjected takes an empty text as an empty list, so nothing would be lost by replacing
        // it.
        if (text.isEmpty()) return true;
        const auto parsed = parseJson(text);
        return parsed && parsed->is_array();
    }
    if (k == "custom_prompts") {
        const auto parsed = parseJson(text);
        if (!parsed || !parsed->is_object()) return false;
        // One value that is not text is enough to make getCustomPrompts throw, so it makes the
        // whole map unreadable here too.
        for (const auto &item : parsed->items())
            if (!item.value().is_string()) return false;
        return true;
    }
    try {
        RecordListStore::decodeRecordList(text, key, true);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

RecordListStore::RecordListStore(Preferences &preferences) : m_prefs(preferences) {}

// The notice is shared by all stores in the process; a later call replaces the earlier one.
void RecordListStore::setKeptAsideNotice(KeptAsideNotice notice) { keptAsideNotice() = std::move(notice); }

// Must be called before the preference is overwritten. It copies the stored text and leaves the
// original in place for the caller to replace.
void RecordListStore::keepAsideUnreadable(const char *key) {
    const QString name = QString::fromLatin1(key);
    const auto read = m_prefs.readString(name);
    if (read.wrongType) {
        qWarning().noquote() << "RecordListStore - preference" << name << "holds another type and is replaced";
        return;
    }
    // Nothing to rescue when there is no value or when its reader can still use it.
    if (!read.value || readable(key, *read.value)) return;
    // The time in milliseconds may already name an earlier copy. It is counted up until the key is
    // free, so copies made within one millisecond do not overwrite each other: with ...000 taken,
    // ...001 is tried next.
    qint64 ms = Clock::nowMillis();
    QString aside = name + QStringLiteral("_unreadable_") + QString::number(ms);
    while (m_prefs.contains(aside)) aside = name + QStringLiteral("_unreadable_") + QString::number(++ms);
    m_prefs.setString(aside, *read.value);
    qWarning().noquote() << "RecordListStore - unreadable preference" << name << "kept aside as" << aside;
    // Called after the copy is stored, so the receiver can already read it under the new key.
    if (const auto &notice = keptAsideNotice()) notice(name, aside);
}

Json RecordListStore::decodeRecordList(const QString &text, const char *key, bool textValuesOnly) {
    QString error;
    auto parsed = parseJson(text, &error);
    if (!parsed) throw std::runtime_error(std::string("Preference ") + key + " is not JSON: " + error.toStdString());
    if (!parsed->is_array()) throw std::runtime_error(std::string("Preference ") + key + " is not a list");
    // One bad element fails the whole list, so callers do not continue with a shortened one and
    // save it back. [{"id": "a", "n": 1}] passes with textValuesOnly false and throws with it
    // true; an empty list passes either way.
    for (const Json &item : *parsed) {
        if (!item.is_object()) throw std::runtime_error(std::string("Preference ") + key + " holds a non-object");
        if (textValuesOnly)
            for (const auto &v : item.items())
                if (!v.value().is_string())
                    throw std::runtime_error(std::string("Preference ") + key + " holds a value that is not text");
    }
    return *parsed;
}

Json RecordListStore::readJsonList(const char *key) {
    const auto read = m_prefs.readString(QString::fromLatin1(key));
    if (read.wrongType) throw std::runtime_error(std::string("Preference ") + key + " holds a value of another type");
    // Absence is an empty list; only a value that exists and cannot be used is an error.
    if (!read.value) return Json::array();
    return decodeRecordList(*read.value, key, true);
}

RoleRefs RecordListStore::toRefs(Json roles) {
    RoleRefs out;
    if (!roles.is_array()) return out;
    out.reserve(roles.size());
    // Each role moves into its own immutable record, so a changed list can share the untouched
    // roles with older snapshots instead of copying them.
    for (Json &r : roles) out.push_back(std::make_shared<const Json>(std::move(r)));
    return out;
}

RoleSnapshot RecordListStore::roleSnapshot() {
    RoleCache &cache = roleCache();
    const quint64 revision = m_prefs.revision(kRoleKey);
    // All three must hold: a list is present, it came from these preferences, and nothing has been
    // stored since.
    if (cache.roles && cache.prefs == &m_prefs && cache.revision == revision) return cache.roles;
    const auto read = m_prefs.readString(kRoleKey);
    if (read.wrongType) throw std::runtime_error("Preference role_configs holds a value of another type");
    // Parses on the calling thread, unlike loadRoleSnapshot. A missing preference gives an empty
    // list, never null, so callers may dereference the result.
    RoleSnapshot roles = read.value ? parseRoles(*read.value) : std::make_shared<const RoleRefs>();
    // The cache is filled only after a successful parse; a throw above leaves it as it was.
    cache.prefs = &m_prefs;
    cache.revision = revision;
    cache.roles = roles;
    return roles;
}

QCoro::Task<RoleSnapshot> RecordListStore::loadRoleSnapshot() {
    RoleCache &cache = roleCache();
    const quint64 revision = m_prefs.revision(kRoleKey);
    // A copy: co_return would move the held pointer out of the cache.
    if (cache.roles && cache.prefs == &m_prefs && cache.revision == revision) co_return RoleSnapshot(cache.roles);
    // Starts a new parse unless one for the same preferences and revision is still running, in
    // which case this call joins it. A parse of an older revision is not joined, since its result
    // would already be out of date.
    if (cache.loadingPrefs != &m_prefs || cache.loadingRevision != revision || cache.loading.isFinished()) {
        // The kind alone is read here (a text still to be made stays unmade).
        const PrefKind kind = m_prefs.kind(kRoleKey);
        // Nothing to parse, so the synchronous path supplies and caches the empty list without a
        // worker.
        if (kind == PrefKind::Absent) co_return roleSnapshot();
        if (kind != PrefKind::String) throw std::runtime_error("Preference role_configs holds a value of another type");
        // A large list is read (made, converted) and parsed on a worker: the held value is
        // immutable, so nothing is shared with the event loop. The failure comes back as text:
        // an exception would lose its message on the way.
        cache.loading = QtConcurrent::run(&Preferences::listWorker(), [stored = *m_prefs.held(kRoleKey)]() -> ParsedRoles {
            // On failure `first` stays null and `second` carries the message; the waiting side
            // tells the cases apart by the null pointer.
            ParsedRoles out;
            try {
                out.first = parseRoles(toQString(stored.value().get_ref<const std::string &>()));
            } catch (const std::exception &e) {
                out.second = e.what();
            }
#ifdef __GLIBC__
            // The parser's passing blocks stay in this thread's heap otherwise.
            malloc_trim(0);
#endif
            return out;
        });
        cache.loadingPrefs = &m_prefs;
        cache.loadingRevision = revision;
    }
    // Waits on its own copy, because another reader may clear or replace the cached future during
    // the wait.
    QFuture<ParsedRoles> loading = cache.loading;
    const ParsedRoles parsed = co_await loading;
    // Drops this reader's hold on the shared result, so the future does not keep the list alive
    // longer than needed.
    loading = {};
    Preferences *prefs = &m_prefs;
    RoleCache &done = roleCache();
    // The finished parse lets go of its result (a whole list) once read.
    if (done.loadingPrefs == prefs && done.loadingRevision == revision) {
        // Cleared only while the entry still describes this parse. If a save led to a newer parse
        // meanwhile, that one must stay so that others can join it; a second reader of the same
        // parse finds the entry already cleared.
        done.loading = {};
        done.loadingPrefs = nullptr;
    }
    // Readers that joined the same failed parse each throw its message. The failure is not cached,
    // so the next call tries again.
    if (!parsed.first) throw std::runtime_error(parsed.second);
    // Kept only if nothing was stored meanwhile.
    if (prefs->revision(kRoleKey) == revision) {
        RoleCache &held = roleCache();
        held.prefs = prefs;
        held.revision = revision;
        held.roles = parsed.first;
    }
    // The list belongs to the revision seen at the start of the call, even if another was stored
    // during the wait; in that case it is returned but not cached.
    co_return RoleSnapshot(parsed.first);
}

void RecordListStore::storeRoles(RoleRefs roles) {
    // Shared by the deferred encoder and the cache. Since it is immutable, the text made later
    // matches the list as it was at this save.
    auto snapshot = std::make_shared<const RoleRefs>(std::move(roles));
    m_prefs.setDeferredString(kRoleKey, [snapshot] { return encodeRoles(*snapshot); });
    RoleCache &cache = roleCache();
    cache.prefs = &m_prefs;
    // Read after the set, so that it belongs to the value just stored. The revision from before
    // would make the cache look outdated, and the next read would encode and parse the list for
    // nothing.
    cache.revision = m_prefs.revision(kRoleKey);
    cache.roles = snapshot;
}

Json RecordListStore::readRoleList() {
    const RoleSnapshot roles = roleSnapshot();
    Json out = Json::array();
    // Copies each role, so changes to the returned list do not reach the shared snapshot. For
    // reading only, the snapshot is cheaper.
    for (const RoleRef &r : *roles) out.push_back(*r);
    return out;
}

QCoro::Task<Json> RecordListStore::getRoleConfigs() { co_return readRoleList(); }

QCoro::Task<> RecordListStore::saveRoleConfigs(Json roles) {
    // Values are turned into text before the list is cached, so readers see the same form as after
    // a fresh parse. An argument that is not an array ends up as an empty list.
    storeRoles(toRefs(rolesAsText(std::move(roles))));
    co_return;
}

QCoro::Task<Json> RecordListStore::getRoleConfig(std::optional<QString> id) {
    if (!id) co_return Json(nullptr);
    // The local snapshot keeps the roles alive and unchanged for the loop; a match is returned as
    // a copy. The contains check keeps an empty id from matching roles that have none.
    const RoleSnapshot roles = roleSnapshot();
    for (const RoleRef &r : *roles)
        if (r->contains("id") && toQString(textOf(*r, "id")) == *id) co_return Json(*r);
    co_return Json(nullptr);
}

QCoro::Task<bool> RecordListStore::deleteRoleConfig(QString id) {
    try {
        const Json role = co_await getRoleConfig(id);
        if (role.is_null()) {
            qWarning().noquote() << "RoleConfigs - Role not found: " + id;
            co_return false;
        }
        // The recycle bin gets the role before the list is changed. If that fails, the exception
        // skips the save, the role stays in the library and the result is false.
        co_await RecycleBinService::instance().moveRoleToRecycleBin(role);
        // The snapshot is taken anew after the wait, so roles saved in the meantime are not lost
        // by this write.
        RoleRefs kept;
        for (const RoleRef &r : *roleSnapshot())
            if (toQString(textOf(*r, "id")) != id) kept.push_back(r);
        storeRoles(std::move(kept));
        co_return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << "RoleConfigs - Error deleting role config: " + QString::fromUtf8(e.what());
        co_return false;
    }
}

// An unreadable mask list throws here, in contrast to getCommonTexts.
QCoro::Task<Json> RecordListStore::getMaskConfigs() { co_return readJsonList("mask_configs"); }

QCoro::Task<> RecordListStore::saveMaskConfigs(Json masks) {
    // The order matters: after setString the old text would be gone and could not be kept aside.
    keepAsideUnreadable("mask_configs");
    m_prefs.setString(QStringLiteral("mask_configs"), dumpJson(masks));
    co_return;
}

QCoro::Task<Json> RecordListStore::getCommonTexts() {
    // Unreadable texts show as an empty list instead of an error. The stored value is untouched by
    // this, and saveCommonTexts keeps it aside before replacing it.
    try {
        co_return readJsonList("common_texts");
    } catch (const std::exception &) {
        co_return Json::array();
    }
}

QCoro::Task<> RecordListStore::saveCommonTexts(Json texts) {
    keepAsideUnreadable("common_texts");
    m_prefs.setString(QStringLiteral("common_texts"), dumpJson(texts));
    co_return;
}

QCoro::Task<QStringList> RecordListStore::getShortcutFavorites() {
    const QStringList list = m_prefs.getStringList(QStringLiteral("shortcut_favorites"));
    co_return list;
}

QCoro::Task<> RecordListStore::saveShortcutFavorites(QStringList ids) {
    m_prefs.setStringList(QStringLiteral("shortcut_favorites"), ids);
    co_return;
}

QCoro::Task<Json> RecordListStore::getCustomPrompts() {
    const auto read = m_prefs.readString(QStringLiteral("custom_prompts"));
    if (read.wrongType) throw std::runtime_error("Preference custom_prompts holds a value of another type");
    if (!read.value) co_return Json::object();
    QString error;
    auto parsed = parseJson(*read.value, &error);
    if (!parsed || !parsed->is_object()) throw std::runtime_error("Preference custom_prompts is not a JSON object");
    // Checked in full before returning, so callers may read each value as text. The same rule is
    // applied in readable().
    for (const auto &item : parsed->items())
        if (!item.value().is_string())
            throw std::runtime_error("Preference custom_prompts holds a value that is not text");
    co_return *parsed;
}

QCoro::Task<> RecordListStore::saveCustomPrompts(Json prompts) {
    keepAsideUnreadable("custom_prompts");
    m_prefs.setString(QStringLiteral("custom_prompts"), dumpJson(prompts));
    co_return;
}

namespace {
// Does not fail on an unreadable text: it logs a warning and returns an empty list. Methods that
// write the list back therefore have to keep the old text aside first.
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

QCoro::Task<Json> RecordListStore::getInjectedPrompts() { co_return readInjected(m_prefs); }

std::shared_ptr<const Json> RecordListStore::injectedPromptsSnapshot() {
    const quint64 revision = m_prefs.revision(QStringLiteral("injected_prompts"));
    // Read again only when the preference's revision has moved. Replacing the pointer leaves
    // snapshots already handed out unchanged. An unreadable text is held as an empty list too, so
    // its warning is not repeated at each call.
    if (!m_injected || revision != m_injectedRevision) {
        m_injected = std::make_shared<const Json>(readInjected(m_prefs));
        m_injectedRevision = revision;
    }
    return m_injected;
}

QCoro::Task<bool> RecordListStore::saveInjectedPrompts(Json prompts) {
    keepAsideUnreadable("injected_prompts");
    m_prefs.setString(QStringLiteral("injected_prompts"), dumpJson(prompts));
    co_return true;
}

QCoro::Task<bool> RecordListStore::addInjectedPrompt(Json &prompt) {
    // Has to come before the list is written: an unreadable list reads as empty below, and the
    // save would otherwise replace it with the new prompt alone.
    keepAsideUnreadable("injected_prompts");
    Json list = readInjected(m_prefs);
    // Ids are the current time in milliseconds as text, counted up past those in use. With
    // "1700000000000" taken, a prompt added in that same millisecond gets "1700000000001".
    QSet<QString> taken;
    for (const Json &p : list) taken.insert(toQString(textOf(p, "id")));
    qint64 ms = Clock::nowMillis();
    while (taken.contains(QString::number(ms))) ++ms;
    // Anything but a map is replaced by an empty one so that the id can be set. An id the caller
    // supplied is overwritten, and the caller sees the new one through the reference.
    if (!prompt.is_object()) prompt = Json::object();
    prompt["id"] = QString::number(ms).toStdString();
    list.push_back(prompt);
    m_prefs.setString(QStringLiteral("injected_prompts"), dumpJson(list));
    co_return true;
}

QCoro::Task<bool> RecordListStore::updateInjectedPrompt(Json prompt) {
    // An unreadable list reads as empty, so nothing matches, the result is false and the stored
    // text is not touched.
    Json list = readInjected(m_prefs);
    const std::string id = textOf(prompt, "id");
    for (Json &p : list) {
        // The contains check matters when the given prompt has no id: textOf then gives "", which
        // would otherwise match stored prompts without one.
        if (p.is_object() && p.contains("id") && textOf(p, "id") == id) {
            // The whole record is replaced, not merged; fields missing from the new prompt are
            // gone. Only the first match is changed.
            p = prompt;
            keepAsideUnreadable("injected_prompts");
            m_prefs.setString(QStringLiteral("injected_prompts"), dumpJson(list));
            co_return true;
        }
    }
    co_return false;
}

QCoro::Task<bool> RecordListStore::deleteInjectedPrompt(QString id) {
    keepAsideUnreadable("injected_prompts");
    Json list = readInjected(m_prefs);
    // Rebuilds the list without the matching prompts and keeps the order of the rest. True is
    // returned even if nothing matched.
    Json kept = Json::array();
    for (const Json &p : list)
        if (toQString(textOf(p, "id")) != id) kept.push_back(p);
    m_prefs.setString(QStringLiteral("injected_prompts"), dumpJson(kept));
    co_return true;
}

QCoro::Task<bool> RecordListStore::reorderInjectedPrompts(Json prompts) {
    keepAsideUnreadable("injected_prompts");
    // The given list replaces the stored one entirely. Nothing is merged, so callers pass every
    // prompt in the new order; one left out is removed.
    m_prefs.setString(QStringLiteral("injected_prompts"), dumpJson(prompts));
    co_return true;
}
