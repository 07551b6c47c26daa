/*
 * Runs the keyword search of a chat and reads the pages of messages around a hit. search gives the
 * hits; untilHit takes a hit's id and reads the page that ends there, and after goes on from the
 * last id held. Both turn the id into a position first, read a range of rows by it, and drop the
 * continue requests only afterwards. No state is kept between calls.
 */
#include "services/chat/page/ChatSearchWindow.h"

#include "core/TimeText.h"
#include "l10n/L.h"
#include "services/database/DbService.h"
#include "services/storage/StorageService.h"

#include <algorithm>

namespace {

// A value that is no string is given as its JSON text, so the number 5 reads as "5"; a missing or
// null one reads as empty.
QString textOf(const Json &message, const char *key) {
    if (!message.is_object()) return {};
    const auto it = message.find(key);
    if (it == message.end() || it->is_null()) return {};
    return it->is_string() ? toQString(it->get<std::string>()) : toQString(it->dump());
}

} // namespace

std::vector<Json> ChatSearchWindow::filterContinue(std::vector<Json> messages) {
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [](const Json &m) {
                                      return textOf(m, "content").trimmed() == QLatin1String("<Continue the Chat/>");
                                  }),
                   messages.end());
    return messages;
}

QCoro::Task<ChatSearchWindow::Hits> ChatSearchWindow::search(StorageService &storage, QString chatId, QString keyword) {
    const std::vector<Json> rows = co_await storage.searchChatMessages(chatId, keyword);
    co_await storage.saveSearchKeywordHistory(keyword);
    Hits hits;
    hits.found = int(rows.size());
    hits.shown = filterContinue(rows);
    co_return hits;
}

QString ChatSearchWindow::preview(const QString &content) {
    if (content.size() <= kPreviewLength) return content;
    return content.left(kPreviewLength) + QStringLiteral("...");
}

QString ChatSearchWindow::timeText(const Json &hit) {
    const QString stored = textOf(hit, "timestamp");
    const std::optional<QDateTime> t = TimeText::toDateTime(stored);
    return t && t->isValid() ? t->toString(QStringLiteral("yyyy-MM-dd HH:mm")) : stored;
}

QString ChatSearchWindow::roleName(const QString &given) { return given.isEmpty() ? QStringLiteral("AI") : given; }

QString ChatSearchWindow::userName(const QString &given) {
    if (!given.isEmpty() && given != L("用户", "User")) return given;
    return L("我", "ME");
}

QCoro::Task<ChatSearchWindow::Page> ChatSearchWindow::untilHit(QString chatId, QString messageId, int pageSize) {
    DbService db;
    Page page;
    const std::optional<qint64> t = co_await db.getChatMessagePosition(chatId, messageId);
    if (!t) co_return page;
    page.found = true;
    const qint64 size = std::max(1, pageSize);
    // With the hit at position 25 and a page of 20 the range is 6 to 25; with the hit at 5 the
    // start stops at 0 and six rows are read.
    const qint64 start = std::max<qint64>(0, *t - size + 1);
    page.messages = filterContinue(co_await db.getChatMessagesRange(chatId, start, int(*t - start + 1)));
    const qint64 total = co_await db.getChatMessagesCount(chatId);
    // Positions count from 0, so the newest row stands at total - 1.
    page.hasMore = *t < total - 1;
    co_return page;
}

QCoro::Task<ChatSearchWindow::Page> ChatSearchWindow::after(QString chatId, QString lastId, int pageSize) {
    DbService db;
    Page page;
    const std::optional<qint64> i = co_await db.getChatMessagePosition(chatId, lastId);
    if (!i) co_return page;
    page.found = true;
    const qint64 total = co_await db.getChatMessagesCount(chatId);
    // From position 25 with 20 a page and 40 rows, end is min(46, 40) = 40: rows 26 to 39 are read
    // and nothing remains.
    const qint64 end = std::min<qint64>(*i + 1 + std::max(1, pageSize), total);
    // The anchor is the newest row: found stays true with no messages.
    if (end <= *i + 1) co_return page;
    page.messages = filterContinue(co_await db.getChatMessagesRange(chatId, *i + 1, int(end - *i - 1)));
    page.hasMore = end < total;
    co_return page;
}
