#pragma once
// Helpers of the role translation and AI update tests: a chat-completions peer on 127.0.0.1
// that answers one request at a time (and fails the test when two overlap), the record of
// every toast shown, and the stored configuration that points at the peer.
#include "RolePageTestUtil.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/Json.h"
#include "http/FakeHttpServer.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

namespace RoleAiTest {

using TestKit::FakeHttpServer;
using TestKit::RecordedRequest;
using TestKit::Response;

// Every answer is held this long, so requests sent in parallel would arrive closer together.
constexpr int kAnswerDelayMs = 30;

inline QByteArray completion(const QString &content) {
    QJsonObject msg{{"role", "assistant"}, {"content", content}};
    QJsonObject choice{{"index", 0}, {"message", msg}, {"finish_reason", "stop"}};
    QJsonObject body{{"id", "x"}, {"object", "chat.completion"}, {"choices", QJsonArray{choice}}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// The request's messages and model.
inline Json body(const RecordedRequest &r) { return parseJson(QString::fromUtf8(r.body)).value_or(Json::object()); }
inline QString message(const RecordedRequest &r, int index) {
    const Json b = body(r);
    return b.contains("messages") && b["messages"].size() > size_t(index)
               ? toQString(b["messages"][size_t(index)].value("content", std::string()))
               : QString();
}
inline QString messageRole(const RecordedRequest &r, int index) {
    const Json b = body(r);
    return b.contains("messages") && b["messages"].size() > size_t(index)
               ? toQString(b["messages"][size_t(index)].value("role", std::string()))
               : QString();
}

// Answers chat requests through `answer` (by the request's number, from 0); records arrival
// times and counts overlaps: a request that arrives before the previous answer could have.
class ChatPeer {
public:
    std::function<Response(int index, const RecordedRequest &request)> answer;
    int overlaps = 0;

    bool start() {
        if (!m_server.start()) return false;
        m_server.on("POST", "/v1/chat/completions", [this](const RecordedRequest &r) {
            const int index = m_count++;
            if (m_clock.isValid() && m_clock.elapsed() < m_lastDelay) ++overlaps;
            m_clock.start();
            Response res = answer ? answer(index, r) : Response::json(completion("T:" + message(r, 1)));
            if (res.headerDelayMs < kAnswerDelayMs) res.headerDelayMs = kAnswerDelayMs;
            m_lastDelay = res.headerDelayMs;
            return res;
        });
        return true;
    }
    void reset() {
        answer = {};
        overlaps = 0;
        m_count = 0;
        m_lastDelay = 0;
        m_clock.invalidate();
        m_server.clearRequests();
    }
    QList<RecordedRequest> requests() const { return m_server.requests(); }
    bool waitForRequests(qsizetype n, int ms = 5000) { return m_server.waitForRequests(n, ms); }
    QString base() const { return m_server.url(QStringLiteral("/v1")).toString(); }

    // One active configuration that points here, with a marker key.
    void storeConfig(const QString &model = QStringLiteral("m-1")) {
        Json c = Json::object();
        c["id"] = "c1";
        c["name"] = "Local";
        c["apiSpec"] = "openai";
        c["isActive"] = "true";
        c["apiBaseUrl"] = fromQString(base());
        c["apiKey"] = fromQString(TestKit::markerSecret(3));
        c["chatModel"] = fromQString(model);
        StorageService storage(Preferences::instance());
        TestKit::wait(storage.apiConfigs().saveApiConfigs(Json::array({c})));
    }

private:
    FakeHttpServer m_server;
    int m_count = 0;
    int m_lastDelay = 0;
    QElapsedTimer m_clock;
};

// Every toast message shown on a host, in order.
class ToastLog : public QObject {
public:
    QStringList messages;
    void watch(QWidget *host) {
        messages.clear();
        if (host) host->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::ChildPolished)
            if (auto *t = qobject_cast<ToastWidget *>(static_cast<QChildEvent *>(e)->child())) messages << t->message();
        return false;
    }
    bool any(const std::function<bool(const QString &)> &test) const {
        for (const QString &m : messages)
            if (test(m)) return true;
        return false;
    }
};

} // namespace RoleAiTest
