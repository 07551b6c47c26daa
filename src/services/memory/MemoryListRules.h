#pragma once
// The rules of the memory management page over a chat's loaded memories: the search
// filter, the lines an added text stores, a drag's move, and the export's text and name.
// Memories are named by their text.

#include "services/memory/MemoryItem.h"

#include <QString>
#include <QStringList>
#include <vector>

class MemoryListRules {
public:
    // All memories for an empty search; else those whose lower-cased text contains the
    // trimmed, lower-cased search (a search of spaces passes all).
    static std::vector<MemoryItem> filter(const std::vector<MemoryItem> &items, const QString &search);
    // The lines of the text whose trimmed form is not empty, each exactly as typed.
    static QStringList addedLines(const QString &text);
    // Moves the memory at `from` to `to`, `to` counted before the removal (as a drag list
    // reports it); out-of-range places change nothing.
    static void move(std::vector<MemoryItem> &items, int from, int to);
    static QStringList texts(const std::vector<MemoryItem> &items);
    // The filtered memories whose text is selected, in list order.
    static QStringList exportedTexts(const std::vector<MemoryItem> &filtered, const QStringList &selection);
    // "memories_<epoch ms>.txt".
    static QString exportFileName(qint64 epochMs);
};
