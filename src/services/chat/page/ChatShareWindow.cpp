/*
 * Splits a chat into pages counted back from its newest message and picks which rows of a page
 * start selected. loadPage gets its offset and limit from range and reads nothing when that range
 * is empty.
 */
#include "services/chat/page/ChatShareWindow.h"

#include "services/database/DbService.h"

#include <algorithm>

int ChatShareWindow::pageCount(qint64 total, int pageSize) {
    const qint64 size = std::max(1, pageSize);
    // 41 messages at 20 a page give (41 + 19) / 20 = 3 pages.
    return int(std::max<qint64>(1, (std::max<qint64>(0, total) + size - 1) / size));
}

ChatShareWindow::Range ChatShareWindow::range(qint64 total, int pageSize, int page) {
    const qint64 size = std::max(1, pageSize);
    // With 45 messages and 20 a page, page 0 is 25 to 44, page 2 is the five oldest (0 to 4), and
    // page 3 has end = -15 and so is empty.
    const qint64 end = total - qint64(page) * size;
    if (page < 0 || end <= 0) return {};
    const qint64 begin = std::max<qint64>(0, end - size);
    return Range{begin, int(end - begin)};
}

QCoro::Task<std::vector<Json>> ChatShareWindow::loadPage(QString chatId, qint64 total, int pageSize, int page) {
    const Range r = range(total, pageSize, page);
    if (r.limit <= 0) co_return std::vector<Json>{};
    DbService db;
    co_return co_await db.getChatMessagesRange(chatId, r.offset, r.limit);
}

std::vector<bool> ChatShareWindow::initialSelection(size_t count) {
    std::vector<bool> out(count, false);
    // n is at most count, so count - n cannot wrap below zero.
    const size_t n = std::min<size_t>(count, kInitiallySelected);
    for (size_t i = count - n; i < count; ++i) out[i] = true;
    return out;
}

std::vector<bool> ChatShareWindow::selectAll(size_t count) {
    std::vector<bool> out(count, false);
    for (size_t i = 0; i < std::min<size_t>(count, kMaxSelected); ++i) out[i] = true;
    return out;
}

int ChatShareWindow::selectedCount(const std::vector<bool> &selection) {
    return int(std::count(selection.begin(), selection.end(), true));
}
