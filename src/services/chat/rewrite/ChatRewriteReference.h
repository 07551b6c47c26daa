#pragma once
// The memory reference of a rewrite: the knowledge-book segments closest to the reply being
// replaced, and the persistent full-text memory searched for the keywords those segments mark
// ("▶︎name◀︎") or, without keywords, for the reply itself. Failures never stop the rewrite;
// they shrink the reference (logged to the reasoning log).

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>

class ChatPipeline;

class ChatRewriteReference {
public:
    struct Result {
        // Appended to the rewrite instruction.
        QString extraContext;
        // Filled into the template's memory_reference.
        QString referenceText;
    };

    // Builds the reference for the replaced reply; never throws.
    static QCoro::Task<Result> build(std::shared_ptr<ChatPipeline> pipeline, QString previousContent);

    // The marked keywords of a knowledge text: shortest runs between the markers on one line,
    // trimmed, markers left inside removed, empty ones dropped, first occurrence kept.
    static QStringList keywords(const QString &knowledgeText);
    // At most the last 4000 characters of the trimmed reply.
    static QString queryText(const QString &previousContent);

private:
    static QCoro::Task<Result> memoryPart(std::shared_ptr<ChatPipeline> pipeline, QString previousContent,
                                          QString knowledgeText, QString knowledgeInjection);
};
