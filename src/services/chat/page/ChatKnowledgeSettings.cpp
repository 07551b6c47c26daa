/*
 * Builds the recall settings by starting from the struct's defaults and replacing a field only
 * when the record holds a usable value. Numbers are turned into text before parsing, so 0.7 and
 * "0.7" are read alike.
 */
#include "services/chat/page/ChatKnowledgeSettings.h"

namespace {
const Json *mapOf(const Json &record, const char *key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    return it != record.end() && it->is_object() ? &*it : nullptr;
}

// A value taken as text: text as is, numbers and booleans in their JSON form; absent or null
// gives none.
std::optional<QString> textOf(const Json &map, const char *key) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return toQString(it->get<std::string>());
    return dumpJson(*it);
}

// Folds absent, null and empty into "", so the fallbacks below need a single isEmpty test.
QString nonEmptyText(const Json &map, const char *key) { return textOf(map, key).value_or(QString()); }
} // namespace

ChatKnowledgeSettings ChatKnowledgeSettings::fromChatRecord(const Json &chatRecord) {
    ChatKnowledgeSettings s;
    const Json *role = mapOf(chatRecord, "role");
    // This also skips the API configuration: without a role there is no embedding client, even if
    // a model is set.
    if (!role) return s;

    if (const auto books = textOf(*role, "enabled_knowledge_books")) {
        // "a, ,b" gives "a" and "b".
        for (const QString &piece : books->split(QLatin1Char(','))) {
            const QString name = piece.trimmed();
            if (!name.isEmpty()) s.enabledKnowledgeBooks << name;
        }
    }
    if (const auto threshold = textOf(*role, "similarity_threshold")) {
        bool ok = false;
        const double v = threshold->trimmed().toDouble(&ok);
        if (ok) s.similarityThreshold = v;
    }
    if (const auto count = textOf(*role, "max_recall_count")) {
        bool ok = false;
        // Whole numbers only: "7" is taken, while "7.5" fails and keeps 5.
        const qint64 v = count->trimmed().toLongLong(&ok);
        if (ok) s.maxRecallCount = v;
    }

    if (const Json *api = mapOf(chatRecord, "api")) {
        const QString model = nonEmptyText(*api, "embeddingModel");
        // The model alone decides whether a client exists. Key and address then fall back
        // separately, so an embedding key can be paired with the chat's general address.
        if (!model.isEmpty()) {
            EmbeddingClientSettings e;
            e.model = model;
            e.apiKey = nonEmptyText(*api, "embeddingApiKey");
            if (e.apiKey.isEmpty()) e.apiKey = nonEmptyText(*api, "apiKey");
            e.baseUrl = nonEmptyText(*api, "embeddingApiUrl");
            if (e.baseUrl.isEmpty()) e.baseUrl = nonEmptyText(*api, "apiBaseUrl");
            s.embedding = e;
        }
    }
    return s;
}
