// Simple settings, drafts, search history and display defaults.
#include "services/storage/SettingsStore.h"

#include "core/Deployment.h"
#include "platform/Preferences.h"

#include <QDebug>
#include <algorithm>
#include <stdexcept>

namespace {

// Typed readers fail on a value of another kind rather than guessing.
template <class T>
T required(const PrefRead<T> &read, const char *key, const T &fallback) {
    // Tested before valueOr, so a value stored with another type raises an error that names the
    // key instead of passing for an absent one and turning into the fallback.
    if (read.wrongType) throw std::runtime_error(std::string("Preference ") + key + " holds a value of another type");
    return read.valueOr(fallback);
}

} // namespace

// Holds a reference, not a copy: the Preferences object must outlive this store.
SettingsStore::SettingsStore(Preferences &preferences) : m_prefs(preferences) {}

// Has no fallback: the optional is handed on as read, so a missing prompt is left for the caller
// to handle.
QCoro::Task<std::optional<QString>> SettingsStore::getSystemPrompt() {
    const auto read = m_prefs.readString(QStringLiteral("system_prompt"));
    if (read.wrongType) throw std::runtime_error("Preference system_prompt holds a value of another type");
    co_return read.value;
}

// Defines a reader that returns the stored integer or the fallback and throws through required()
// on another type. The key must be a string literal, since QStringLiteral and the error text both
// take it. The fallback is cast to qint64 so that T is deduced alike from the read and from the
// fallback.
#define KOVRA_INT_READER(name, key, fallback)                                                                          \
    QCoro::Task<qint64> SettingsStore::name() {                                                                        \
        const qint64 v = required(m_prefs.readInt(QStringLiteral(key)), key, qint64(fallback));                        \
        co_return v;                                                                                                   \
    }
// The flags share one fallback: a switch that was never stored reads as false.
#define KOVRA_BOOL_READER(name, key)                                                                                   \
    QCoro::Task<bool> SettingsStore::name() {                                                                          \
        const bool v = required(m_prefs.readBool(QStringLiteral(key)), key, false);                                    \
        co_return v;                                                                                                   \
    }

// Each key must match the one its setter writes, character for character; a reader with a
// differing key would go on returning its fallback without an error. The page size, for example,
// is 100 until setChatMessagePageSize stores another.
KOVRA_INT_READER(getHistoryCount, "history_count", 10)
KOVRA_INT_READER(getMaxTokens, "max_tokens", 10000)
KOVRA_INT_READER(getGroupChatHistoryCount, "group_chat_history_count", 20)
KOVRA_INT_READER(getGroupChatMaxTokens, "group_chat_max_tokens", 20000)
KOVRA_INT_READER(getChatMessagePageSize, "chat_message_page_size", 100)
KOVRA_BOOL_READER(getEnableTemperature, "enable_temperature")
KOVRA_BOOL_READER(getGroupChatEnabled, "group_chat_enabled")
KOVRA_BOOL_READER(isLabEnabled, "lab_enabled")
KOVRA_BOOL_READER(isFloatingBallEnabled, "floating_ball_enabled")
KOVRA_BOOL_READER(getCloudChatSyncEnabled, "cloud_chat_sync_enabled")

QCoro::Task<double> SettingsStore::getTemperature() {
    // The fallback is written 0.0 rather than 0, because T is deduced from both the read and the
    // fallback and has to come out as double in each.
    const double v = required(m_prefs.readReal(QStringLiteral("temperature")), "temperature", 0.0);
    co_return v;
}

// One save covers all five keys, so a caller that wants to change a single one must pass the
// current values of the other four or it overwrites them. Ranges are not checked here.
QCoro::Task<> SettingsStore::saveSystemPrompt(QString systemPrompt, qint64 historyCount, qint64 maxTokens,
                                              bool enableTemperature, double temperature) {
    m_prefs.setString(QStringLiteral("system_prompt"), systemPrompt);
    m_prefs.setInt(QStringLiteral("history_count"), historyCount);
    m_prefs.setInt(QStringLiteral("max_tokens"), maxTokens);
    m_prefs.setBool(QStringLiteral("enable_temperature"), enableTemperature);
    m_prefs.setReal(QStringLiteral("temperature"), temperature);
    co_return;
}

QCoro::Task<> SettingsStore::saveGroupChatEnabled(bool enabled) {
    m_prefs.setBool(QStringLiteral("group_chat_enabled"), enabled);
    co_return;
}

