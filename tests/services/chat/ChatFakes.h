/*
 * Replaces the chat pipeline's message store, data source, vector search and moments list with
 * objects held in memory. A test fills their public fields, hands them to the code under test, and
 * afterwards reads the counters and recorded arguments. The overrides are coroutines that finish
 * without suspending, except for the notebook read by category, which waits so that overlapping
 * callers can be tested. The free functions build rows and segments in the shape the doubles
 * expect and reduce results to lists that are easy to compare.
 */
#pragma once
// Doubles of the chat core's sources: an in-memory message store, data sources with counted
// reads, an embedding double and a moments list, and small helpers over message rows.

#include "TaskWait.h"
#include "TestKit.h"
#include "core/Json.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/Preferences.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/chat/pipeline/ChatPipelineText.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QStringList>
#include <QTimer>
#include <cmath>
#include <map>
#include <memory>

// Rows kept in memory; every write is recorded.
class FakeMessageStore : public ChatMessageStore {
public:
    // Holds the arguments of one updateMessageContentById() call. The double acts on neither flag,
    // so this record is the only place where a test can see them.
    struct Write {
        QString id;
        QString content;
        bool updateFts;
        bool skipAutoSync;
    };
    // Kept oldest first, since getRecentMessages() takes the end of the list. A row put in by hand
    // needs id and is_deleted as integers, because find() and live() read them as such.
    std::vector<Json> rows; // with id, is_deleted
    QList<Write> writes;
    std::vector<Json> persistentHits;
    bool persistentOn = false;
    int nextId = 1;
    bool failAdd = false;

    // Copies only role, content and timestamp, so other fields of the message do not reach the
    // row. A missing role becomes "user". With failAdd set it throws before an id is used up.
    QCoro::Task<QString> addMessage(Json message) override {
        if (failAdd) throw std::runtime_error("add failed");
        Json row = Json::object();
        row["id"] = nextId++;
        row["role"] = message.value("role", std::string("user"));
        row["content"] = message.value("content", std::string());
        row["timestamp"] = message.value("timestamp", std::string());
        row["is_deleted"] = 0;
        rows.push_back(row);
        const QString id = QString::number(row["id"].get<int>());
        co_return id;
    }
    QCoro::Task<> updateMessageContentById(QString id, QString content, bool updateFts, bool skipAutoSync) override {
        // Recorded before the lookup, so a write to an unknown id is still seen although no row
        // changes.
        writes.append({id, content, updateFts, skipAutoSync});
        if (Json *row = find(id)) (*row)["content"] = fromQString(content);
        co_return;
    }
    QCoro::Task<> deleteMessage(QString id) override {
        // The row stays in the list and is only marked, so find() still returns it while live()
        // leaves it out.
        if (Json *row = find(id)) (*row)["is_deleted"] = 1;
        co_return;
    }
    int allReads = 0;
    QCoro::Task<std::vector<Json>> getAllMessages() override {
        ++allReads;
        co_return live();
    }
    int recentReads = 0;
    QCoro::Task<std::vector<Json>> getRecentMessages(int limit) override {
        ++recentReads;
        std::vector<Json> out = live();
        // Drops rows from the front: with five live rows and a limit of 2 the first three go, and
        // the last two remain in their order.
        if (int(out.size()) > limit) out.erase(out.begin(), out.end() - limit);
        co_return out;
    }
    void setPersistentMemoryEnabled() override { persistentOn = true; }
    // The query text is ignored; the prepared hits come back in their order, cut at the limit,
    // whether or not persistentOn is set.
    QCoro::Task<std::vector<Json>> searchPersistentMemory(QString, int limit) override {
        std::vector<Json> hits;
        for (const Json &hit : persistentHits)
            if (int(hits.size()) < limit) hits.push_back(hit);
        co_return hits;
    }

    // The pointer goes into the rows vector, so adding a row may invalidate it. Ids are compared
    // as decimal text, the form addMessage() returns.
    Json *find(const QString &id) {
        for (Json &row : rows)
            if (QString::number(row["id"].get<int>()) == id) return &row;
        return nullptr;
    }
    std::vector<Json> live() const {
        std::vector<Json> out;
        for (const Json &row : rows)
            if (row["is_deleted"].get<int>() == 0) out.push_back(row);
        return out;
    }
    // Seeds a row directly, past failAdd, and returns a copy, so later changes to the store do not
    // show in it. Rows added without a timestamp all share the same one.
    Json add(const char *role, const QString &content,
             const QString &timestamp = QStringLiteral("2024-01-01T10:00:00.000")) {
        Json row = Json::object();
        row["id"] = nextId++;
        row["role"] = role;
        row["content"] = fromQString(content);
        row["timestamp"] = fromQString(timestamp);
        row["is_deleted"] = 0;
        rows.push_back(row);
        return row;
    }
};

class FakeDataSource : public ChatDataSource {
public:
    std::vector<Json> kv;                       // chat_id, category, key, value
    // Independent of bookFiles and selectedBooks: a name listed there but absent here makes
    // readVectorizedContent() throw.
    std::map<QString, std::vector<Json>> books; // name -> segments
    QStringList bookFiles;
    QStringList selectedBooks;
    QStringList memories;
    std::vector<Json> mcpServers;
    int categoryReads = 0;
    bool failCategory = false;

