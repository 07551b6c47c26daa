/*
 * Answers an MCP client with scripted replies and records what it sent. Requests to /mcp go to
 * handle(), which updates the counters, applies the scripted failures and the session check, and
 * has answer() or rawAnswer() wrap the result as JSON-RPC, in a plain body or an event stream. A
 * test sets the public fields, calls start(), runs the client and then reads the counters and the
 * requests kept by `http`. The fields are read anew for each request, so a test may change them
 * between two calls.
 */
#pragma once
// A scripted MCP server over the test kit's local HTTP server: initialize, tools/list (in
// pages), tools/call, DELETE, with optional session, event-stream answers and failures.

#include "http/FakeHttpServer.h"

#include "core/Json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

class FakeMcpServer {
public:
    QString session; // empty: no session header
    QString version = QStringLiteral("2025-06-18");
    bool stream = false; // answers as event streams, with a notice and a ping first
    // One array of tools per page; the cursor of a page is its index as text.
    QList<Json> pages = {
        Json::array({Json{{"name", "echo"}, {"description", "d"}, {"inputSchema", Json{{"type", "object"}}}}})};
    Json callResult = Json{{"content", Json::array({Json{{"type", "text"}, {"text", "ok"}}})}};
    std::optional<Json> callError; // a JSON-RPC error for tools/call
    QByteArray rawCallResult;      // when set: the text of tools/call's result, sent as it is
    int expireCallsLeft = 0;       // answer this many calls in the session with 404
    int answerDelayMs = 0;
    // A step that fails: "initialize" (HTTP 500), "list" (a JSON-RPC error), "call" (HTTP 500)
    // or "stream" (the call's event stream cut before its answer), after `failAfter` of that
    // step answered.
    QString failAt;
    int failAfter = 0;
    int initializes = 0;
    int lists = 0;
    int calls = 0;
    int initializedNotices = 0;
    int deletes = 0;
    QList<Json> clientAnswers; // answers the client POSTed (to our ping)

    // Declared last and so destroyed first, while the fields that the handler reads still exist.
    TestKit::FakeHttpServer http;