QCoro::Task<> SettingsStore::setLabEnabled(bool enabled) {
    m_prefs.setBool(QStringLiteral("lab_enabled"), enabled);
    co_return;
}

// Both limits go under group_chat_ keys, apart from the history_count and max_tokens written by
// saveSystemPrompt, so changing one pair leaves the other alone.
QCoro::Task<> SettingsStore::saveGroupChatSettings(qint64 historyCount, qint64 maxTokens) {
    m_prefs.setInt(QStringLiteral("group_chat_history_count"), historyCount);
    m_prefs.setInt(QStringLiteral("group_chat_max_tokens"), maxTokens);
    co_return;
}

QCoro::Task<> SettingsStore::setChatMessagePageSize(qint64 size) {
    m_prefs.setInt(QStringLiteral("chat_message_page_size"), size);
    co_return;
}

QCoro::Task<> SettingsStore::setFloatingBallEnabled(bool enabled) {
    m_prefs.setBool(QStringLiteral("floating_ball_enabled"), enabled);
    co_return;
}

// Gives 0.3 when nothing is stored. The range is kept by the setter; this reader returns the
// stored number as it stands.
QCoro::Task<double> SettingsStore::getFloatingBallAlpha() {
    const double v = required(m_prefs.readReal(QStringLiteral("floating_ball_alpha")), "floating_ball_alpha", 0.3);
    co_return v;
}

QCoro::Task<> SettingsStore::setFloatingBallAlpha(double alpha) {
    // A value out of range is pulled to the nearer end instead of being refused: 1.4 is stored as
    // 1.0 and -0.2 as 0.0.
    m_prefs.setReal(QStringLiteral("floating_ball_alpha"), std::clamp(alpha, 0.0, 1.0));
    co_return;
}

// Both coordinates sit in one JSON text, such as {"x":120.0,"y":48.5}, so they are stored in a
// single write. A text that does not parse to an object with two numbers counts as no position,
// without an error or a log line.
QCoro::Task<std::optional<QPointF>> SettingsStore::getFloatingBallPosition() {
    const auto read = m_prefs.readString(QStringLiteral("floating_ball_position"));
    if (!read.value) co_return std::nullopt;
    const auto parsed = parseJson(*read.value);
    if (!parsed || !parsed->is_object()) co_return std::nullopt;
    const auto x = parsed->find("x"), y = parsed->find("y");
    // The end checks come before is_number(), since an end iterator must not be dereferenced.
    // Whole numbers pass as well as reals: is_number() accepts both and get<double>() converts.
    if (x == parsed->end() || y == parsed->end() || !x->is_number() || !y->is_number()) co_return std::nullopt;
    co_return QPointF(x->get<double>(), y->get<double>());
}

QCoro::Task<> SettingsStore::saveFloatingBallPosition(double x, double y) {
    Json position = Json::object();
    position["x"] = x;
    position["y"] = y;
    m_prefs.setString(QStringLiteral("floating_ball_position"), dumpJson(position));
    co_return;
}

QCoro::Task<std::optional<QString>> SettingsStore::getFloatingBallLastRoute() {
    const auto read = m_prefs.readString(QStringLiteral("floating_ball_last_route"));
    if (read.wrongType) throw std::runtime_error("Preference floating_ball_last_route holds a value of another type");
    co_return read.value;
}

QCoro::Task<> SettingsStore::setFloatingBallLastRoute(QString route) {
    m_prefs.setString(QStringLiteral("floating_ball_last_route"), route);
    co_return;
}

QCoro::Task<> SettingsStore::setCloudChatSyncEnabled(bool enabled) {
    m_prefs.setBool(QStringLiteral("cloud_chat_sync_enabled"), enabled);
    co_return;
}

// Until an address is stored, the deployment's cloud_server_url is returned. It is looked up at
// each call and not written to the preferences here, so a changed deployment value takes effect
// for a user who has set no address.
QCoro::Task<QString> SettingsStore::getCloudApiBaseUrl() {
    const QString v = required(m_prefs.readString(QStringLiteral("cloud_api_base_url")), "cloud_api_base_url",
                               Deployment::value("cloud_server_url"));
    co_return v;
}

QCoro::Task<> SettingsStore::setCloudApiBaseUrl(QString url) {
    m_prefs.setString(QStringLiteral("cloud_api_base_url"), url);
    co_return;
}

