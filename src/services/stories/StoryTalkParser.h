#pragma once
// Turns a model's reply into story talks: one talk per line, either narration ("[旁白]" or
// "[Narration]" and the text) or a line of a cast member (the exact name, an ASCII colon and
// the text). Lines that fit neither are dropped. Every step is written to the reasoning log.

#include "core/Json.h"

#include <QString>
#include <functional>

class StoryTalkParser {
public:
    StoryTalkParser() = delete;

    // Whether a talk id is already used in the story.
    using TakenId = std::function<bool(const QString &id)>;

    // The talks in the order of their lines: {id, type, role_id, text}, `type` "aside" with
    // `role_id` "narrator" for narration, else "dialogue" with the first role of that exact
    // name's `id`. Ids are "generated_" + epoch milliseconds + "_" + the talk's place in the
    // batch; a millisecond whose id is taken is raised until the id is free.
    static Json parse(const QString &reply, const Json &roles, const TakenId &taken = {});

    // The log's "Start parsing generated talks" and "Parsing generated talks result: " + n.
    static QString startLine();
    static QString resultLine(qsizetype count);
};
