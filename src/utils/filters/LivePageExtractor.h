#pragma once
// LivePage tags in model replies: <LivePage slug="…">JSON</LivePage>.

#include <QString>

class LivePageExtractor {
public:
    // The text with every complete tag removed (whatever its body), trimmed; an empty
    // text comes back unchanged.
    static QString removeLivePageTags(const QString &text);
};