// The chat id is part of the key, so each chat has its own list. The list counts as a whole: with
// ["a", 3, "b"] the 3 discards the "a" already read, and the result is an empty set, not a partial
// one.
QSet<QString> SettingsStore::getNotebookAutoLoadCategories(const QString &chatId) {
    const auto read = m_prefs.readString(QStringLiteral("notebook_auto_load_categories_") + chatId);
    QSet<QString> out;
    if (!read.value) return out;
    QString error;
    const auto parsed = parseJson(*read.value, &error);
    // A text that parses but is no array needs a message of its own for the warning at the end.
    if (parsed && !parsed->is_array()) error = QStringLiteral("not a list");
    if (parsed && parsed->is_array()) {
        for (const Json &item : *parsed) {
            if (!item.is_string()) {
                error = QStringLiteral("an element is not a text");
                out.clear();
                break;
            }
            out.insert(toQString(item.get<std::string>()));
        }
        // The error text doubles as the failure flag: a list broken off in the loop has set it and
        // falls through to the warning, while an empty one means that each element was inserted.
        if (error.isEmpty()) return out;
    }
    qWarning().noquote() << "Error parsing notebook auto load categories: " + error;
    return {};
}

// Replaces the chat's whole list. Duplicates are dropped and the first occurrence keeps its place:
// b, a, b is stored as ["b","a"]. An empty list is stored as [] rather than removed.
QCoro::Task<> SettingsStore::saveNotebookAutoLoadCategories(QString chatId, QStringList categories) {
    Json list = Json::array();
    QSet<QString> seen;
    for (const QString &c : categories)
        if (!seen.contains(c)) {
            seen.insert(c);
            list.push_back(c.toStdString());
        }
    m_prefs.setString(QStringLiteral("notebook_auto_load_categories_") + chatId, dumpJson(list));
    co_return;
}

// --- drafts ---

namespace {

// The drafts of all chats share one JSON object, so each change reads the whole map, edits it and
// writes it back. An unreadable text gives an empty object, and the next saved draft then replaces
// that text with a map holding the new draft alone.
Json readDrafts(const Preferences &prefs) {
    const auto read = prefs.readString(QStringLiteral("draft_messages"));
    Json out = Json::object();
    if (!read.value) return out;
    QString error;
    const auto parsed = parseJson(*read.value, &error);
    if (!parsed || !parsed->is_object()) {
        qWarning().noquote() << QStringLiteral("解析草稿消息失败: ") +
                                    (error.isEmpty() ? QStringLiteral("not an object") : error);
        return out;
    }
    // Each value is made a text here, which is what lets the callers use get<std::string>()
    // without a type check: a stored number 5 becomes "5".
    for (const auto &item : parsed->items())
        out[item.key()] = item.value().is_string() ? item.value().get<std::string>() : item.value().dump();
    return out;
}

} // namespace

// A chat with no entry gives an empty QString, so callers need no separate check for a missing
// draft.
QCoro::Task<QString> SettingsStore::getDraftMessage(QString chatId) {
    const Json drafts = readDrafts(m_prefs);
    const auto it = drafts.find(chatId.toStdString());
    co_return it == drafts.end() ? QString() : toQString(it->get<std::string>());
}

// No co_await stands between the read and the write, so no other coroutine on this thread can
// change the map in between and have its change lost. A failure is logged and swallowed, so the
// caller cannot tell it from success. An empty text is stored as an entry; deleteDraftMessage is
// what drops one.
QCoro::Task<> SettingsStore::saveDraftMessage(QString chatId, QString text) {
    try {
        Json drafts = readDrafts(m_prefs);
        drafts[chatId.toStdString()] = text.toStdString();
        m_prefs.setString(QStringLiteral("draft_messages"), dumpJson(drafts));
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("保存草稿消息失败: ") + QString::fromUtf8(e.what());
    }
    co_return;
}

QCoro::Task<> SettingsStore::deleteDraftMessage(QString chatId) {
    try {
        Json drafts = readDrafts(m_prefs);
        // erase returns the number of entries removed, so deleting a draft that does not exist
        // leaves the preference unwritten.
        if (drafts.erase(chatId.toStdString()) > 0)
            m_prefs.setString(QStringLiteral("draft_messages"), dumpJson(drafts));
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("删除草稿消息失败: ") + QString::fromUtf8(e.what());
    }
    co_return;
}

// --- replies in progress ---

