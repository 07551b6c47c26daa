#pragma once
// Tables beside the schema that keep two per-chat reads from scanning the chat: a count of
// each chat's live messages (and of its user messages), and a trigram index of message
// texts for substring search. Triggers keep both in step with `messages` in the same
// transactions; the schema's own tables are untouched. A text that changes after it was
// written (a streamed reply), and the texts of a bulk write, are only marked, and indexed
// later in short slices on the database worker; a search reads the marked texts directly
// until then.

#include "services/database/SqlFwd.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

class DbSideIndexes {
public:
    // Creates what is missing (filled from the stored messages once) at every open.
    static void ensure(SqlConnection &db);

    // Removes the side tables and their triggers (a copy that leaves this process: they are
    // derived and made again at the next open).
    static void drop(SqlConnection &db);

    static qint64 liveCount(SqlConnection &db, const QString &chatId);
    static qint64 liveUserCount(SqlConnection &db, const QString &chatId);

    // Whether a search for the keyword can use the trigram index (three characters or more).
    static bool searchable(const QString &keyword);
    // A LIKE search for the keyword reads two disjoint sets of candidates (a text is either
    // indexed or marked): the index's, through this condition on `messages` (its one
    // parameter is candidateArgument), and the texts not indexed yet, whose ids are the `id`
    // column of kMarkedTable. A keyword without wildcards is looked up as a phrase of
    // trigrams (a superset of the LIKE's rows: the index folds case wider than LIKE does),
    // which reads no text; one with wildcards uses the index's own LIKE.
    static const char *indexedCondition(const QString &keyword);
    static QString candidateArgument(const QString &keyword);
    static constexpr const char *kMarkedTable = "message_trigrams_stale";

    // A bulk write: between begin and end (inside the write's transaction) inserted texts are
    // only marked, not indexed, so a large import costs about what it cost without the index.
    // begin answers false when the side tables are missing (nothing to defer then).
    static bool beginDeferred(SqlConnection &db);
    static void endDeferred(SqlConnection &db);
    // Indexes the marked texts in short slices, one job per connection, until none is left
    // or the connection closes: each slice is one short transaction on the database worker
    // (a write of the event loop waits for one slice at most), with a pause between them. Searches meanwhile read
    // marked texts directly (see candidateCondition), so none is ever missed.
    static void indexMarkedLater(const SqlConnectionPtr &db);
    // Indexes marked texts in one transaction for about budgetMs; whether any is left.
    static bool indexMarked(SqlConnection &db, int budgetMs);
    static bool hasMarked(SqlConnection &db);

private:
    static bool exists(SqlConnection &db, const char *name);
    static void ensureCounts(SqlConnection &db);
    static void ensureTrigrams(SqlConnection &db);
    static QCoro::Task<> indexStep(std::weak_ptr<SqlConnection> db);
};
