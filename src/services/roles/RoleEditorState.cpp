/*
 * Turns a stored role record into editable fields and the fields back into a record. The
 * constructor fills the fields once from the initial record; the editor then changes them directly
 * or through the methods, and buildConfig reads them again at a save. The initial record is kept
 * for the whole opening, because buildConfig takes the pin and the carried keys from it. Knowledge
 * books come in separately through offerKnowledgeBooks, on which the group list and the filtered
 * list depend. The AI update uses its own key names, mapped on the way out and on the way back.
 */
#include "services/roles/RoleEditorState.h"
#include "core/OutsideJson.h"

#include "core/Uuid.h"
#include "services/roles/RoleRecord.h"
#include "utils/files/PathUtils.h"

#include <QDebug>

using RoleRecord::text;

namespace {

// Only these two schemes name a file on this device. Any other avatar or background value leaves
// the path field empty.
bool isLocalReference(const QString &ref) {
    return ref.startsWith(QLatin1String("file://")) || ref.startsWith(QLatin1String("rel://"));
}

// A web address, http or https, is stored as it is; any other reference goes through
// getRelativePath, so the record does not depend on an absolute path.
QString videoValue(const QString &ref) {
    return ref.startsWith(QLatin1String("http")) ? ref : PathUtils::getRelativePath(ref);
}

// The text form of a carried value; null or an empty text is not carried.
std::optional<std::string> carriedText(const Json &value) {
    // Carried values end up as text whatever their JSON type: 5 becomes "5", true becomes "true",
    // and a list becomes its JSON text. An empty list still gives "[]", so it is carried, unlike
    // an empty string.
    if (value.is_null()) return std::nullopt;
    std::string t = value.is_string() ? value.get<std::string>() : value.dump();
    if (value.is_boolean()) t = value.get<bool>() ? "true" : "false";
    if (t.empty()) return std::nullopt;
    return t;
}

} // namespace

// Reads the record in one pass. Settings with a default in the class are assigned only when their
// key exists, so an older or partial record keeps those defaults.
RoleEditorState::RoleEditorState(std::optional<Json> initialConfig) : m_initial(std::move(initialConfig)) {
    // A record that is not an object becomes an empty one, so the lookups below are valid. It
    // still counts as an initial config and gets a fresh id.
    if (m_initial && !m_initial->is_object()) m_initial = Json::object();
    selectedGroup = RoleRecord::allGroupLabel();
    if (m_initial && m_initial->contains("id")) {
        // A numeric id is taken by its JSON text, so 17 becomes "17", and buildConfig writes it
        // back as a string.
        const Json &idValue = (*m_initial)["id"];
        m_id = idValue.is_string() ? toQString(idValue.get<std::string>()) : toQString(idValue.dump());
    } else {
        m_id = uuidV4();
        m_freshId = true;
    }
    if (!m_initial) {
        // A new role starts with one blank card, the same minimum that
        // setAlternateGreetingsFromList keeps.
        greetings = {QString()};
        return;
    }
    const Json &c = *m_initial;
    name = text(c, "name");
    desp = text(c, "desp");
    firstMessage = text(c, "first_message");
    languageParams = text(c, "language_params");
    personality = text(c, "personality");
    scenario = text(c, "scenario");
    mesExample = text(c, "mes_example");
    systemPrompt = text(c, "system_prompt");
    postHistoryInstructions = text(c, "post_history_instructions");
    creatorNotes = text(c, "creator_notes");

    const QString stored = text(c, "alternate_greetings");
    if (stored.isEmpty()) greetings = {QString()};
    else setAlternateGreetingsFromList(RoleRecord::greetingsFromRecord(stored));

    // The key is tested, not the value: a missing key keeps "outside_brackets", while a stored
    // empty text replaces it.
    if (c.contains("speech_content_filter")) speechContentFilter = text(c, "speech_content_filter");
    // Empty parts are dropped, so "a,,b" gives two books and an empty text gives none.
    if (c.contains("enabled_knowledge_books"))
        enabledKnowledgeBooks = text(c, "enabled_knowledge_books").split(QLatin1Char(','), Qt::SkipEmptyParts);
    similarityThreshold = RoleRecord::parseThreshold(c.contains("similarity_threshold") ? text(c, "similarity_threshold")
                                                                                        : QStringLiteral("0.5"));
    if (c.contains("max_recall_count")) maxRecallCount = text(c, "max_recall_count");

    importedImage = text(c, "imported_image");
    // An import picture takes precedence: the record's avatar and background are then not loaded.
    // avatarFile stays empty, so canAutoSave answers false until a picture has been set.
    if (importedImage.isEmpty()) {
        const QString avatar = text(c, "avatar");
        if (isLocalReference(avatar)) avatarFile = PathUtils::getAbsolutePath(avatar);
        const QString background = text(c, "background");
        if (isLocalReference(background)) backgroundFile = PathUtils::getAbsolutePath(background);
    }
    // An empty stored reference leaves the optional unset, the same as a missing key.
    if (c.contains("idle_video") && !text(c, "idle_video").isEmpty()) idleVideo = text(c, "idle_video");
    if (c.contains("talking_video") && !text(c, "talking_video").isEmpty()) talkingVideo = text(c, "talking_video");

    // Only the exact text "true" turns the rules on; buildConfig writes the same text form.
    regexEnabled = text(c, "regex_enabled") == QLatin1String("true");
    const QString rules = text(c, "regex_settings_json");
    if (!rules.isEmpty()) {
        try {
            QString error;
            const auto parsed = parseOutsideJson(rules, OutsideJson::kMaxTextBytes, &error);
            if (!parsed || !parsed->is_array()) throw std::runtime_error(parsed ? "not a list" : error.toStdString());
            // Rules are decoded into a local list and moved over only when all of them succeeded.
            // If the third of five throws, regexRules stays empty and the whole stored text is
            // kept, so a save cannot write back just the first two.
            std::vector<RegexScript> decoded;
            for (const Json &item : *parsed) decoded.push_back(RegexScript::fromJson(item));
            regexRules = std::move(decoded);
        } catch (const std::exception &e) {
            qWarning().noquote() << "RoleConfigDialog - regex rules could not be read:" << e.what();
            m_unreadRegexText = rules;
        }
    }
}