namespace {

const QString kPendingReplies = QStringLiteral("pending_replies");

// An unreadable map is treated as empty. Its text stays in the preferences until addPendingReply
// writes a new map over it, so the warning can come up more than once.
Json readPendingReplies(const Preferences &prefs) {
    const auto read = prefs.readString(kPendingReplies);
    if (!read.value) return Json::object();
    const auto parsed = parseJson(*read.value);
    if (!parsed || !parsed->is_object()) {
        qWarning().noquote() << "SettingsStore - the replies in progress are unreadable; they are dropped";
        return Json::object();
    }
    return *parsed;
}

// An entry that is no object, a missing key and a value that is not text all give an empty string,
// so callers can walk a damaged list without an exception.
QString fieldText(const Json &entry, const char *key) {
    if (!entry.is_object()) return {};
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

} // namespace

// Entries without a reply id are left out, as that id is what removePendingReply finds them by. A
// missing user id is let through as an empty text. The stored order is kept.
std::vector<SettingsStore::PendingReply> SettingsStore::getPendingReplies(const QString &chatId) const {
    std::vector<PendingReply> out;
    const Json all = readPendingReplies(m_prefs);
    const auto it = all.find(chatId.toStdString());
    if (it == all.end() || !it->is_array()) return out;
    for (const Json &entry : *it) {
        PendingReply pending{fieldText(entry, "user"), fieldText(entry, "reply")};
        if (!pending.replyRowId.isEmpty()) out.push_back(std::move(pending));
    }
    return out;
}

QCoro::Task<> SettingsStore::addPendingReply(QString chatId, QString userRowId, QString replyRowId) {
    Json all = readPendingReplies(m_prefs);
    // operator[] adds a null value for a chat not yet in the map; the next check turns that, or a
    // value of another kind, into an empty list before push_back.
    Json &list = all[chatId.toStdString()];
    if (!list.is_array()) list = Json::array();
    list.push_back(Json{{"user", userRowId.toStdString()}, {"reply", replyRowId.toStdString()}});
    m_prefs.setString(kPendingReplies, dumpJson(all));
    // The record is of use only if it outlives the process, so the write is forced and checked
    // here rather than left for later.
    if (!m_prefs.flush()) throw std::runtime_error("the reply in progress cannot be recorded");
    co_return;
}

// Copies the entries to keep into a new list instead of erasing while iterating; several entries
// with the same reply id go together.
QCoro::Task<> SettingsStore::removePendingReply(QString chatId, QString replyRowId) {
    Json all = readPendingReplies(m_prefs);
    const auto it = all.find(chatId.toStdString());
    if (it == all.end() || !it->is_array()) co_return;
    Json kept = Json::array();
    for (const Json &entry : *it)
        if (fieldText(entry, "reply") != replyRowId) kept.push_back(entry);
    // Equal sizes mean that nothing matched, so there is nothing to write or flush.
    if (kept.size() == it->size()) co_return;
    // The last entry takes the chat's key with it, so finished chats do not pile up in the map as
    // empty lists.
    if (kept.empty()) all.erase(it);
    else *it = std::move(kept);
    m_prefs.setString(kPendingReplies, dumpJson(all));
    if (!m_prefs.flush()) qWarning().noquote() << "SettingsStore - the finished reply stays recorded as in progress";
    co_return;
}

// --- an exchange ended at the next opening ---

namespace {
const QString kUnsavedReplies = QStringLiteral("unsaved_replies");

// An unreadable map counts as empty; its text is replaced when keepRecoveredExchange next stores a
// received text.
Json readUnsavedReplies(const Preferences &prefs) {
    const auto read = prefs.readString(kUnsavedReplies);
    if (!read.value) return Json::object();
    const auto parsed = parseJson(*read.value);
    if (!parsed || !parsed->is_object()) {
        qWarning().noquote() << "SettingsStore - the kept unsaved replies are unreadable; they are dropped";
        return Json::object();
    }
    return *parsed;
}
} // namespace

// Both texts are set first and flushed once, so the caller gets one outcome for the pair: either
// both count as kept, or an exception says that neither does.
QCoro::Task<> SettingsStore::keepRecoveredExchange(QString chatId, QString userText, QString receivedText) {
    const std::string key = chatId.toStdString();
    // What the file holds, put back when the write fails: the texts count as kept only once
    // written.
    const auto oldDrafts = m_prefs.readString(QStringLiteral("draft_messages"));
    const auto oldKept = m_prefs.readString(kUnsavedReplies);
    // An empty optional means the key was absent before, so it is removed again; setting an empty
    // text would leave behind a key that was not there.
    const auto restore = [this](const QString &name, const std::optional<QString> &value) {
        if (value) m_prefs.setString(name, *value);
        else m_prefs.remove(name);
    };
    if (!userText.isEmpty()) {
        Json drafts = readDrafts(m_prefs);
        const auto it = drafts.find(key);
        // With nothing typed, or a draft equal to userText, the draft becomes userText alone, so
        // the same text is not doubled. With userText "Hi" and a draft "Bye" it becomes "Hi", a
        // line of three dashes, then "Bye".
        const QString typed = it == drafts.end() ? QString() : toQString(it->get<std::string>());
        // As the chat input refills a rolled-back text above what was typed since.
        const QString draft = typed.isEmpty() || typed == userText ? userText
                                                                   : userText + QStringLiteral("\n---\n") + typed;
        drafts[key] = draft.toStdString();
        m_prefs.setString(QStringLiteral("draft_messages"), dumpJson(drafts));
    }
    if (!receivedText.isEmpty()) {
        Json kept = readUnsavedReplies(m_prefs);
        // One text is kept per chat: an earlier one that was not yet taken is replaced.
        kept[key] = receivedText.toStdString();
        m_prefs.setString(kUnsavedReplies, dumpJson(kept));
    }
    if (!m_prefs.flush()) {
        restore(QStringLiteral("draft_messages"), oldDrafts.value);
        restore(kUnsavedReplies, oldKept.value);
        throw std::runtime_error("the unfinished exchange cannot be kept");
    }
    co_return;
}

// A second call for the same chat gives nullopt, as the entry is erased with the first. A value
// that is not text is erased too, but reported as nullopt.
QCoro::Task<std::optional<QString>> SettingsStore::takeUnsavedReply(QString chatId) {
    Json kept = readUnsavedReplies(m_prefs);
    const auto it = kept.find(chatId.toStdString());
    if (it == kept.end()) co_return std::nullopt;
    // Copied out before erase(it), which makes the iterator invalid.
    const std::optional<QString> text = it->is_string() ? std::optional<QString>(toQString(it->get<std::string>()))
                                                        : std::nullopt;
    kept.erase(it);
    if (kept.empty()) m_prefs.remove(kUnsavedReplies);
    else m_prefs.setString(kUnsavedReplies, dumpJson(kept));
    // A failed write is only logged, because the text is still handed to the caller; it may then
    // be offered again later.
    if (!m_prefs.flush()) qWarning().noquote() << "SettingsStore - the offered unsaved reply stays kept";
    co_return text;
}

// --- search history ---

QCoro::Task<QStringList> SettingsStore::getSearchKeywordHistory() {
    const QStringList list = m_prefs.getStringList(QStringLiteral("search_keyword_history"));
    co_return list;
}

QCoro::Task<> SettingsStore::saveSearchKeywordHistory(QString keyword) {
    QStringList list = m_prefs.getStringList(QStringLiteral("search_keyword_history"));
    // Removing before prepending moves a repeated keyword to the front instead of listing it
    // twice: with a, b, c stored, c gives c, a, b. The match is exact, including case. The cap
    // comes last, so a 21st keyword pushes out the oldest.
    list.removeAll(keyword);
    list.prepend(keyword);
    while (list.size() > 20) list.removeLast();
    m_prefs.setStringList(QStringLiteral("search_keyword_history"), list);
    co_return;
}

QCoro::Task<> SettingsStore::clearSearchKeywordHistory() {
    m_prefs.remove(QStringLiteral("search_keyword_history"));
    co_return;
}

// --- display defaults ---

QCoro::Task<std::optional<Json>> SettingsStore::getDefaultDisplaySettings() {
    const auto read = m_prefs.readString(QStringLiteral("default_display_settings"));
    // An empty text counts as not set and gives nullopt without a warning, whereas a text that
    // does not parse to an object is logged.
    if (!read.value || read.value->isEmpty()) co_return std::nullopt;
    QString error;
    auto parsed = parseJson(*read.value, &error);
    if (!parsed || !parsed->is_object()) {
        qWarning().noquote() << QStringLiteral("解析默认显示设置失败: ") +
                                    (error.isEmpty() ? QStringLiteral("not an object") : error);
        co_return std::nullopt;
    }
    co_return parsed;
}

// Takes any Json, but the getter accepts objects only: a list saved here would read back as
// nullopt with a warning.
QCoro::Task<> SettingsStore::saveDefaultDisplaySettings(Json settings) {
    m_prefs.setString(QStringLiteral("default_display_settings"), dumpJson(settings));
    co_return;
}

QCoro::Task<> SettingsStore::clearDefaultDisplaySettings() {
    m_prefs.remove(QStringLiteral("default_display_settings"));
    co_return;
}
