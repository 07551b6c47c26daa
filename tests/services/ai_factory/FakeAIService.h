/*
 * Stands in for a provider service and writes what callers do to it into a FakeRecord. The record
 * is held by shared_ptr, so a test can still read it after the service has been destroyed. One end
 * script steers the stream, the chat completion and the model list; in the last two a "fail:"
 * prefix throws the text after it.
 */
#pragma once
// A recording AIService double: scripted stream items, a scripted end, counted disposals.

#include "services/ai/AIService.h"

#include <QStringList>
#include <memory>

struct FakeRecord {
    QList<AIChatRequest> requests;
    int disposals = 0;
    bool streamCancelled = false;
    bool disposedBeforeModelListFailed = false;
};

class FakeAIService : public AIService {
public:
    // Stream script: the items, then "done" (none extra), "end" or "fail:<text>" or "hold".
    FakeAIService(std::shared_ptr<FakeRecord> record, QList<AIStreamChatResponse> items = {},
                  QString end = QStringLiteral("end"), QString reply = QStringLiteral("reply"))
        : m_record(std::move(record)), m_items(std::move(items)), m_end(std::move(end)), m_reply(std::move(reply)) {}

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override {
        m_record->requests.append(request);
        // The co_return below makes this a coroutine, so the throw surfaces when the task is
        // awaited; "fail:list down" gives "list down".
        if (m_end.startsWith(QLatin1String("fail:"))) throw AIError(m_end.mid(5));
        AIChatResponse r{m_reply};
        co_return r;
    }
    AIStream createChatCompletionStream(AIChatRequest request) override {
        m_record->requests.append(request);
        std::shared_ptr<AIStreamSink> sink;
        AIStream stream = AIStream::create(sink);
        for (const auto &item : m_items) sink->item(item);
        auto record = m_record;
        // Captures the record and not this, so a late cancel does not touch a destroyed fake.
        sink->setOnCancel([record] { record->streamCancelled = true; });
        // An end matching none of these branches, such as "done", leaves the sink with just the
        // items and the cancel hook.
        if (m_end == QLatin1String("end")) sink->finish();
        else if (m_end.startsWith(QLatin1String("fail:"))) sink->fail(m_end.mid(5));
        else if (m_end == QLatin1String("hold")) sink->keepAlive(std::make_shared<std::shared_ptr<AIStreamSink>>(sink));
        return stream;
    }
    QCoro::Task<QStringList> getModelList() override {
        auto record = m_record;
        // Copied before the co_await, so the code after it reads no member of the service.
        const QString end = m_end;
        co_await QCoro::Task<>([]() -> QCoro::Task<> { co_return; }());
        if (end.startsWith(QLatin1String("fail:"))) throw AIError(end.mid(5));
        QStringList models{QStringLiteral("m1")};
        co_return models;
    }
    QCoro::Task<Json> createImage(QString, std::optional<Json>) override { co_return Json::object(); }
    void dispose() override { ++m_record->disposals; }
    AIApiSpec apiSpec() const override { return AIApiSpec::openai; }

private:
    std::shared_ptr<FakeRecord> m_record;
    QList<AIStreamChatResponse> m_items;
    QString m_end;
    QString m_reply;
};
