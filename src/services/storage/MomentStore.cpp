// Moments: the table operations handed on to the database service, and the preferences of
// the feed and its scheduled generation. The Unsplash access key rests in the secure store.
#include "services/storage/MomentStore.h"

#include "services/database/DbService.h"
#include "services/storage/KeyVault.h"
#include "services/storage/StorageDatabase.h"

#include "platform/Clock.h"
#include "platform/Preferences.h"

#include <QDebug>
#include <stdexcept>

namespace {

// Hands moment, comment and like operations to the database service, and keeps the feed's
// settings, the per-role schedules and one secret key outside the database. Table calls wait for
// initialisation first. Plain settings live in the preferences, where a value of the wrong type is
// an error rather than a silent default. The access key belongs in the secure store, and a copy
// found in the preferences takes precedence until it has been moved. Schedules are more lenient:
// an unreadable one reads as the default, so it should be copied aside before a save replaces it.
const QString kMaxChatRecords = QStringLiteral("moments_max_chat_records");
const QString kEnableImages = QStringLiteral("moments_enable_image_generation");
const QString kAccessKey = QStringLiteral("moments_unsplash_access_key");
const QString kSelectedApi = QStringLiteral("moments_selected_api_id");
const QString kSelectedChat = QStringLiteral("moments_selected_chat_id");
const QString kAutoConfigPrefix = QStringLiteral("moments_auto_config_");

// Separates "not set" from "set to something else": an absent value gives the fallback, a value of
// another type throws. The key is passed along only for the message.
template <class T>
T required(const PrefRead<T> &read, const QString &key, const T &fallback) {
    if (read.wrongType)
        throw std::runtime_error(("Preference " + key + " holds a value of another type").toStdString());
    return read.valueOr(fallback);
}

// As `required`, but without a fallback: absence is passed on as none, and a value of another type
// throws.
std::optional<QString> optionalText(const Preferences &prefs, const QString &key) {
    const auto read = prefs.readString(key);
    if (read.wrongType)
        throw std::runtime_error(("Preference " + key + " holds a value of another type").toStdString());
    return read.value;
}

// None becomes JSON null, so the key is still present in the resulting map.
Json optionalJson(const std::optional<QString> &text) { return text ? Json(text->toStdString()) : Json(nullptr); }

} // namespace

MomentStore::MomentStore(Preferences &preferences, StorageDatabase &database)
    : m_prefs(preferences), m_database(database) {}

// --- table operations ---

QCoro::Task<qint64> MomentStore::getRoleMomentsCount(QString roleId) {
    // service() is used only after initialisation has completed; each table operation below
    // follows this order and adds no checks of its own.
    co_await m_database.ensureInitialized();
    co_return co_await m_database.service().moments().getRoleMomentsCount(roleId);
}

QCoro::Task<std::vector<Json>> MomentStore::getRoleMoments(QString roleId, int limit, int offset) {
    co_await m_database.ensureInitialized();
    co_return co_await m_database.service().moments().getRoleMoments(roleId, limit, offset);
}

QCoro::Task<> MomentStore::createMoment(Json moment) {
    co_await m_database.ensureInitialized();
    co_await m_database.service().moments().createMoment(std::move(moment));
}

QCoro::Task<> MomentStore::updateMomentContent(QString momentId, QString content) {
    co_await m_database.ensureInitialized();
    co_await m_database.service().moments().updateMomentContent(momentId, content);
}

QCoro::Task<> MomentStore::updateMomentImages(QString momentId, QStringList images) {
    co_await m_database.ensureInitialized();
    co_await m_database.service().moments().updateMomentImages(momentId, images);
}

QCoro::Task<> MomentStore::deleteMoment(QString momentId) {
    co_await m_database.ensureInitialized();
    co_await m_database.service().moments().deleteMoment(momentId);
}

QCoro::Task<> MomentStore::deleteRoleMoments(QString roleId) {
    co_await m_database.ensureInitialized();
    co_await m_database.service().moments().deleteRoleMoments(roleId);
}

QCoro::Task<> MomentStore::addMomentComment(QString momentId, QString userName, QString content) {
    co_await m_database.ensureInitialized();
    co_await m_database.service().moments().addMomentComment(momentId, userName, content);
}

QCoro::Task<> MomentStore::updateMomentComment(qint64 commentId, QString content) {
    co_await m_database.ensureInitialized();
    co_await m_database.service().moments().updateMomentComment(commentId, content);
}

QCoro::Task<> MomentStore::deleteMomentComment(qint64 commentId) {
    co_await m_database.ensureInitialized();
    co_await m_database.service().moments().deleteMomentComment(commentId);
}

QCoro::Task<bool> MomentStore::toggleMomentLike(QString momentId, QString userName) {
    co_await m_database.ensureInitialized();
    co_return co_await m_database.service().moments().toggleMomentLike(momentId, userName);
}