// Works in three layers whose order matters: the editor's own keys, then the carried keys of the
// initial record, then the background and videos. A later layer overwrites an earlier one, so a
// newly chosen background wins over a carried one. The state itself is not changed, so it can be
// called for each save.
Json RoleEditorState::buildConfig() const {
    Json out = Json::object();
    out["id"] = fromQString(m_id);
    out["name"] = fromQString(name);
    out["avatar"] = fromQString(PathUtils::getRelativePath(avatarFile));
    out["desp"] = fromQString(desp);
    out["first_message"] = fromQString(firstMessage);
    out["language_params"] = fromQString(languageParams);
    out["personality"] = fromQString(personality);
    out["scenario"] = fromQString(scenario);
    out["mes_example"] = fromQString(mesExample);
    out["system_prompt"] = fromQString(systemPrompt);
    out["post_history_instructions"] = fromQString(postHistoryInstructions);
    out["alternate_greetings"] = fromQString(RoleRecord::greetingsToRecord(greetings));
    out["creator_notes"] = fromQString(creatorNotes);
    QStringList books;
    for (const QString &b : enabledKnowledgeBooks)
        if (!b.isEmpty()) books << b;
    out["enabled_knowledge_books"] = fromQString(books.join(QLatin1Char(',')));
    out["similarity_threshold"] = fromQString(RoleRecord::thresholdText(similarityThreshold));
    out["max_recall_count"] = fromQString(maxRecallCount);
    out["speech_content_filter"] = fromQString(speechContentFilter);
    // Flags are stored as the texts "true" and "false", not as JSON booleans; the constructor
    // compares against that text.
    out["regex_enabled"] = regexEnabled ? "true" : "false";
    // Rules that could not be decoded go back exactly as they were stored. Writing regexRules here
    // would replace them with an empty list.
    if (m_unreadRegexText) {
        out["regex_settings_json"] = fromQString(*m_unreadRegexText);
    } else {
        Json rules = Json::array();
        for (const RegexScript &r : regexRules) rules.push_back(r.toJson());
        out["regex_settings_json"] = rules.dump();
    }
    // The editor has no pin field, so the pin is the one the record had at opening. A string is
    // kept as it is, a boolean becomes its text, and any other type gives "false".
    out["is_pinned"] = "false";
    if (m_initial && m_initial->contains("is_pinned")) {
        const Json &p = (*m_initial)["is_pinned"];
        out["is_pinned"] = p.is_string() ? p.get<std::string>() : (p.is_boolean() && p.get<bool>() ? "true" : "false");
    }
    if (m_initial) {
        for (const auto &item : m_initial->items()) {
            // Excluded keys must be skipped here, because this assignment would otherwise put the
            // old value over one the editor has just written.
            if (RoleRecord::isCarryExcluded(toQString(item.key()))) continue;
            if (auto t = carriedText(item.value())) out[item.key()] = *t;
        }
    }
    // With no file chosen the key is not written, so a carried background, if there is one, stays.
    if (!backgroundFile.isEmpty()) out["background"] = fromQString(PathUtils::getRelativePath(backgroundFile));
    if (idleVideo && !idleVideo->isEmpty()) out["idle_video"] = fromQString(videoValue(*idleVideo));
    if (talkingVideo && !talkingVideo->isEmpty()) out["talking_video"] = fromQString(videoValue(*talkingVideo));
    return out;
}

// Trims and skips blank cards in the result only; the cards keep what the user typed.
QStringList RoleEditorState::alternateGreetingsAsList() const {
    QStringList out;
    for (const QString &g : greetings)
        if (!g.trimmed().isEmpty()) out << g.trimmed();
    return out;
}

QString RoleEditorState::alternateGreetingsAsString() const {
    return alternateGreetingsAsList().join(QLatin1Char('\n'));
}

