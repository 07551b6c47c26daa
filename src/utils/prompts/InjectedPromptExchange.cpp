/*
 * Builds the export document and takes an imported file through a chain of steps. read parses and
 * checks the text, its sillyTavern flag tells whether the entries suit convertSillyTavern or
 * prepareOwn, applyGroup can then put the result into one group, and apply combines it with the
 * current list. Broken structure throws ImportError, while a missing list or field is reported
 * through the status. Nothing is stored here: the new list comes back in Applied.
 */
#include "utils/prompts/InjectedPromptExchange.h"

#include "core/OutsideJson.h"
#include "utils/prompts/InjectedPrompt.h"

#include <QSet>
#include <cmath>
#include <functional>

namespace InjectedPromptExchange {

QString exportFileName(qint64 epochMs, bool chinese) {
    return (chinese ? QStringLiteral("注入提示词_") : QStringLiteral("Injected_Prompt_")) + QString::number(epochMs) +
           QStringLiteral(".json");
}

QString exportText(const Json &prompts) {
    Json doc = Json::object();
    // Anything but an array is exported as an empty list, so the document has an array under
    // "prompts" in every case.
    doc["prompts"] = prompts.is_array() ? prompts : Json::array();
    return dumpJson(doc);
}

namespace {
// Treats null like an absent key, but an empty string counts as present.
bool present(const Json &entry, const char *key) {
    const auto it = entry.find(key);
    return it != entry.end() && !it->is_null();
}
} // namespace

ImportRead read(const QString &text) {
    QString error;
    const auto parsed = parseOutsideJson(text, OutsideJson::kMaxTextBytes, &error);
    if (!parsed) throw ImportError(error.isEmpty() ? std::string("the file is not JSON") : error.toStdString());
    ImportRead out;
    if (!parsed->is_object() || !parsed->contains("prompts")) {
        out.status = ImportRead::Status::InvalidFormat;
        return out;
    }
    const Json &prompts = (*parsed)["prompts"];
    // Null passes this check on purpose: it ends as NoPrompts below, together with the empty list,
    // and not as an exception.
    if (!prompts.is_null() && !prompts.is_array()) throw ImportError("prompts is not a list");
    if (prompts.is_array())
        for (const Json &e : prompts)
            if (!e.is_object()) throw ImportError("prompts holds an entry that is not an object");
    if (prompts.is_null() || prompts.empty()) {
        out.status = ImportRead::Status::NoPrompts;
        return out;
    }
    out.entries = prompts;
    // One entry with "identifier" marks the whole file as a preset and skips the field checks
    // below. Preset entries need no id or name, because convertSillyTavern makes the ids and has
    // fallbacks for the name.
    for (const Json &e : prompts)
        if (e.contains("identifier")) {
            out.sillyTavern = true;
            return out;
        }
    // Stops at the first faulty entry; within an entry, id is checked before name and name before
    // content. An entry lacking both id and content therefore reports MissingId.
    for (const Json &e : prompts) {
        if (!present(e, "id")) out.status = ImportRead::Status::MissingId;
        else if (!present(e, "name")) out.status = ImportRead::Status::MissingName;
        else if (!present(e, "content")) out.status = ImportRead::Status::MissingContent;
        if (out.status != ImportRead::Status::Ok) return out;
    }
    return out;
}

Json prepareOwn(const Json &entries) {
    Json out = Json::array();
    // Each entry is copied, so the defaults go into the copy and the caller's list stays as it was
    // read.
    for (Json e : entries) {
        // The defaults match those of the InjectedPrompt readers, but are written out here so that
        // the record carries them itself. A null value is replaced as well.
        if (!present(e, "role")) e["role"] = "system";
        if (!present(e, "position")) e["position"] = "relative";
        if (!present(e, "depth")) e["depth"] = 1;
        if (!present(e, "enableStatus")) e["enableStatus"] = "global";
        InjectedPrompt::normalizeRecord(e);
        out.push_back(std::move(e));
    }
    return out;
}

QString presetGroupName(int dayOfMonth, bool chinese) {
    return (chinese ? QStringLiteral("酒馆预设") : QStringLiteral("Tavern Preset")) + u'_' + QString::number(dayOfMonth);
}

namespace {
// Null and absent give an empty text; a value of another type gives its JSON text, so the number 5
// becomes "5".
QString textOf(const Json &entry, const char *key) {
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return {};
    if (it->is_string()) return toQString(it->get<std::string>());
    return toQString(it->dump());
}

// Examples: 2.9 gives 2, while 0.5 truncates to 0 and is raised to 1, as is -3.
qint64 presetDepth(const Json &entry) {
    const auto it = entry.find("injection_depth");
    if (it == entry.end() || it->is_null()) return 1;
    if (!it->is_number()) throw ImportError("injection_depth is not a number: " + it->dump());
    const double value = it->get<double>();
    if (!std::isfinite(value)) return 1;
    const qint64 depth = qint64(std::trunc(value));
    return depth < 1 ? 1 : depth;
}
} // namespace

Json convertSillyTavern(const Json &entries, qint64 baseMs, const QString &groupName, const QString &unnamed) {
    Json out = Json::array();
    for (size_t i = 0; i < entries.size(); ++i) {
        const Json &e = entries[i];
        const auto marker = e.find("marker");
        // Only a boolean true marks an entry to skip; the text "true" or the number 1 does not.
        if (marker != e.end() && marker->is_boolean() && marker->get<bool>()) continue;
        const QString content = textOf(e, "content");
        if (content.isEmpty()) continue;
        QString name = textOf(e, "name");
        // The fallbacks are for an absent or null name, first the identifier and then the given
        // word. A name that is present but empty stays empty.
        if (!present(e, "name")) name = present(e, "identifier") ? textOf(e, "identifier") : unnamed;
        const QString role = present(e, "role") ? textOf(e, "role") : QStringLiteral("system");
        const auto pos = e.find("injection_position");
        // Compared as a double, so 1 and 1.0 both count; the text "1" does not.
        const bool inHistory = pos != e.end() && pos->is_number() && pos->get<double>() == 1.0;
        Json record = Json::object();
        // Uses the index in the source list, so skipped entries leave gaps: with base 1000 and a
        // marker at index 1, the ids are 1000 and 1002.
        record["id"] = fromQString(QString::number(baseMs + qint64(i)));
        record["name"] = fromQString(name);
        record["content"] = fromQString(content);
        record["role"] = fromQString(role);
        record["position"] = inHistory ? "chat_history" : "relative";
        record["depth"] = presetDepth(e);
        // With "manual", a converted prompt takes part only in chats that list its id as enabled
        // (see InjectedPromptRules::takesPart).
        record["enableStatus"] = "manual";
        record["group"] = fromQString(groupName);
        out.push_back(std::move(record));
    }
    return out;
}

void applyGroup(Json &prepared, const QString &group) {
    const QString g = group.trimmed();
    // A blank group leaves the groups the records already have.
    if (g.isEmpty()) return;
    for (Json &p : prepared) p["group"] = fromQString(g);
}

// prepared is taken by value so that its records can be changed and moved into the result; current
// is only read.
Applied apply(const Json &current, Json prepared, Mode mode, const std::function<QString()> &newId) {
    Applied out;
    const Json base = current.is_array() ? current : Json::array();
    switch (mode) {
    case Mode::Replace:
        // The stored list is dropped entirely, and imported counts all the prepared records.
        out.list = prepared;
        out.imported = int(prepared.size());
        break;
    case Mode::Merge: {
        QSet<QString> taken;
        // Records without an id are left out: they would read as "" and block an imported record
        // whose id is empty.
        for (const Json &p : base)
            if (p.is_object() && p.contains("id")) taken.insert(InjectedPrompt::id(p));
        out.list = base;
        // Stored records win: an entry whose id is already in the stored list is dropped, not used
        // to update it. New ones follow the stored list in file order.
        for (Json &p : prepared)
            if (!taken.contains(InjectedPrompt::id(p))) {
                out.list.push_back(std::move(p));
                ++out.imported;
            }
        break;
    }
    case Mode::AddNew:
        out.list = base;
        for (Json &p : prepared) {
            // The id from the file is replaced, so importing the same file twice adds its entries
            // twice, where merge would skip them.
            p["id"] = fromQString(newId());
            out.list.push_back(std::move(p));
            ++out.imported;
        }
        break;
    }
    return out;
}

} // namespace InjectedPromptExchange
