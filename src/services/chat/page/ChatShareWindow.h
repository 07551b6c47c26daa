#pragma once
// The pages of the share page: page p (0 the newest) holds the live messages at the positions
// [N - (p+1)·S, N - p·S) of the chat's order, read by position from the database, so the
// shared message manager of the chat page is never grown by it.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <vector>

class ChatShareWindow {
public:
    ChatShareWindow() = delete;

    static constexpr int kMaxSelected = 100;
    static constexpr int kInitiallySelected = 10;

    struct Range {
        qint64 offset = 0;
        int limit = 0;
    };

    // The count divided by the page size, rounded up; at least 1.
    static int pageCount(qint64 total, int pageSize);
    // The positions of page p; an empty range for a page outside the chat.
    static Range range(qint64 total, int pageSize, int page);
    // The messages of page p, oldest first.
    static QCoro::Task<std::vector<Json>> loadPage(QString chatId, qint64 total, int pageSize, int page);
    // The last min(n, 10) selected.
    static std::vector<bool> initialSelection(size_t count);
    // The first min(n, 100) selected.
    static std::vector<bool> selectAll(size_t count);
    static int selectedCount(const std::vector<bool> &selection);
};