// Keeps at least one card: a list with only blank entries gives a single empty card. The argument
// is read after greetings has been cleared, so it must not be greetings itself.
void RoleEditorState::setAlternateGreetingsFromList(const QStringList &list) {
    greetings.clear();
    for (const QString &g : list)
        if (!g.trimmed().isEmpty()) greetings << g.trimmed();
    if (greetings.isEmpty()) greetings << QString();
}

void RoleEditorState::setAlternateGreetingsFromString(const QString &text) {
    setAlternateGreetingsFromList(RoleRecord::greetingsFromLines(text));
}

void RoleEditorState::addAlternateGreeting(const QString &text) { greetings << text; }

void RoleEditorState::removeAlternateGreeting(int index) {
    // An index outside the list is ignored. Removing the only card leaves the list empty, as no
    // blank card is added here.
    if (index < 0 || index >= greetings.size()) return;
    greetings.removeAt(index);
}

void RoleEditorState::setRegexRules(std::vector<RegexScript> rules) {
    regexRules = std::move(rules);
    // Without this reset buildConfig would go on writing the old undecoded text and the user's new
    // rules would be lost.
    m_unreadRegexText.reset();
}

// Rebuilds the offer from nothing on each call. The user's choice in enabledKnowledgeBooks is not
// touched, so a book that is no longer offered stays enabled in the record.
void RoleEditorState::offerKnowledgeBooks(const std::vector<Json> &library, const QStringList &globallyEnabled,
                                          const std::function<bool(const QString &)> &isVectorized) {
    offeredKnowledgeBooks.clear();
    for (const Json &book : library) {
        const QString fileName = text(book, "fileName");
        // isVectorized is asked only for books that are globally enabled.
        if (globallyEnabled.contains(fileName) && isVectorized(fileName)) offeredKnowledgeBooks.push_back(book);
    }
    // Must follow the rebuild, since knowledgeGroups reads the offered books. A selected group
    // that has vanished falls back to "All"; otherwise the filter would show an empty list.
    if (!knowledgeGroups().contains(selectedGroup)) selectedGroup = RoleRecord::allGroupLabel();
}

QStringList RoleEditorState::knowledgeGroups() const {
    QStringList groups = {RoleRecord::allGroupLabel()};
    for (const Json &book : offeredKnowledgeBooks) {
        const QString g = text(book, "group");
        if (!g.isEmpty() && !groups.contains(g)) groups << g;
    }
    return groups;
}

std::vector<Json> RoleEditorState::filteredKnowledgeBooks() const {
    // The "All" label acts as a marker for no filter, so it is compared before any book's group.
    if (selectedGroup == RoleRecord::allGroupLabel()) return offeredKnowledgeBooks;
    std::vector<Json> out;
    for (const Json &book : offeredKnowledgeBooks)
        if (text(book, "group") == selectedGroup) out.push_back(book);
    return out;
}

void RoleEditorState::setKnowledgeBookEnabled(const QString &fileName, bool enabled) {
    if (enabled) {
        // Enabling twice adds one entry, while disabling removes every copy, including duplicates
        // that came from the record.
        if (!enabledKnowledgeBooks.contains(fileName)) enabledKnowledgeBooks << fileName;
    } else {
        enabledKnowledgeBooks.removeAll(fileName);
    }
}

// Two keys differ from the stored record: desp goes out as "description" and firstMessage as
// "first_mes". applyAiUpdateResult must use the same names.
Json RoleEditorState::aiUpdateArguments() const {
    Json a = Json::object();
    a["name"] = fromQString(name);
    a["description"] = fromQString(desp);
    a["personality"] = fromQString(personality);
    a["scenario"] = fromQString(scenario);
    a["first_mes"] = fromQString(firstMessage);
    a["mes_example"] = fromQString(mesExample);
    a["creator_notes"] = fromQString(creatorNotes);
    a["system_prompt"] = fromQString(systemPrompt);
    a["post_history_instructions"] = fromQString(postHistoryInstructions);
    Json list = Json::array();
    for (const QString &g : alternateGreetingsAsList()) list.push_back(fromQString(g));
    a["alternate_greetings"] = list;
    return a;
}

// The text fields are assigned, not merged, so a result should carry the full set. A result that
// is not an object changes nothing.
void RoleEditorState::applyAiUpdateResult(const Json &result) {
    if (!result.is_object()) return;
    name = text(result, "name");
    desp = text(result, "description");
    personality = text(result, "personality");
    scenario = text(result, "scenario");
    firstMessage = text(result, "first_mes");
    mesExample = text(result, "mes_example");
    creatorNotes = text(result, "creator_notes");
    systemPrompt = text(result, "system_prompt");
    postHistoryInstructions = text(result, "post_history_instructions");
    const auto it = result.find("alternate_greetings");
    // Without this key the present cards stay, as they do for a value that is neither list nor
    // string. An empty list, in contrast, replaces them with one blank card.
    if (it == result.end()) return;
    if (it->is_array()) {
        QStringList list;
        for (const Json &g : *it) list << (g.is_string() ? toQString(g.get<std::string>()) : toQString(g.dump()));
        setAlternateGreetingsFromList(list);
    } else if (it->is_string()) {
        setAlternateGreetingsFromString(toQString(it->get<std::string>()));
    }
}
