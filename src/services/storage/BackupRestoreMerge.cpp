/*
 * Combines archived JSON values with local ones and says what had to be left out. A preference
 * takes one path: its index entry is found, its text is parsed under the size limit, its outer
 * kind is checked against the kShapes table and its elements are filtered by that table;
 * preferenceNote then words the outcome for the user. The merges differ in how they match: whole
 * lists by id text, chosen items and events by the id as stored, objects by key. Nothing here
 * changes shared state, so the merge functions can be called in any order.
 */
#include "services/storage/BackupRestoreMerge.h"

#include "core/OutsideJson.h"

#include <QHash>
#include <QRegularExpression>

namespace BackupRestoreMerge {

std::optional<Json> parse(const QByteArray &text, QString *error) {
    return parseOutsideJson(text, kMaxJsonBytes, error);
}

bool looksLikeId(const QString &text) {
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression word(QStringLiteral("^[a-zA-Z0-9]+$"));
    if (uuid.match(text).hasMatch() || digits.match(text).hasMatch()) return true;
    // The limit of 16 holds for mixed words only; a run of digits of any length has already passed
    // above.
    return text.size() <= 16 && word.match(text).hasMatch();
}

// "1712_cover.png" gives "1712" from the first part; "my-photo_1712.png" gives "1712" from the
// last, as the hyphen rules out the first.
QString extractIdFromFileName(const QString &fileName) {
    QString rest = fileName;
    // Only the last extension goes: "12_a.tar.gz" becomes "12_a.tar". A name that ends in a dot
    // keeps it.
    if (const qsizetype dot = rest.lastIndexOf(QLatin1Char('.')); dot >= 0 && dot + 1 < rest.size()) rest.truncate(dot);
    const QStringList parts = rest.split(QLatin1Char('_'));
    if (parts.size() > 1) {
        if (looksLikeId(parts.first())) return parts.first();
        if (looksLikeId(parts.last())) return parts.last();
    }
    return rest;
}

// The number 7 and the text "7" both come out as 7, which is why mergeListById treats them as one
// id while mergeChosenItems does not.
QString idText(const Json &id) {
    if (id.is_string()) return QString::fromStdString(id.get<std::string>());
    return dumpJson(id);
}

QStringList chosenIds(const Json &itemMap) {
    QStringList out;
    if (!itemMap.is_object()) return out;
    for (const auto &[key, value] : itemMap.items()) {
        // The type test comes first because get<bool>() raises on another type; a text "true" does
        // not count as chosen.
        if (!value.is_boolean() || !value.get<bool>()) continue;
        // Undoes itemKeyOf: "7:Anna: v2" gives "7", so colons in the name do no harm.
        const QString id = QString::fromStdString(key).section(QLatin1Char(':'), 0, 0);
        if (!id.isEmpty()) out << id;
    }
    return out;
}

bool narrows(const Json *itemMap) { return itemMap && itemMap->is_object() && !itemMap->empty(); }

// Current [{id 7}, {id 8}] with archived [{id "7"}, {id 9}] gives "7", 8, 9: the archived record
// takes the first place. Repeated ids within one list collapse the same way, the last one winning.
Json mergeListById(const Json &current, const Json &archived) {
    Json out = Json::array();
    // Id text to position in out. Elements are only replaced or appended, so a stored position
    // stays valid.
    QHash<QString, size_t> at;
    auto take = [&](const Json &list) {
        if (!list.is_array()) return;
        for (const Json &item : list) {
            if (!item.is_object() || !item.contains("id")) continue;
            const QString id = idText(item.at("id"));
            if (auto it = at.find(id); it != at.end()) {
                out[*it] = item;
            } else {
                at.insert(id, out.size());
                out.push_back(item);
            }
        }
    };
    // The order decides who wins: the list taken second overwrites the first.
    take(current);
    take(archived);
    return out;
}

// The merge is one level deep: {"a": {"x": 1}} with {"a": {"y": 2}} gives {"a": {"y": 2}}. A side
// that is not an object counts as empty.
Json mergeObject(const Json &current, const Json &archived) {
    Json out = current.is_object() ? current : Json::object();
    if (archived.is_object())
        for (const auto &[key, value] : archived.items()) out[key] = value;
    return out;
}

// Unlike mergeListById, local elements without an id stay where they are.
Json mergeChosenItems(const Json &current, const Json &chosen) {
    Json out = current.is_array() ? current : Json::array();
    if (!chosen.is_array()) return out;
    for (const Json &item : chosen) {
        bool replaced = false;
        if (item.is_object() && item.contains("id")) {
            // The search covers items appended earlier in this call too, so of two chosen items
            // with the same id the later one remains.
            for (Json &element : out) {
                if (element.is_object() && element.contains("id") && element.at("id") == item.at("id")) {
                    element = item;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out.push_back(item);
    }
    return out;
}

Json mergeEvents(const Json &local, const Json &archived) {
    return mergeChosenItems(local.is_array() ? local : Json::array(), archived.is_array() ? archived : Json::array());
}

namespace {

// Records are JSON objects and Texts are JSON strings. Only this outer type is tested; the fields
// inside a record are not looked at.
enum class Elements { Records, Texts };

// One row per preference key: list tells whether the parsed value must be an array or an object,
// elements what it may contain.
struct Shape {
    const char *key;
    bool list;
    Elements elements;
    // Read as UTF-8 by preferenceNote, while en is read as Latin-1 and so should stay plain ASCII.
    const char *zh;
    const char *en;
};

// What each store reads (RecordListStore, ApiConfigStore, CardHubSources, KnowledgeBookStore).
constexpr Shape kShapes[] = {
    {"api_configs", true, Elements::Records, "API配置", "API configurations"},
    {"role_configs", true, Elements::Records, "角色配置", "Roles"},
    {"mask_configs", true, Elements::Records, "面具配置", "Masks"},
    {"injected_prompts", true, Elements::Records, "提示词注入", "Injected prompts"},
    {"home_api_urls", true, Elements::Records, "发现页设置", "Home settings"},
    {"custom_prompts", false, Elements::Texts, "自定义提示词", "Custom prompts"},
    {"knowledge_books_meta", false, Elements::Records, "知识库分组与时间", "Knowledge book groups and times"},
};

// Null for a key without a row. The pointer leads into the constant table and stays valid for the
// whole run.
const Shape *shapeOf(const QString &key) {
    for (const Shape &shape : kShapes)
        if (key == QLatin1String(shape.key)) return &shape;
    return nullptr;
}

bool fits(const Json &element, Elements elements) {
    switch (elements) {
    case Elements::Texts: return element.is_string();
    case Elements::Records: return element.is_object();
    }
    return false;
}

} // namespace

bool hasShape(const QString &key) { return shapeOf(key) != nullptr; }

bool holdsList(const QString &key) {
    const Shape *shape = shapeOf(key);
    return shape && shape->list;
}

// For role_configs, the text ["a", {"id": 1}] gives the value [{"id": 1}] with skipped 1, while {}
// gives WrongKind and no value.
ArchivedPreference readArchivedPreference(const QString &key, const Json &entry) {
    using Problem = ArchivedPreference::Problem;
    ArchivedPreference out;
    const Shape *shape = shapeOf(key);
    const Json *value = nullptr;
    if (entry.is_object())
        if (const auto it = entry.find("value"); it != entry.end()) value = &*it;
    const auto type = entry.is_object() ? entry.find("type") : entry.end();
    // A key without a row in kShapes ends here too. The end() test has to stand before *type,
    // since an end iterator must not be dereferenced.
    if (!shape || !value || !value->is_string() || !entry.is_object() || type == entry.end() || *type != Json("String")) {
        out.problem = Problem::NotText;
        return out;
    }
    const std::string &text = value->get_ref<const std::string &>();
    if (text.empty()) {
        out.problem = Problem::Empty;
        return out;
    }
    QString error;
    std::optional<Json> parsed = parse(QByteArray::fromStdString(text), &error);
    if (!parsed) {
        // The parser reports its reason only as text, so the cases are told apart by comparing
        // with the texts OutsideJson itself supplies; any other message counts as NotJson.
        out.problem = error == OutsideJson::tooDeepText()    ? Problem::TooDeep
                      : error == OutsideJson::tooLargeText() ? Problem::TooLarge
                                                             : Problem::NotJson;
        out.detail = error;
        return out;
    }
    // Checked here because dropUnreadable accepts an array or an object for any key in the table.
    if (shape->list ? !parsed->is_array() : !parsed->is_object()) {
        out.problem = Problem::WrongKind;
        return out;
    }
    // Filters parsed in place, so it must run before parsed is moved into the result.
    out.skipped = dropUnreadable(key, *parsed);
    out.value = std::move(parsed);
    return out;
}

// The result points into index and is valid only while index lives unchanged.
const Json *archivedEntry(const Json &index, const QString &key) {
    const auto shared = index.is_object() ? index.find("shared_preferences") : index.end();
    if (shared == index.end() || !shared->is_object()) return nullptr;
    const auto entry = shared->find(key.toStdString());
    return entry == shared->end() ? nullptr : &*entry;
}

std::optional<ArchivedPreference> readIndexPreference(const Json &index, const QString &key) {
    const Json *entry = archivedEntry(index, key);
    if (!entry) return std::nullopt;
    return readArchivedPreference(key, *entry);
}

// Kept elements are moved over in their order. A value that is neither array nor object, or a key
// without a row, is left untouched and counts 0.
qsizetype dropUnreadable(const QString &key, Json &value) {
    const Shape *shape = shapeOf(key);
    if (!shape || !(value.is_array() || value.is_object())) return 0;
    Json kept = value.is_array() ? Json::array() : Json::object();
    qsizetype dropped = 0;
    if (value.is_array()) {
        for (Json &element : value) {
            if (fits(element, shape->elements)) kept.push_back(std::move(element));
            else ++dropped;
        }
    } else {
        for (auto &member : value.items()) {
            if (fits(member.value(), shape->elements)) kept[member.key()] = std::move(member.value());
            else ++dropped;
        }
    }
    value = std::move(kept);
    return dropped;
}

QString preferenceNote(const QString &key, const ArchivedPreference &read, bool chinese) {
    using Problem = ArchivedPreference::Problem;
    const Shape *shape = shapeOf(key);
    if (!shape || read.problem == Problem::Empty) return QString();
    const QString name = chinese ? QString::fromUtf8(shape->zh) : QString::fromLatin1(shape->en);
    if (read.problem == Problem::None) {
        if (read.skipped == 0) return QString();
        if (chinese)
            return QStringLiteral("%1（%2）：备份中有 %3 个条目无法读取，不予恢复。").arg(name, key).arg(read.skipped);
        // The first arg() fills %1 and %2 together, the next takes the lowest marker left, %3, and
        // the last pair %4 and %5. One skipped role reads "Roles (role_configs): 1 archived item
        // that cannot be read is left out."
        return QStringLiteral("%1 (%2): %3 archived %4 that cannot be read %5 left out.")
            .arg(name, key)
            .arg(read.skipped)
            .arg(read.skipped == 1 ? QStringLiteral("item") : QStringLiteral("items"),
                 read.skipped == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    }
    QString why;
    switch (read.problem) {
    case Problem::NotText: why = chinese ? QStringLiteral("不是文本") : QStringLiteral("is not text"); break;
    case Problem::TooLarge: why = chinese ? QStringLiteral("过大") : QStringLiteral("is too large"); break;
    case Problem::TooDeep: why = chinese ? QStringLiteral("嵌套过深") : QStringLiteral("is nested too deeply"); break;
    case Problem::WrongKind:
        why = shape->list ? (chinese ? QStringLiteral("不是列表") : QStringLiteral("is not a list"))
                          : (chinese ? QStringLiteral("不是对象") : QStringLiteral("is not an object"));
        break;
    // Stands for NotJson; None and Empty have returned above.
    default: why = chinese ? QStringLiteral("不是有效的 JSON") : QStringLiteral("is not valid JSON"); break;
    }
    if (chinese) return QStringLiteral("%1（%2）无法恢复：备份中的值%3，本地数据保持不变。").arg(name, key, why);
    return QStringLiteral("%1 (%2) cannot be restored: the archived value %3; the local value stays as it is.")
        .arg(name, key, why);
}

// The item must be an object with an id, or at() raises. A null name counts as absent, and a name
// that is not text is dumped as JSON.
QString itemKeyOf(const Json &item) {
    QString name = QStringLiteral("unnamed");
    if (auto it = item.find("name"); it != item.end() && !it->is_null())
        name = it->is_string() ? QString::fromStdString(it->get<std::string>()) : dumpJson(*it);
    return idText(item.at("id")) + QLatin1Char(':') + name;
}

std::optional<Json> mergeDocuments(const Json &local, const Json &archived, bool eventBook) {
    // Has to come before the plain object merge, which would replace the local events whole. Here
    // only events are merged; the archived book's other members are not taken. A book lacking
    // events on either side falls through to the object merge.
    if (eventBook && local.is_object() && archived.is_object() && local.contains("events") &&
        archived.contains("events")) {
        Json out = local;
        out["events"] = mergeEvents(local.at("events"), archived.at("events"));
        return out;
    }
    if (local.is_object() && archived.is_object()) return mergeObject(local, archived);
    if (local.is_array() && archived.is_array()) return mergeChosenItems(local, archived);
    return std::nullopt;
}

} // namespace BackupRestoreMerge