    QCoro::Task<std::vector<Json>> getAllKvData(QString chatId) override {
        std::vector<Json> out;
        for (const Json &row : kv)
            if (str(row, "chat_id") == chatId) out.push_back(row);
        // Orders by category, then by key; rows equal in both keep the order in which they were
        // added.
        std::stable_sort(out.begin(), out.end(), [](const Json &a, const Json &b) {
            return std::make_pair(str(a, "category"), str(a, "key")) < std::make_pair(str(b, "category"), str(b, "key"));
        });
        co_return out;
    }
    QCoro::Task<std::vector<Json>> getKvDataByCategory(QString chatId, QString category) override {
        // Counted before the wait, so two overlapping reads give 2 at once, and a caller that
        // shares one pending read leaves it at 1.
        ++categoryReads;
        // A real read suspends; two callers meet while it is pending.
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        // Tested after the wait, so the error reaches callers that are already waiting, as a late
        // failure would.
        if (failCategory) throw std::runtime_error("notebook read failed");
        std::vector<Json> out;
        for (const Json &row : kv)
            if (str(row, "chat_id") == chatId && str(row, "category") == category) out.push_back(row);
        co_return out;
    }
    QCoro::Task<QStringList> getKnowledgeBooks() override { co_return bookFiles; }
    QCoro::Task<QStringList> getSelectedKnowledgeBooks() override { co_return selectedBooks; }
    QCoro::Task<std::shared_ptr<const Json>> readVectorizedContent(QString bookName) override {
        const auto it = books.find(bookName);
        if (it == books.end()) throw std::runtime_error("Failed to read vectorized content: Vector file not found");
        Json list = Json::array();
        for (const Json &s : it->second) list.push_back(s);
        co_return std::make_shared<const Json>(std::move(list));
    }
    QCoro::Task<QStringList> getEnabledMemories(QString) override { co_return memories; }
    QCoro::Task<std::vector<Json>> getAllMcpServers() override { co_return mcpServers; }

    // Appends without looking for an existing key, so noting the same key twice gives two rows.
    void note(const QString &chatId, const QString &category, const QString &key, const QString &value) {
        Json row = Json::object();
        row["chat_id"] = fromQString(chatId);
        row["category"] = fromQString(category);
        row["key"] = fromQString(key);
        row["value"] = fromQString(value);
        kv.push_back(row);
    }
};

// Cosine similarity over the given segments; the query vector is fixed.
class FakeVectorSearch : public ChatVectorSearch {
public:
    // With this direction a segment's score is its x divided by its length: (3, 4) scores 3 / 5 =
    // 0.6.
    std::vector<double> queryVector{1.0, 0.0};
    QStringList queries;
    QList<int> ks;

    QCoro::Task<std::vector<std::vector<double>>> getEmbeddings(QStringList texts) override {
        queries += texts;
        // One vector comes back however many texts were passed; the texts themselves are kept in
        // queries.
        std::vector<std::vector<double>> out{queryVector};
        co_return out;
    }
    QCoro::Task<std::vector<Json>> searchSimilarContent(std::shared_ptr<const Json> segments, std::vector<double> query,
                                                        int k, double threshold) override {
        ks << k;
        std::vector<Json> hits;
        for (const Json &segment : *segments) {
            const std::vector<double> v = segment["embeddings"].get<std::vector<double>>();
            double dot = 0, na = 0, nb = 0;
            // The loop runs over the segment's vector and indexes the query with it, so the query
            // must have at least as many components.
            for (size_t i = 0; i < v.size(); ++i) {
                dot += v[i] * query[i];
                na += v[i] * v[i];
                nb += query[i] * query[i];
            }
            // A zero vector has no direction; it scores 0 here instead of dividing by zero.
            const double s = na == 0 || nb == 0 ? 0 : dot / std::sqrt(na * nb);
            // A score equal to the threshold is kept.
            if (s < threshold) continue;
            Json hit = Json::object();
            hit["content"] = segment["content"];
            hit["similarity"] = s;
            hits.push_back(hit);
        }
        // Sorting comes before the cut to k, so the best hits survive and not the first ones.
        // Equal scores keep the order of the segments.
        std::stable_sort(hits.begin(), hits.end(), [](const Json &a, const Json &b) {
            return a["similarity"].get<double>() > b["similarity"].get<double>();
        });
        if (int(hits.size()) > k) hits.resize(size_t(k));
        co_return hits;
    }
};

class FakeMoments : public ChatMomentsSource {
public:
    QList<Json> list;
    QList<Json> moments() const override { return list; }
};

// The texts of these tests are the English ones; true once the language has switched.
inline bool useEnglish() {
    GlobalLocalizationService::instance().initialize();
    LocaleService::instance().setLocale(QStringLiteral("en"));
    // The switch may not be complete when setLocale() returns, so this waits until the current
    // texts are no longer Chinese. Callers should check the result before comparing texts.
    return TestKit::waitFor([] { return !T::current().isChinese(); });
}

inline Json segment(const QString &content, double x, double y) {
    Json s = Json::object();
    s["content"] = fromQString(content);
    s["embeddings"] = Json::array({x, y});
    return s;
}

inline Json msg(const char *role, const QString &content, int id = 0) {
    Json row = Json::object();
    // An id of 0 means that the row has no id field at all; the store's own ids start at 1, so
    // none is lost by this.
    if (id) row["id"] = id;
    row["role"] = role;
    row["content"] = fromQString(content);
    return row;
}

inline QStringList contents(const std::vector<Json> &rows) {
    QStringList out;
    for (const Json &row : rows) out << str(row, "content");
    return out;
}

inline QStringList roles(const std::vector<Json> &rows) {
    QStringList out;
    for (const Json &row : rows) out << str(row, "role");
    return out;
}
