// The parts of the story's model requests.
#include "services/stories/StoryPrompts.h"

#include "l10n/L.h"
#include "services/stories/StoryDocument.h"

#include <algorithm>

namespace {

using D = StoryDocument;

// The value of the first key present (not null), or null.
Json firstOf(const Json &record, std::initializer_list<const char *> keys) {
    for (const char *key : keys)
        if (D::has(record, key)) return record.at(key);
    return Json();
}

// The library role's value when the story role's is absent or empty as text.
void fillFrom(Json &role, const Json &library, const char *key) {
    if (!D::textAt(role, key).isEmpty()) return;
    const QString value = D::textAt(library, key);
    // The text only decides whether there is something to take; the value itself is copied in its
    // own JSON type.
    if (!value.isEmpty()) role[key] = library.at(key);
}

} // namespace

QString StoryPrompts::contextText(const Json &doc, int end, int count) {
    const Json &talks = D::talks(doc);
    // The window is counted back from the clamped end: with 5 talks, end 10 and count 3, end
    // becomes 5 and talks 2 to 4 are written. A count of 0 or less puts the start at or past the
    // end and gives an empty text.
    end = std::clamp(end, 0, int(talks.size()));
    const int start = std::max(0, end - count);
    QString out;
    for (int i = start; i < end; ++i) {
        const Json &talk = talks[std::size_t(i)];
        if (D::isAside(talk)) out += QLatin1Char('[') + L("旁白", "Narration") + QStringLiteral("]: ");
        else out += D::roleName(doc, talk.contains("role_id") ? talk.at("role_id") : Json()) + QStringLiteral(": ");
        out += D::textAt(talk, "text") + QLatin1Char('\n');
    }
    return out;
}

Json StoryPrompts::completeRoleInfo(const Json &role, const Json &roleLibrary) {
    // Without an id there is nothing to look up, so the role goes back whole.
    if (!D::has(role, "id")) return role;
    // Ids are compared here as JSON values, so the number 3 does not match the text "3", unlike in
    // namesOf(), which compares text. The first match wins.
    const Json *library = nullptr;
    if (roleLibrary.is_array())
        for (const Json &entry : roleLibrary)
            if (entry.is_object() && entry.contains("id") && entry.at("id") == role.at("id")) {
                library = &entry;
                break;
            }
    // The changes go into a copy; the story's own role stays as it is.
    Json out = role;
    if (!library) return out;
    fillFrom(out, *library, "personality");
    fillFrom(out, *library, "desp");
    // With these two gone, rolesInfo() falls through to `desp`. A role with the note "old" and an
    // empty `desp`, whose library role has the `desp` "A knight", is described as "A knight".
    out.erase("note");
    out.erase("description");
    return out;
}

QString StoryPrompts::rolesInfo(const Json &doc, const Json &roleLibrary) {
    QStringList lines;
    for (const Json &role : D::roles(doc)) {
        const Json r = completeRoleInfo(role, roleLibrary);
        // The first key present wins even if its text is empty, so the order of the keys matters:
        // an empty `description` hides a filled `note`.
        const QString description = D::textOf(firstOf(r, {"description", "note", "desp"}));
        const QString personality = D::textAt(r, "personality");
        QString line = D::textAt(r, "name");
        if (!description.isEmpty()) line += L("：", ": ") + description;
        if (!personality.isEmpty()) line += L("，性格特点：", ", Personality: ") + personality;
        if (description.isEmpty() && personality.isEmpty()) line += L("：角色描述缺失", ": Role description missing");
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

Json StoryPrompts::storyVariables(const Json &doc, const Json &roleLibrary) {
    const Json &meta = D::meta(doc);
    QStringList names;
    for (const Json &role : D::roles(doc)) names << D::textAt(role, "name");
    Json v = Json::object();
    v["story_title"] = fromQString(D::textOf(firstOf(meta, {"name", "title"})));
    v["story_description"] = fromQString(D::textOf(firstOf(meta, {"detail", "description"})));
    // Copied as a JSON value, not as text, and null when the story has none, so the variable is
    // set in either case.
    v["story_system_prompt"] = doc.contains("system_prompt") ? doc.at("system_prompt") : Json();
    v["roles_info"] = fromQString(rolesInfo(doc, roleLibrary));
    v["roles_list"] = fromQString(names.join(QStringLiteral("、")));
    return v;
}

QStringList StoryPrompts::namesOf(const Json &doc, const QStringList &roleIds) {
    QStringList names;
    for (const QString &id : roleIds) {
        const Json *role = D::roleByIdText(doc, id);
        // An unknown id still yields a name, so the result has one name per id and its size can
        // serve as the count of selected roles.
        names << (role ? D::textAt(*role, "name") : D::unknownRole());
    }
    return names;
}

QString StoryPrompts::restrictionText(const QStringList &names) {
    return L("本次生成仅限以下角色参与：", "This generation is limited to the following roles: ") +
           names.join(QStringLiteral("、"));
}

void StoryPrompts::restrictTo(Json &variables, const QStringList &names) {
    // Replaces the full cast that storyVariables() put there, so this must run after it.
    // `roles_info` is left alone and goes on describing every role.
    variables["roles_list"] = fromQString(names.join(QStringLiteral("、")));
    variables["role_restriction"] = fromQString(restrictionText(names));
}

QList<AIMessage> StoryPrompts::messages(const Json &doc, const QString &prompt) {
    QList<AIMessage> out;
    const QString system = D::textAt(doc, "system_prompt");
    if (!system.isEmpty()) out.append(AIMessage{AIMessageRole::system, system, std::nullopt});
    out.append(AIMessage{AIMessageRole::user, prompt, std::nullopt});
    return out;
}

QString StoryPrompts::modelOf(const Json &apiConfig) {
    // The default applies only when the key is missing or null; an empty text is passed on as it
    // is.
    return D::has(apiConfig, "chatModel") ? D::textAt(apiConfig, "chatModel") : QStringLiteral("gpt-4o-mini");
}

// Of the document only `system_prompt` enters by itself. Talks and role descriptions must already
// be part of the prompt text.
AIChatRequest StoryPrompts::request(const Json &apiConfig, const Json &doc, const QString &prompt) {
    AIChatRequest request;
    request.model = modelOf(apiConfig);
    request.messages = messages(doc, prompt);
    request.temperature = kTemperature;
    return request;
}
