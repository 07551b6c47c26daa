#pragma once
// Tables beside the schema that keep two per-chat reads from scanning the chat: a count of
// each chat's live messages (and of its user messages), and a trigram index of message
// texts for substring search. Triggers keep both in step with `messages` in the same
// transactions; the schema's own tables are untouched. A text that changes after it was
// written (a streamed reply) is only marked, and indexed again before the next search.

#include "services/database/SqlFwd.h"

#include <QString>

class DbSideIndexes {
public:
    // Creates what is missing (filled from the stored messages once) at every open.
    static void ensure(SqlConnection &db);

    static qint64 liveCount(SqlConnection &db, const QString &chatId);
    static qint64 liveUserCount(SqlConnection &db, const QString &chatId);

    // Whether a search for the keyword can use the trigram index (three characters or more).
    static bool searchable(const QString &keyword);
    // Indexes the texts that changed since they were indexed; before a search.
    static void refresh(SqlConnection &db);
    // The condition on `messages` that narrows a LIKE search to the index's candidates; its
    // one parameter is the same pattern as the LIKE's.
    static const char *candidateCondition();

private:
    static bool exists(SqlConnection &db, const char *name);
    static void ensureCounts(SqlConnection &db);
    static void ensureTrigrams(SqlConnection &db);
};
