#pragma once
// Names that come from outside (cards, card hubs, backups, LivePage imports) as they are
// stored and shown. A name keeps every character but those that change how the text around
// it reads or prints: the C0 and C1 control characters (U+0000-U+001F, U+007F-U+009F: NUL,
// ESC, CR, LF, ...) and the bidirectional embeddings, overrides and isolates (U+202A-U+202E,
// U+2066-U+2069), which make "evil" after U+202E show as "live".

#include <QString>

// The name without those characters (the same text when it holds none).
QString cleanOutsideName(const QString &name);
// True for one of the characters cleanOutsideName drops.
bool isDroppedFromNames(char16_t unit);