QCoro::Task<std::vector<Json>> MomentStore::getRelatedChatRecords(QString momentId) {
    co_await m_database.ensureInitialized();
    co_return co_await m_database.service().moments().getRelatedChatRecords(momentId);
}

// --- preferences ---

QCoro::Task<qint64> MomentStore::getMomentsMaxChatRecords() {
    // 20 records apply until a count is saved.
    const qint64 v = required(m_prefs.readInt(kMaxChatRecords), kMaxChatRecords, qint64(20));
    co_return v;
}

QCoro::Task<bool> MomentStore::getMomentsEnableImageGeneration() {
    const bool v = required(m_prefs.readBool(kEnableImages), kEnableImages, false);
    co_return v;
}

QCoro::Task<QString> MomentStore::getMomentsUnsplashAccessKey() {
    // A plain preference wins over the secure store, because it has not been moved yet. The secure
    // store is updated before the preference is removed, so a failure in between leaves the key
    // where it was and the next read tries again. An empty preference counts as "no key" and
    // erases the stored one.
    if (const auto plain = optionalText(m_prefs, kAccessKey)) {
        // Left in the preferences by an older version: moved into the secure store.
        if (plain->isEmpty()) co_await KeyVault::instance().erase(kAccessKey);
        else co_await KeyVault::instance().write(kAccessKey, *plain);
        // The preference may have changed while the secure store was working. If "A" was moved and
        // "B" has been saved meanwhile, "B" stays here and is moved at the next read.
        if (m_prefs.readString(kAccessKey).value == plain) m_prefs.remove(kAccessKey);
        const QString key = *plain;
        co_return key;
    }
    const auto stored = co_await KeyVault::instance().read(kAccessKey);
    // No stored key is reported as an empty text, not as an error.
    co_return stored.value_or(QString());
}

QCoro::Task<std::optional<QString>> MomentStore::getMomentsSelectedApiId() {
    co_return optionalText(m_prefs, kSelectedApi);
}

QCoro::Task<std::optional<QString>> MomentStore::getMomentsSelectedChatId() {
    co_return optionalText(m_prefs, kSelectedChat);
}

QCoro::Task<> MomentStore::saveMomentsMaxChatRecords(qint64 count) {
    m_prefs.setInt(kMaxChatRecords, count);
    co_return;
}

QCoro::Task<> MomentStore::saveMomentsEnableImageGeneration(bool enabled) {
    m_prefs.setBool(kEnableImages, enabled);
    co_return;
}

QCoro::Task<> MomentStore::saveMomentsUnsplashAccessKey(QString key) {
    // An empty key means removal, so no empty secret is stored.
    if (key.isEmpty()) co_await KeyVault::instance().erase(kAccessKey);
    else co_await KeyVault::instance().write(kAccessKey, key);
    // Needed even though the key now rests in the secure store: a plain copy left behind would win
    // at the next getMomentsUnsplashAccessKey and overwrite the new key. It comes last so that a
    // failed secure-store call leaves the preference untouched.
    m_prefs.remove(kAccessKey);
}

QCoro::Task<> MomentStore::saveMomentsSelectedApiId(std::optional<QString> id) {
    // Only none removes the choice; an empty text is stored as it is, unlike the chat id below.
    if (id) m_prefs.setString(kSelectedApi, *id);
    else m_prefs.remove(kSelectedApi);
    co_return;
}

QCoro::Task<> MomentStore::saveMomentsSelectedChatId(std::optional<QString> id) {
    // An empty id is treated as no choice, so the getter later returns none instead of "".
    if (id && !id->isEmpty()) m_prefs.setString(kSelectedChat, *id);
    else m_prefs.remove(kSelectedChat);
    co_return;
}

QCoro::Task<Json> MomentStore::getMomentsConfig() {
    Json config = Json::object();
    // The getters throw on a preference of the wrong type, so one such value fails the whole call
    // and no partial map is returned. Asking for the key may also move it into the secure store.
    config["maxChatRecords"] = co_await getMomentsMaxChatRecords();
    config["enableImageGeneration"] = co_await getMomentsEnableImageGeneration();
    config["unsplashAccessKey"] = (co_await getMomentsUnsplashAccessKey()).toStdString();
    config["selectedApiId"] = optionalJson(co_await getMomentsSelectedApiId());
    config["selectedChatId"] = optionalJson(co_await getMomentsSelectedChatId());
    co_return config;
}

QCoro::Task<> MomentStore::saveMomentsConfig(bool enableImageGeneration, qint64 maxChatRecords,
                                             std::optional<QString> selectedApiId,
                                             std::optional<QString> selectedChatId, QString unsplashAccessKey) {
    // Each argument replaces its setting, so callers pass the full current state: none for an id
    // clears it and an empty key erases the secret. The secure store comes last; if it fails, the
    // other four settings are already saved and the error reaches the caller.
    co_await saveMomentsMaxChatRecords(maxChatRecords);
    co_await saveMomentsEnableImageGeneration(enableImageGeneration);
    co_await saveMomentsSelectedApiId(selectedApiId);
    co_await saveMomentsSelectedChatId(selectedChatId);
    co_await saveMomentsUnsplashAccessKey(unsplashAccessKey);
}