    bool start() {
        // The handler holds `this`, so the object must stay at its address once started.
        http.on("*", "/mcp", [this](const TestKit::RecordedRequest &r) { return handle(r); });
        return http.start();
    }
    QUrl url() const { return http.url(QStringLiteral("/mcp")); }

private:
    // `message` brings the "result" or "error" member; the version and the caller's id are added
    // here, so each reply matches its request.
    TestKit::Response answer(const Json &message, const Json &id, bool withSession) {
        Json reply = message;
        reply["jsonrpc"] = "2.0";
        reply["id"] = id;
        TestKit::Response r;
        if (stream) {
            const QByteArray notice = R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})";
            // The ping has an id of its own and comes before the real answer, so the client must
            // reply to it and still go on reading for its own id.
            const QByteArray ping = R"({"jsonrpc":"2.0","id":"srv-1","method":"ping"})";
            r = TestKit::Response::sse({notice, ping, QByteArray::fromStdString(reply.dump())}, {}, false, 20);
            // Drops whatever headers are set so far, which leaves the content type as the only one
            // until the session header is added.
            r.headers.clear();
            r.header("Content-Type", "text/event-stream");
        } else {
            r = TestKit::Response::json(QByteArray::fromStdString(reply.dump()));
        }
        // Only the answer to initialize asks for this; later requests must bring the id back
        // themselves.
        if (withSession && !session.isEmpty()) r.header("Mcp-Session-Id", session.toUtf8());
        if (answerDelayMs > 0) r.delayed(answerDelayMs);
        return r;
    }

    // An answer whose result is the given text, never parsed here (it may be hostile).
    TestKit::Response rawAnswer(const QByteArray &result, const Json &id) {
        // The reply is joined as text, since `result` may be nested too deeply to parse or needn't
        // be JSON at all. Dumping the id keeps a number a number and a string a string.
        const QByteArray text = R"({"jsonrpc":"2.0","id":)" + QByteArray::fromStdString(id.dump()) + R"(,"result":)" +
                                result + "}";
        if (!stream) return TestKit::Response::json(text);
        TestKit::Response r = TestKit::Response::sse({text}, {}, false, 20);
        r.headers.clear();
        r.header("Content-Type", "text/event-stream");
        return r;
    }

    TestKit::Response handle(const TestKit::RecordedRequest &r) {
        if (r.method == "DELETE") {
            ++deletes;
            // Without a session there is nothing to end, hence 405.
            return TestKit::Response::withStatus(session.isEmpty() ? 405 : 200);
        }
        // Parsing without exceptions gives a discarded value for bad JSON. That is no object, so
        // it ends in the 400 below.
        const Json m = Json::parse(r.body.toStdString(), nullptr, false);
        if (!m.is_object()) return TestKit::Response::withStatus(400);
        const std::string method = m.value("method", std::string());
        // A message without a method can only be a reply to something the server sent, such as the
        // ping.
        if (method.empty()) {
            clientAnswers.append(m);
            return TestKit::Response::withStatus(202);
        }
        if (method == "notifications/initialized") {
            ++initializedNotices;
            return TestKit::Response::withStatus(202);
        }
        const Json id = m["id"];
        // `done` is the count before this request. With failAfter = 1 the first request has done =
        // 0 and passes; the second has 1 and fails, as do those after it.
        const auto fails = [this](const char *step, int done) {
            return failAt == QLatin1String(step) && done >= failAfter;
        };
        if (method == "initialize") {
            if (fails("initialize", initializes)) {
                ++initializes;
                return TestKit::Response::withStatus(500, "initialize broke");
            }
            ++initializes;
            return answer(Json{{"result", Json{{"protocolVersion", version.toStdString()},
                                               {"capabilities", Json{{"tools", Json::object()}}},
                                               {"serverInfo", Json{{"name", "fake"}, {"version", "1"}}}}}},
                          id, true);
        }
        // Checked after initialize, because the client learns the id only from that answer.
        if (!session.isEmpty() && r.header("Mcp-Session-Id") != session.toUtf8())
            return TestKit::Response::withStatus(400, "no session");
        // The increment is in the argument, so each listing counts even when no failure is set.
        // The two checks for a call pass `calls` without it, or one call would count twice.
        if (method == "tools/list" && fails("list", lists++))
            return answer(Json{{"error", Json{{"code", -32603}, {"message", "list broke"}}}}, id, false);
        if (method == "tools/call" && fails("call", calls)) {
            ++calls;
            return TestKit::Response::withStatus(500, "call broke");
        }
        if (method == "tools/call" && fails("stream", calls)) {
            ++calls;
            const QByteArray notice = R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})";
            TestKit::Response cut = TestKit::Response::sse({notice, notice}, {}, false, 20);
            cut.headers.clear();
            cut.header("Content-Type", "text/event-stream");
            // The stream has only notices in it, so the client gets no answer to its call wherever
            // the cut falls.
            cut.dropAfter(cut.body().size() / 2 + 1);
            return cut;
        }
        if (method == "tools/call") ++calls;
        if (method == "tools/list") {
            const std::string cursor = m["params"].value("cursor", std::string());
            // With two pages, no cursor gives index 0 and nextCursor "1"; cursor "1" gives the
            // last page and no nextCursor, which ends the paging. An index past the end gives an
            // empty list.
            const int index = cursor.empty() ? 0 : std::stoi(cursor);
            Json result = Json{{"tools", pages.value(index, Json::array())}};
            if (index + 1 < pages.size()) result["nextCursor"] = std::to_string(index + 1);
            return answer(Json{{"result", result}}, id, false);
        }
        if (method == "tools/call") {
            // Comes before the scripted error and results, so an expired session wins over them.
            // The refused call is already counted.
            if (expireCallsLeft > 0) {
                --expireCallsLeft;
                return TestKit::Response::withStatus(404, "session expired");
            }
            if (callError) return answer(Json{{"error", *callError}}, id, false);
            if (!rawCallResult.isEmpty()) return rawAnswer(rawCallResult, id);
            return answer(Json{{"result", callResult}}, id, false);
        }
        return answer(Json{{"error", Json{{"code", -32601}, {"message", "Method not found"}}}}, id, false);
    }
};
