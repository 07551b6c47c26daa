/*
 * Lets a test decide what a search returns and then see what was asked of the index. The test
 * fills the hits, the code under test calls searchMessages, and the test reads back the stored
 * query and limit. Adding, updating and deleting finish at once and leave the preset hits and
 * count as they were.
 */
#pragma once
// A full-text memory double: a fixed row count and fixed hits, counting initialisations.

#include "services/memory/PersistentMemoryIndex.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <chrono>

class FakeMemoryIndex : public PersistentMemoryIndex {
public:
    int count = 0;
    std::vector<Json> hits;
    int initializations = 0;
    QString lastQuery;
    // Stays at -1 until the first search, so a test can tell that no search took place.
    int lastLimit = -1;

    // Suspends for about 30 ms, so a caller has to await it and a second caller can arrive
    // meanwhile. The counter rises before the wait, so it shows starts, not completions.
    QCoro::Task<> initialize() override {
        ++initializations;
        QTimer timer;
        timer.start(std::chrono::milliseconds(30));
        co_await timer;
    }
    QCoro::Task<> addMessageToIndex(QString, QString, QString, QString, QString) override { co_return; }
    QCoro::Task<> updateMessageInIndex(QString, QString, QString) override { co_return; }
    QCoro::Task<> deleteMessageFromIndex(QString, QString) override { co_return; }
    QCoro::Task<> clearChatIndex(QString) override { co_return; }
    QCoro::Task<> deleteChatIndexSince(QString, QString) override { co_return; }
    QCoro::Task<int> getChatIndexCount(QString) override { co_return count; }
    QCoro::Task<bool> rebuildChatIndexWithProgress(QString, std::vector<Json>, Progress) override { co_return true; }
    QCoro::Task<std::vector<Json>> searchMessages(QString, QString query, int maxResults) override {
        lastQuery = query;
        lastLimit = maxResults;
        // Caps the copy at the hits present: 4 hits with a limit of 3 give the first 3, and 1 hit
        // with a limit of 10 gives that one.
        std::vector<Json> out(hits.begin(), hits.begin() + std::min<qsizetype>(qsizetype(hits.size()), maxResults));
        co_return out;
    }
};
