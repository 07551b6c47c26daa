/*
 * Stands in for the persistent memory index, so that a test can check which index operations ran,
 * in what order and with which ids. Apart from initialize(), which is just counted, an operation
 * adds a line to `calls` before it waits or fails, so a failed attempt is on record too. The
 * public fields steer delays and answers; `fail` reaches neither initialize() nor the rebuild.
 */
#pragma once
// A persistent-memory index that records every call; it can be slowed down or made to fail.
#include "services/memory/PersistentMemoryIndex.h"

#include <QCoro/QCoroTimer>
#include <QStringList>
#include <chrono>
#include <stdexcept>

class RecordingMemoryIndex : public PersistentMemoryIndex {
public:
    QStringList calls;
    QStringList progressTexts;
    int initializeCount = 0;
    int initializeDelayMs = 0;
    int addDelayMs = 0;
    bool fail = false;
    int indexCount = 0;
    size_t rebuiltMessages = 0;

    QCoro::Task<> initialize() override {
        ++initializeCount;
        if (initializeDelayMs > 0) co_await QCoro::sleepFor(std::chrono::milliseconds(initializeDelayMs));
    }
    // The last two arguments are not recorded. The line is written before the delay, so an add
    // that is still waiting already shows in `calls`; the failure comes after the delay.
    QCoro::Task<> addMessageToIndex(QString chatId, QString messageId, QString role, QString, QString) override {
        calls << QStringLiteral("add %1 %2 %3").arg(chatId, messageId, role);
        if (addDelayMs > 0) co_await QCoro::sleepFor(std::chrono::milliseconds(addDelayMs));
        failIfAsked();
    }
    QCoro::Task<> updateMessageInIndex(QString chatId, QString messageId, QString content) override {
        calls << QStringLiteral("update %1 %2 %3").arg(chatId, messageId, content);
        failIfAsked();
        // With no co_await in the body, this makes the function a coroutine: the throw above then
        // reaches whoever awaits the task, not the plain call.
        co_return;
    }
    QCoro::Task<> deleteMessageFromIndex(QString chatId, QString messageId) override {
        calls << QStringLiteral("delete %1 %2").arg(chatId, messageId);
        failIfAsked();
        co_return;
    }
    QCoro::Task<> clearChatIndex(QString chatId) override {
        calls << QStringLiteral("clear %1").arg(chatId);
        failIfAsked();
        co_return;
    }
    QCoro::Task<> deleteChatIndexSince(QString chatId, QString messageId) override {
        calls << QStringLiteral("since %1 %2").arg(chatId, messageId);
        failIfAsked();
        co_return;
    }
    QCoro::Task<int> getChatIndexCount(QString chatId) override {
        calls << QStringLiteral("count %1").arg(chatId);
        failIfAsked();
        co_return indexCount;
    }
    QCoro::Task<bool> rebuildChatIndexWithProgress(QString chatId, std::vector<Json> messages,
                                                   Progress onProgress) override {
        calls << QStringLiteral("rebuild %1").arg(chatId);
        rebuiltMessages = messages.size();
        // Progress is reported once, as complete: 5 messages give 5 of 5, an empty list 0 of 0.
        if (onProgress) onProgress(int(messages.size()), int(messages.size()), QStringLiteral("done"));
        co_return true;
    }
    QCoro::Task<std::vector<Json>> searchMessages(QString chatId, QString query, int maxResults) override {
        calls << QStringLiteral("search %1 %2 %3").arg(chatId, query).arg(maxResults);
        failIfAsked();
        std::vector<Json> hits;
        Json hit = Json::object();
        hit["content"] = "hit";
        hits.push_back(hit);
        co_return hits;
    }

private:
    void failIfAsked() const {
        if (fail) throw std::runtime_error("index unavailable");
    }
};
