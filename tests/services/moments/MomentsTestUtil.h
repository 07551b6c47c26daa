#pragma once
// Helpers of the moments tests: moments seeded straight into the tables, stored roles and
// API configurations, and a scripted model backend built by the service factory.
#include "ChatTestUtil.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/Json.h"
#include "core/TimeText.h"
#include "platform/Preferences.h"
#include "services/ai/AIService.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/moments/MomentsAutoLog.h"
#include "utils/files/PathUtils.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QStringList>
#include <chrono>
#include <memory>

namespace MomentsTest {

using ChatTest::connection;
using TestKit::wait;

// The display time of seeded moment i: 2024-01-01 00:00 plus i minutes (i = 0 is the oldest).
inline QString seededTime(int i) {
    return TimeText::fromDateTime(QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(qint64(i) * 60));
}

// `count` moments of the role, ids "<role>_<i>", each with the given numbers of pictures,
// likes (names "u0", "u1", ...) and comments (by "u0", ...), in one transaction.
inline void seedMoments(const QString &role, int count, int images = 0, int likes = 0, int comments = 0) {
    SqlConnectionPtr db = connection();
    db->transaction([&] {
        for (int i = 0; i < count; ++i) {
            const QString id = role + QStringLiteral("_") + QString::number(i);
            const QString time = seededTime(i);
            db->execute("INSERT INTO moments (id, role_id, role_name, role_avatar, content, timestamp, created_at, "
                        "updated_at, related_chat_records) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        {id, role, QStringLiteral("Lia"), QString(), QStringLiteral("post ") + QString::number(i), time,
                         time, time, QStringLiteral("[]")});
            for (int k = 0; k < images; ++k)
                db->execute("INSERT INTO moment_images (moment_id, image_url, image_order, created_at) VALUES (?, ?, ?, ?)",
                            {id, QStringLiteral("https://img/%1/%2").arg(i).arg(k), k, time});
            for (int k = 0; k < likes; ++k)
                db->execute("INSERT INTO moment_likes (moment_id, user_name, created_at) VALUES (?, ?, ?)",
                            {id, QStringLiteral("u%1").arg(k), time});
            for (int k = 0; k < comments; ++k)
                db->execute("INSERT INTO moment_comments (moment_id, user_name, content, created_at) VALUES (?, ?, ?, ?)",
                            {id, QStringLiteral("u%1").arg(k), QStringLiteral("c%1").arg(k), time});
        }
    });
}

inline qint64 rowCount(const char *table) {
    return connection()->queryValue(std::string("SELECT COUNT(*) FROM ") + table).get<qint64>();
}

inline Json J(const char *text) { return Json::parse(text); }

inline void storeJson(const char *key, const Json &value) {
    Preferences::instance().setString(QString::fromLatin1(key), dumpJson(value));
}

inline Json roleLia() { return J(R"({"id":"r1","name":"Lia","personality":"calm","desp":"a painter"})"); }

// A configuration without a key, so nothing reaches the secure store.
inline Json apiConfig(const char *extra = "{}") {
    Json config = J(R"({"id":"api1","name":"main","isActive":"true","apiSpec":"openai","apiBaseUrl":"http:\/\/127.0.0.1:9",
                        "apiKey":"","chatModel":"chat-m","summaryModel":""})");
    const Json changes = J(extra);
    for (const auto &item : changes.items()) config[item.key()] = item.value();
    return config;
}

// What the scripted backend answers and what it was asked.
struct AIScript {
    QStringList replies; // served in order, the last one repeats
    QString failure;     // non-empty: every request fails with it
    bool hold = false;   // requests wait until released
    QList<AIChatRequest> requests;
    int disposals = 0;
};

class ScriptedAI : public AIService {
public:
    explicit ScriptedAI(std::shared_ptr<AIScript> script) : m_script(std::move(script)) {}
    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override {
        auto script = m_script;
        script->requests.append(request);
        while (script->hold) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (!script->failure.isEmpty()) throw AIError(script->failure);
        QString reply;
        if (!script->replies.isEmpty())
            reply = script->replies.size() > 1 ? script->replies.takeFirst() : script->replies.first();
        co_return AIChatResponse{reply};
    }
    AIStream createChatCompletionStream(AIChatRequest) override {
        std::shared_ptr<AIStreamSink> sink;
        AIStream stream = AIStream::create(sink);
        sink->finish();
        return stream;
    }
    QCoro::Task<QStringList> getModelList() override { co_return QStringList{}; }
    QCoro::Task<Json> createImage(QString, std::optional<Json>) override { co_return Json::object(); }
    void dispose() override { ++m_script->disposals; }
    AIApiSpec apiSpec() const override { return AIApiSpec::openai; }

private:
    std::shared_ptr<AIScript> m_script;
};

// A fresh documents root with a known log folder and an empty scheduler log; the API
// configuration and the role Lia stored; a scripted backend answering `reply`.
inline std::shared_ptr<AIScript> setUpScheduledRun(const QString &reply);

// Every service the factory builds answers from the script.
inline void useScript(const std::shared_ptr<AIScript> &script) {
    AIServiceFactory::replaceInstanceBuilder(
        [script](AIApiSpec, const QString &, const QString &, std::optional<Json>, std::optional<QString>) {
            return std::unique_ptr<AIService>(new ScriptedAI(script));
        });
}

inline std::shared_ptr<AIScript> setUpScheduledRun(const QString &reply) {
    TestKit::freshHome();
    PathUtils::init();
    MomentsAutoLog::resetForTests();
    auto script = std::make_shared<AIScript>();
    script->replies = {reply};
    useScript(script);
    storeJson("api_configs", Json::array({apiConfig()}));
    storeJson("role_configs", Json::array({roleLia()}));
    return script;
}

// The scheduler log's messages, oldest first, without their times.
inline QStringList logMessages() {
    QStringList out;
    for (const QString &line : MomentsAutoLog::latest()) out << line.mid(21);
    return out;
}

inline int countStarting(const QString &prefix) {
    int n = 0;
    for (const QString &m : logMessages()) n += m.startsWith(prefix) ? 1 : 0;
    return n;
}

} // namespace MomentsTest
