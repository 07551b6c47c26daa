// The story document: its check and the readers of its keys.
#include "services/stories/StoryDocument.h"

#include "core/OutsideJson.h"
#include "l10n/L.h"

#include <QHash>
#include <stdexcept>

namespace {

// Validates a story's text and reads the parsed document without failing on missing keys. Text
// that parses goes on to checkParsed, which yields either the document or the reason it cannot be
// shown. Most readers rest on valueAt, so a missing key, a null and a record that is no object
// look the same to them. One slot for the whole process keeps the last closed document with its
// exact text, and checkEntry uses it to skip a parse while the text still matches.
const Json &emptyObject() {
    static const Json value = Json::object();
    return value;
}

// A static, because the readers return references and need something lasting to refer to when the
// key is absent.
const Json &emptyArray() {
    static const Json value = Json::array();
    return value;
}

// Points into record, so the result holds only while record lives and that value is not replaced
// or removed.
const Json *valueAt(const Json &record, const char *key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return nullptr;
    return &*it;
}

// "roles is not a list", "talk 3 is not an object" (counted from 1).
QString checkList(const Json &doc, const char *key, const char *itemName) {
    const Json *list = valueAt(doc, key);
    // An absent or null list passes: the empty text means that no fault was found.
    if (!list) return {};
    if (!list->is_array()) return QStringLiteral("%1 is not a list").arg(QLatin1String(key));
    for (std::size_t i = 0; i < list->size(); ++i)
        if (!(*list)[i].is_object())
            return QStringLiteral("%1 %2 is not an object").arg(QLatin1String(itemName)).arg(i + 1);
    return {};
}

// What the reader relies on, over a parsed document.
StoryDocument::Checked checkParsed(Json parsed) {
    StoryDocument::Checked out;
    if (!parsed.is_object()) {
        out.error = QStringLiteral("the story is not a JSON object");
        return out;
    }
    if (const Json *meta = valueAt(parsed, "meta"); meta && !meta->is_object()) {
        out.error = QStringLiteral("meta is not an object");
        return out;
    }
    for (const auto &[key, item] : {std::pair{"roles", "role"}, std::pair{"talks", "talk"}}) {
        out.error = checkList(parsed, key, item);
        if (!out.error.isEmpty()) return out;
    }
    // The test is on the stored type: 3 passes, while 3.0 and "3" are refused.
    if (const Json *index = valueAt(parsed, "last_read_index"); index && !index->is_number_integer()) {
        out.error = QStringLiteral("last_read_index is not an integer");
        return out;
    }
    // Set only after the last check, so a result never carries both a document and an error.
    out.document = std::move(parsed);
    return out;
}

// The document a reader closed with and the exact text it was written as.
struct Kept {
    std::string content;
    Json document;
};

// Reads and writes take no lock, so callers have to stay on one thread.
std::optional<Kept> &kept() {
    static std::optional<Kept> value;
    return value;
}

} // namespace

void StoryDocument::keepForReopening(const Json &entry, Json document) {
    const Json *content = valueAt(entry, "content");
    // Without a text to compare, the slot keeps what it held. A text that differs from the
    // document clears it instead.
    if (!content || !content->is_string()) return;
    const std::string &text = content->get_ref<const std::string &>();
    // The entry's text as the reader writes it; any other text is not this document's, and
    // the next opening reads the text.
    try {
        if (dumpJsonUtf8(document) != text) {
            kept().reset();
            return;
        }
    } catch (const Json::exception &) {
        kept().reset();
        return;
    }
    // The text is copied because it refers into entry. The document may be moved only now, after
    // it was serialised for the comparison.
    kept() = Kept{text, std::move(document)};
}

void StoryDocument::forgetKeptForTests() { kept().reset(); }

// The temporary byte array lives until the call returns, which is as long as the view needs it.
StoryDocument::Checked StoryDocument::check(const QString &content) { return check(QByteArrayView(content.toUtf8())); }

std::optional<Json> StoryDocument::contentOf(const Json &entry) {
    // A null content counts as none here and gives nullopt, while a number or a list throws below.
    if (!has(entry, "content")) return std::nullopt;
    const Json &content = entry.at("content");
    if (!content.is_string()) throw std::runtime_error("the story content is not a text");
    QString error;
    std::optional<Json> doc = parseOutsideJson(content.get_ref<const std::string &>(), OutsideJson::kMaxTextBytes,
                                               &error);
    if (!doc) throw std::runtime_error(error.toStdString());
    if (!doc->is_object()) throw std::runtime_error("the story is not a JSON object");
    return doc;
}

StoryDocument::Checked StoryDocument::checkEntry(const Json &entry) {
    const Json *content = valueAt(entry, "content");
    if (content && content->is_string()) {
        // The whole text is compared, so any edit to content leads to a fresh parse. checkParsed
        // takes its argument by value, which leaves the kept document intact for another opening.
        const std::string &text = content->get_ref<const std::string &>();
        // A text over the size limit fails as it would when read.
        if (kept() && qint64(text.size()) <= OutsideJson::kMaxTextBytes && kept()->content == text)
            return checkParsed(kept()->document);
        return check(QByteArrayView(text));
    }
    return check(QByteArrayView());
}

