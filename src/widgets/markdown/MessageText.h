#pragma once
// The text steps of message text, without any view: the split into Markdown bodies, think
// blocks, details blocks and LivePage parts (in the order the view stacks them, with the
// space above and below each), the repair of unclosed details tags, and the preparation of a
// Markdown body (status bar removed, recall markers as superscript digits).

#include "core/Json.h"

#include <QString>
#include <vector>

struct DetailsBlock {
    int start = 0;   // of "<details>" in the repaired text
    int end = 0;     // just after the matching "</details>"
    QString summary; // untrimmed
    QString content; // untrimmed
};

struct TextSegment {
    enum class Kind { Markdown, Think, Details, LivePage };
    Kind kind = Kind::Markdown;
    QString text;    // Markdown: the body as given; Think: the reasoning; Details: the content
    QString summary; // Details, trimmed
    bool thinking = false;
    QString slug;   // LivePage
    Json data;      // LivePage
    int top = 0;    // space above, px
    int bottom = 0; // space below, px

    bool operator==(const TextSegment &o) const;
};

namespace MessageText {
// The whole split of a message text, as the message view stacks it.
std::vector<TextSegment> plan(const QString &content);
std::vector<TextSegment> detailsPlan(const QString &text);
std::vector<TextSegment> thinkPlan(const QString &text);
std::vector<TextSegment> detailsAndThinkPlan(const QString &text);

QString fixIncompleteDetailsTags(const QString &text);
QString validateAndFixDetailsStructure(const QString &text);
std::vector<DetailsBlock> parseDetailsBlocks(const QString &text);
int findMatchingDetailsEnd(const QString &text, int start);
// The default label of a details block without a summary.
QString defaultDetailsLabel();

// What a Markdown body renders: no status bar, recall markers replaced.
QString prepareMarkdownBody(const QString &text);
QString replaceRecallMarkers(const QString &text);
} // namespace MessageText
