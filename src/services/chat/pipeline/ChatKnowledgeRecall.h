#pragma once
// Knowledge-book recall for one turn: the query from the current message (and recent history
// when the chat asks for it), one embedding, the best segments of every enabled book, one
// entry per distinct passage. Holds the page's knowledge settings and the last recalled text.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class ChatDataSource;
class ChatVectorSearch;

class ChatKnowledgeRecall {
public:
    ChatKnowledgeRecall();
    ~ChatKnowledgeRecall();

    const QStringList &enabledBooks() const { return m_enabledBooks; }
    void setEnabledBooks(QStringList books) { m_enabledBooks = std::move(books); }
    double similarityThreshold() const { return m_similarityThreshold; }
    void setSimilarityThreshold(double threshold) { m_similarityThreshold = threshold; }
    qint64 maxRecallCount() const { return m_maxRecallCount; }
    void setMaxRecallCount(qint64 count) { m_maxRecallCount = count; }
    // The embedding search; nullptr when none is configured.
    void setVectorSearch(std::shared_ptr<ChatVectorSearch> search);
    const std::shared_ptr<ChatVectorSearch> &vectorSearch() const { return m_vectorSearch; }

    // The text of the last recall that found something; reset when an assembly starts.
    const std::optional<QString> &lastContent() const { return m_lastContent; }
    void resetLastContent() { m_lastContent.reset(); }

    // The recalled passages as one text, nullopt when nothing fits (every step is logged to
    // the reasoning log). `chatRecord` is the pipeline's working record and `history` is
    // borrowed: both outlive the call; the first historySize rows of `history` are the history.
    QCoro::Task<std::optional<QString>> recall(std::shared_ptr<ChatDataSource> dataSource, const Json &chatRecord,
                                               const std::vector<Json> &history, size_t historySize, Json current,
                                               std::optional<Json> activeEvent);

    static QString canonicalizeKbContent(const QString &text);
    // The first hit of every distinct passage of a list sorted by similarity.
    static std::vector<Json> dedupeSortedKbResults(const std::vector<Json> &sorted);

private:
    QStringList m_enabledBooks;
    double m_similarityThreshold = 0.5;
    qint64 m_maxRecallCount = 5;
    std::shared_ptr<ChatVectorSearch> m_vectorSearch;
    std::optional<QString> m_lastContent;
};
