#pragma once
// The voice call's conversation and the request it sends for each utterance: the history of
// the call (in memory only), the global request settings, the role's knowledge settings, and
// the messages built from them in a fixed order (the voice prompt, the time, the system
// prompts, role and mask texts, memories, the history cut by count and by the character
// budget, and knowledge recall last).
//
// Held in shared ownership: a coroutine of it keeps it alive while it runs.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChatDataSource;
class ChatVectorSearch;
class Preferences;

class VoiceCallContext {
public:
    using VectorSearchMaker = std::function<std::shared_ptr<ChatVectorSearch>(const Json &apiConfig)>;

    VoiceCallContext(Json chatRecord, Json apiConfig, Preferences &preferences, std::shared_ptr<ChatDataSource> data,
                     VectorSearchMaker vectorSearch);
    ~VoiceCallContext();

    // The global history count, character budget, temperature switch and temperature; the
    // chat's own overrides are not used by the call.
    QCoro::Task<> loadChatConfigs();
    // The role's knowledge books (comma-separated, empty parts dropped), similarity threshold
    // (0.5 when unreadable), recall count (5 when unreadable) and the embedding search of the
    // API configuration (none without `embeddingModel`). Nothing without a role.
    void initializeKnowledgeSettings();

    void appendUser(const QString &text);
    void appendAssistant(const QString &text);
    const std::vector<Json> &history() const { return m_history; }

    // The request messages ({role, content} maps). Recall failures are logged and leave it
    // out; other failures (the stores) are thrown.
    QCoro::Task<Json> messages();
    // The temperature to send: the global one when switched on, else none.
    std::optional<double> temperature() const;

    // The role of the chat record, or an empty map.
    Json role() const;
    // The role's `speech_content_filter`, "outside_brackets" when absent.
    QString speechFilter() const;

    int historyCount() const { return m_historyCount; }
    int maxTokens() const { return m_maxTokens; }
    QStringList knowledgeBooks() const { return m_books; }
    double similarityThreshold() const { return m_threshold; }
    int maxRecallCount() const { return m_maxRecall; }
    bool hasVectorSearch() const { return m_vectorSearch != nullptr; }

private:
    QCoro::Task<std::optional<Json>> recall(QString query);

    Json m_chatRecord;
    Json m_apiConfig;
    Preferences &m_preferences;
    std::shared_ptr<ChatDataSource> m_data;
    VectorSearchMaker m_makeVectorSearch;

    std::vector<Json> m_history;
    int m_historyCount = 10;
    int m_maxTokens = 10000;
    bool m_enableTemperature = false;
    double m_temperature = 0.0;
    QStringList m_books;
    double m_threshold = 0.5;
    int m_maxRecall = 5;
    std::shared_ptr<ChatVectorSearch> m_vectorSearch;
};