// Builds a fresh map at each call, so callers may change the result. Scheduling is off both as a
// whole and per slot; the slots are at 9, 13 and 20 hours, notify when enabled, and have no last
// run date yet.
Json MomentStore::defaultMomentsAutoConfig() {
    Json config = Json::object();
    config["enabled"] = false;
    Json groups = Json::array();
    // The hours are doubles, so they are kept as JSON floating-point numbers and not as integers.
    for (double hour : {9.0, 13.0, 20.0}) {
        Json slot = Json::object();
        slot["hour"] = hour;
        slot["enabled"] = false;
        slot["notify"] = true;
        slot["lastRunDate"] = nullptr;
        groups.push_back(std::move(slot));
    }
    config["groups"] = std::move(groups);
    return config;
}

QCoro::Task<Json> MomentStore::getMomentsAutoConfig(QString roleId) {
    const auto read = m_prefs.readString(kAutoConfigPrefix + roleId);
    // A role without a schedule is normal and gets the default silently; the warning below is for
    // values that exist but cannot be used.
    if (!read.wrongType && (!read.value || read.value->isEmpty())) co_return defaultMomentsAutoConfig();
    QString error;
    auto parsed = read.value ? parseJson(*read.value, &error) : std::nullopt;
    if (parsed && parsed->is_object()) co_return std::move(*parsed);
    // The parser leaves no message when the text is valid JSON of the wrong shape. "[1]" parses,
    // is not an object, and is logged as "not an object".
    if (error.isEmpty()) error = read.wrongType ? QStringLiteral("not a text") : QStringLiteral("not an object");
    qWarning().noquote() << QStringLiteral("解析角色自动生成配置失败: ") + error;
    co_return defaultMomentsAutoConfig();
}

QCoro::Task<> MomentStore::saveMomentsAutoConfig(QString roleId, Json schedule) {
    // Replaces whatever is stored without looking at it. To preserve an unreadable schedule,
    // keepAsideUnreadableMomentsAutoConfig has to run before this. The key is the prefix plus the
    // role id: role "r1" is stored under "moments_auto_config_r1".
    m_prefs.setString(kAutoConfigPrefix + roleId, dumpJson(schedule));
    co_return;
}

QCoro::Task<> MomentStore::removeMomentsAutoConfig(QString roleId) {
    m_prefs.remove(kAutoConfigPrefix + roleId);
    co_return;
}

QCoro::Task<std::optional<QString>> MomentStore::keepAsideUnreadableMomentsAutoConfig(QString roleId) {
    const QString key = kAutoConfigPrefix + roleId;
    // The kind is asked first because the value may be of another type than text, and such a value
    // is also worth keeping.
    const PrefKind kind = m_prefs.kind(key);
    if (kind == PrefKind::Absent) co_return std::nullopt;
    if (kind == PrefKind::String) {
        const QString text = m_prefs.getString(key);
        // The same test as in getMomentsAutoConfig: empty texts and JSON objects are readable
        // there, so there is nothing to rescue. The two must stay in step, or a readable schedule
        // would be copied or an unreadable one lost.
        if (text.isEmpty()) co_return std::nullopt;
        const auto parsed = parseJson(text);
        if (parsed && parsed->is_object()) co_return std::nullopt;
    }
    // For role "r1" at 1700000000000 ms the copy goes to
    // "moments_auto_config_r1_unreadable_1700000000000".
    const QString aside = key + QStringLiteral("_unreadable_") + QString::number(Clock::nowMillis());
    // Each kind is copied with its own getter and setter, so the copy keeps its type as well as
    // its value. The original key is left alone; the following save replaces it.
    switch (kind) {
    case PrefKind::String: m_prefs.setString(aside, m_prefs.getString(key)); break;
    case PrefKind::Bool: m_prefs.setBool(aside, m_prefs.getBool(key)); break;
    case PrefKind::Int: m_prefs.setInt(aside, m_prefs.getInt(key)); break;
    case PrefKind::Real: m_prefs.setReal(aside, m_prefs.getReal(key)); break;
    case PrefKind::StringList: m_prefs.setStringList(aside, m_prefs.getStringList(key)); break;
    default:
        // A value the typed store cannot copy: nothing is kept, and the save goes on.
        qWarning().noquote() << QStringLiteral("无法另存不可读的自动生成配置: ") + key;
        co_return std::nullopt;
    }
    qWarning().noquote() << QStringLiteral("不可读的自动生成配置已另存为: ") + aside;
    co_return aside;
}