StoryDocument::Checked StoryDocument::check(QByteArrayView content) {
    QString error;
    std::optional<Json> parsed = parseOutsideJson(content, OutsideJson::kMaxTextBytes, &error);
    if (!parsed) {
        Checked out;
        out.error = error;
        return out;
    }
    return checkParsed(std::move(*parsed));
}

const Json &StoryDocument::meta(const Json &doc) {
    const Json *v = valueAt(doc, "meta");
    return v && v->is_object() ? *v : emptyObject();
}

const Json &StoryDocument::roles(const Json &doc) {
    const Json *v = valueAt(doc, "roles");
    return v && v->is_array() ? *v : emptyArray();
}

const Json &StoryDocument::talks(const Json &doc) {
    const Json *v = valueAt(doc, "talks");
    return v && v->is_array() ? *v : emptyArray();
}

Json &StoryDocument::talksForWrite(Json &doc) {
    // operator[] inserts a null when the key is missing, and the next line turns that, or any
    // other value that is no list, into an empty list. Use talks() for reading, since it does not
    // change the document.
    Json &talks = doc["talks"];
    if (!talks.is_array()) talks = Json::array();
    return talks;
}

// An empty name is skipped: {name: "", title: "A"} gives "A".
QString StoryDocument::title(const Json &doc) {
    const Json &m = meta(doc);
    for (const char *key : {"name", "title"}) {
        const QString text = textAt(m, key);
        if (!text.isEmpty()) return text;
    }
    return L("未命名故事", "Unnamed Story");
}

// Differs from title in two ways: meta.title is not consulted, and an empty name stays empty
// instead of becoming the placeholder.
QString StoryDocument::nameForLog(const Json &doc) {
    const Json &m = meta(doc);
    return has(m, "name") ? textAt(m, "name") : L("未命名故事", "Unnamed Story");
}

QString StoryDocument::textOf(const Json &value) {
    // Strings are handled before dumpJson, which would put them in JSON quotes. The number 5 goes
    // through it and gives "5".
    if (value.is_string()) return toQString(value.get_ref<const std::string &>());
    if (value.is_null()) return {};
    return dumpJson(value);
}

QString StoryDocument::textAt(const Json &record, const char *key) {
    const Json *v = valueAt(record, key);
    return v ? textOf(*v) : QString();
}

bool StoryDocument::has(const Json &record, const char *key) { return valueAt(record, key) != nullptr; }

// A talk without an id and with role_id 7 gets "7_" and the hash, so editing its text changes its
// key. Two such talks with the same role and text share a key, and indexOfKey returns the first.
// The fixed seed 0 gives equal texts equal hashes.
QString StoryDocument::talkKey(const Json &talk) {
    if (const Json *id = valueAt(talk, "id")) return textOf(*id);
    return textAt(talk, "role_id") + QLatin1Char('_') + QString::number(qHash(textAt(talk, "text"), 0));
}

int StoryDocument::indexOfKey(const Json &doc, const QString &key) {
    const Json &list = talks(doc);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (talkKey(list[i]) == key) return int(i);
    return -1;
}

bool StoryDocument::isAside(const Json &talk) { return textAt(talk, "type") == QLatin1String("aside"); }

const Json *StoryDocument::roleById(const Json &doc, const Json &roleId) { return roleIn(roles(doc), roleId); }

const Json *StoryDocument::roleIn(const Json &roles, const Json &roleId) {
    // Stands in for a missing id, so a null roleId finds the first role whose id is missing or
    // null. The comparison is between JSON values: 5 does not match "5" here, though it does in
    // roleByIdText.
    static const Json absent;
    if (!roles.is_array()) return nullptr;
    for (const Json &role : roles) {
        const auto it = role.find("id");
        const Json &id = it == role.end() ? absent : *it;
        if (id == roleId) return &role;
    }
    return nullptr;
}

// The has test keeps a role without an id from matching an empty text.
const Json *StoryDocument::roleByIdText(const Json &doc, const QString &id) {
    for (const Json &role : roles(doc))
        if (has(role, "id") && textAt(role, "id") == id) return &role;
    return nullptr;
}

// A role that exists but has no name gives an empty text; the placeholder is only for a role that
// was not found.
QString StoryDocument::roleName(const Json &doc, const Json &roleId) {
    const Json *role = roleById(doc, roleId);
    return role ? textAt(*role, "name") : unknownRole();
}

QString StoryDocument::unknownRole() { return L("未知角色", "Unknown role"); }

// The number 1 and the text "true" do not count as main.
bool StoryDocument::isMain(const Json &role) {
    const Json *v = valueAt(role, "ismain");
    return v && v->is_boolean() && v->get<bool>();
}
