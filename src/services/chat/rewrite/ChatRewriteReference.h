#pragma once
// The memory reference of a rewrite: the knowledge-book segments closest to the reply being
// replaced, and the persistent full-text memory searched for the keywords those segments mark
// ("▶︎name◀︎") or, without keywords, for the reply itself. Failures never stop the rewrite;
// they shrink the reference (logged to the reasoning log). It reads its sources and the values
// of one query, and returns its result; it tells nothing else.

#include "core/Json.h"
#include "utils/prompts/PromptOverrides.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class ChatDataSource;
class ChatMessageStore;
class ChatVectorSearch;

class ChatRewriteReference {
public:
    struct Result {
        // Appended to the rewrite instruction.
        QString extraContext;
        // Filled into the template's memory_reference.
        QString referenceText;
    };
    // What a reference reads; each may be null (that part is skipped).
    struct Sources {
        // The knowledge books and their side files.
        std::shared_ptr<ChatDataSource> data;
        // The chat's persistent full-text memory.
        std::shared_ptr<ChatMessageStore> memory;
        // The embedding search of the books.
        std::shared_ptr<ChatVectorSearch> vectors;
    };
    // What one reference is built for.
    struct Query {
        // The replaced reply.
        QString previousContent;
        // The working chat record (names, the persistent memory switches).
        Json chatRecord = Json::object();
        QStringList enabledBooks;
        qint64 maxRecallCount = 5;
        double similarityThreshold = 0.5;
        // Its knowledge book joins the enabled ones when it is selected.
        std::optional<Json> activeEvent;
        PromptOverrideMap customPrompts;
    };

    // Builds the reference for the replaced reply; never throws.
    static QCoro::Task<Result> build(Sources sources, Query query);

    // The marked keywords of a knowledge text: shortest runs between the markers on one line,
    // trimmed, markers left inside removed, empty ones dropped, first occurrence kept.
    static QStringList keywords(const QString &knowledgeText);
    // At most the last 4000 characters of the trimmed reply.
    static QString queryText(const QString &previousContent);

private:
    static QCoro::Task<Result> memoryPart(Sources sources, Query query, QString knowledgeText,
                                          QString knowledgeInjection);
};
