#pragma once
// The knowledge recall settings a chat page reads from its chat record when it opens: the
// role's enabled books, threshold and recall count, and the embedding client's settings
// from the chat's API configuration.

#include "core/Json.h"

#include <QString>
#include <QStringList>
#include <optional>

struct EmbeddingClientSettings {
    QString apiKey;
    QString baseUrl;
    QString model;
};

struct ChatKnowledgeSettings {
    static constexpr double kDefaultThreshold = 0.5;
    static constexpr qint64 kDefaultRecallCount = 5;

    QStringList enabledKnowledgeBooks;
    double similarityThreshold = kDefaultThreshold;
    qint64 maxRecallCount = kDefaultRecallCount;
    // None: no embedding client (no `embeddingModel`).
    std::optional<EmbeddingClientSettings> embedding;

    // No role: no books, the defaults and no client. Book names are trimmed, then empty ones
    // dropped; a threshold or count that does not parse keeps its default.
    static ChatKnowledgeSettings fromChatRecord(const Json &chatRecord);
};
