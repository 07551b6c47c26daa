#pragma once
// LivePage tags in model replies: <LivePage slug="…">JSON</LivePage>. Letters of the tag and
// the attribute name match in any case; the slug is taken as written; no other attribute,
// no single quotes; a tag carries data only when its trimmed body is a JSON object.

#include "core/Json.h"

#include <QString>

class LivePageExtractor {
public:
    // [{slug, data, startIndex, endIndex}] of the tags with object data, in order.
    static Json extractFromContent(const QString &text);
    // slug -> data of the last message's tags (a later slug's data replaces an earlier one).
    static Json extractFromMessages(const Json &messages);
    static bool hasLivePageTag(const QString &text);
    // The text with every complete tag removed (whatever its body), trimmed; an empty
    // text comes back unchanged.
    static QString removeLivePageTags(const QString &text);
    // [{type: "text", content} | {type: "livepage", content, slug, data}] in text order.
    static Json splitContentWithLivePages(const QString &text);
};
