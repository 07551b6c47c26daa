#pragma once
// What the story's model requests are made of: the context text of the talks before a point,
// the cast's descriptions completed from the role library, the story's prompt variables, the
// role restriction, the messages and the request itself. Texts chosen by language follow the
// current interface language.

#include "core/Json.h"
#include "services/ai/AITypes.h"

#include <QList>
#include <QString>
#include <QStringList>

class StoryPrompts {
public:
    StoryPrompts() = delete;

    static constexpr double kTemperature = 0.8;

    // One line per talk of [end − count, end) (from 0 at least): "[Narration]: text\n" for
    // narration, "<role name>: text\n" otherwise ("Unknown role" without a role).
    static QString contextText(const Json &doc, int end, int count);

    // The story role with an empty `personality` and `desp` filled from the library role of
    // the same `id`, `note` and `description` dropped; a role outside the library unchanged.
    static Json completeRoleInfo(const Json &role, const Json &roleLibrary);
    // One line per role: "<name>: <description>, Personality: <personality>", the parts
    // that are empty left out, "<name>: Role description missing" when both are.
    static QString rolesInfo(const Json &doc, const Json &roleLibrary);

    // story_title, story_description, story_system_prompt, roles_info, roles_list.
    static Json storyVariables(const Json &doc, const Json &roleLibrary);

    // The names of the roles with those ids (compared as text), in that order; "Unknown role"
    // for an id that no role has.
    static QStringList namesOf(const Json &doc, const QStringList &roleIds);
    // Sets roles_list to the names and role_restriction to "This generation is limited to the
    // following roles: " + the names, joined by "、".
    static void restrictTo(Json &variables, const QStringList &names);
    static QString restrictionText(const QStringList &names);

    // The story's `system_prompt` as a system message when it is a non-empty text, then the
    // prompt as the user's message.
    static QList<AIMessage> messages(const Json &doc, const QString &prompt);
    // The configuration's `chatModel`, "gpt-4o-mini" when it has none.
    static QString modelOf(const Json &apiConfig);
    // One non-streamed request: the model, the messages and temperature 0.8.
    static AIChatRequest request(const Json &apiConfig, const Json &doc, const QString &prompt);
};
