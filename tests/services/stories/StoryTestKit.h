#pragma once
// What the story tests share: a recording AI service whose replies the test scripts (and may
// hold until it lets them go), story documents and entries, and the files of stories.

#include "TaskWait.h"
#include "TestKit.h"
#include "core/Json.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/ai/AIService.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/storage/StorageService.h"
#include "services/stories/StoryDocument.h"
#include "services/stories/StoryReaderSession.h"
#include "services/stories/StorySaveQueue.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QStringList>
#include <chrono>
#include <memory>

namespace StoryTest {

struct Script {
    QList<AIChatRequest> requests;
    QStringList replies;  // one per request, in order; "" when none is left
    QStringList failures; // a non-empty entry fails that request with its text
    bool hold = false;    // while true, replies wait
    int answered = 0;
};

class RecordingAI : public AIService {
public:
    explicit RecordingAI(std::shared_ptr<Script> script) : m_script(std::move(script)) {}
    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override {
        auto script = m_script;
        const int n = int(script->requests.size());
        script->requests.append(request);
        while (script->hold) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        ++script->answered;
        if (n < script->failures.size() && !script->failures[n].isEmpty()) throw AIError(script->failures[n]);
        co_return AIChatResponse{n < script->replies.size() ? script->replies[n] : QString()};
    }
    AIStream createChatCompletionStream(AIChatRequest) override { return AIStream(); }
    QCoro::Task<QStringList> getModelList() override { co_return QStringList(); }
    QCoro::Task<Json> createImage(QString, std::optional<Json>) override { co_return Json::object(); }
    void dispose() override {}
    AIApiSpec apiSpec() const override { return AIApiSpec::openai; }

private:
    std::shared_ptr<Script> m_script;
};

// Every service the factory builds from now on answers from the script.
inline std::shared_ptr<Script> installScript() {
    auto script = std::make_shared<Script>();
    AIServiceFactory::replaceInstanceBuilder(
        [script](AIApiSpec, const QString &, const QString &, std::optional<Json>, std::optional<QString>) {
            return std::unique_ptr<AIService>(new RecordingAI(script));
        });
    return script;
}

// Stores these API configurations.
inline void setApiConfigs(const Json &configs) {
    StorageService storage(Preferences::instance());
    TestKit::wait(storage.apiConfigs().saveApiConfigs(configs));
}

inline Json apiConfig(const char *id, const char *model = nullptr) {
    Json c = Json::object();
    c["id"] = id;
    c["name"] = id;
    c["apiSpec"] = "openai";
    c["apiKey"] = "";
    c["apiBaseUrl"] = "http://127.0.0.1:1";
    if (model) c["chatModel"] = model;
    c["isActive"] = "true";
    return c;
}

inline Json role(const char *id, const char *name, bool main = false) {
    Json r = Json::object();
    r["id"] = id;
    r["name"] = name;
    r["base64"] = "";
    r["ismain"] = main;
    r["isstar"] = nullptr;
    r["desp"] = "";
    r["personality"] = "";
    return r;
}

inline Json talk(const QString &id, const char *type, const char *roleId, const QString &text) {
    Json t = Json::object();
    if (!id.isEmpty()) t["id"] = fromQString(id);
    t["type"] = type;
    t["role_id"] = roleId;
    t["text"] = fromQString(text);
    return t;
}

// A story of n talks t0..t(n-1) by Alice (a1, main) and Bob (b1); every third is narration.
inline Json document(int talks, std::optional<int> lastRead = std::nullopt) {
    Json d = Json::object();
    d["meta"] = {{"title", "Tale"}, {"author", "Unknown"}, {"name", "Tale"}, {"detail", ""}, {"id", "s1"}};
    d["roles"] = Json::array({role("a1", "Alice", true), role("b1", "Bob")});
    Json list = Json::array();
    for (int i = 0; i < talks; ++i) {
        const QString id = QStringLiteral("t%1").arg(i);
        if (i % 3 == 2) list.push_back(talk(id, "aside", "narrator", QStringLiteral("wind %1").arg(i)));
        else list.push_back(talk(id, "dialogue", i % 3 == 0 ? "a1" : "b1", QStringLiteral("line %1").arg(i)));
    }
    d["talks"] = list;
    d["system_prompt"] = nullptr;
    d["created_at"] = "2024-03-05T09:07:00.123";
    if (lastRead) d["last_read_index"] = *lastRead;
    return d;
}

inline QString storyPath(const QString &id) {
    return DataRoot::documentsRoot() + QStringLiteral("/stories/") + id + ".json";
}

inline QByteArray fileText(const QString &id) {
    QFile f(storyPath(id));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

inline Json fileDocument(const QString &id) { return parseJson(QString::fromUtf8(fileText(id))).value_or(Json()); }

// Writes the document as the story's file and gives the entry the list would hold.
inline StoryEntry storeStory(const QString &id, const QString &content) {
    Json entry = Json::object();
    entry["id"] = fromQString(id);
    entry["title"] = "";
    entry["author"] = "";
    entry["description"] = "";
    entry["content"] = fromQString(content);
    StorageService storage(Preferences::instance());
    TestKit::wait(storage.stories().addStoryConfig(entry));
    return std::make_shared<Json>(entry);
}

inline StoryEntry storeStory(const QString &id, const Json &doc) { return storeStory(id, dumpJson(doc)); }

// The position saves waiting for their turn, then every write.
inline bool settled() {
    return TestKit::flushEvents() && TestKit::waitFor([] { return StorySaveQueue::pendingWrites() == 0; });
}

// A reader's session without a window and what it told.
struct Opened {
    std::shared_ptr<StoryReaderSession> session;
    QList<std::pair<StoryReaderSession::Notice, QString>> notices;
    QObject context; // the notices stop with this record
};

inline std::unique_ptr<Opened> open(const StoryEntry &entry, bool initialize = true) {
    auto out = std::make_unique<Opened>();
    const StoryDocument::Checked checked = StoryDocument::checkEntry(*entry);
    if (!checked.document) qFatal("story does not open: %s", qPrintable(checked.error));
    out->session = std::make_shared<StoryReaderSession>(entry, *checked.document);
    Opened *raw = out.get();
    QObject::connect(out->session.get(), &StoryReaderSession::notice, &out->context,
                     [raw](StoryReaderSession::Notice kind, const QString &text) {
                         raw->notices.append({kind, text});
                     });
    if (initialize) TestKit::wait(out->session->initialize());
    return out;
}

} // namespace StoryTest
