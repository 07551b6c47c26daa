// The browser's stored bookmark and visit lists over any bytes: the text read as a list
// (unreadable, or entries with the bad ones left out), written back and read again unchanged,
// a visit made on it, and the history manager's search and day groups over it. Nothing may
// escape and no invariant may break.

#include "services/browser_lists/BrowserHistoryStore.h"
#include "services/browser_lists/BrowserHistoryView.h"
#include "services/browser_lists/BrowserListCodec.h"
#include "services/browser_lists/BrowserListText.h"

#include <QDate>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto decoded = BrowserListCodec::decode(text);
    if (!decoded) return 0;
    const Json &entries = decoded->entries;

    // What is written reads back the same, with nothing left out.
    const QString written = BrowserListCodec::encode(entries);
    const auto again = BrowserListCodec::decode(written);
    if (!again || again->dropped != 0 || again->entries != entries) std::abort();

    // A visit goes first, once, and the list stays within its limit.
    const QString url = QStringLiteral("https://visit.test/");
    const Json visited = BrowserHistoryStore::withVisit(entries, url, QString(), 1700000000000);
    if (visited.empty() || int(visited.size()) > BrowserHistoryStore::kMaxEntries) std::abort();
    if (BrowserHistoryView::text(visited[0], "title") != url) std::abort();
    int seen = 0;
    for (const Json &e : visited) seen += BrowserHistoryView::text(e, "url") == url ? 1 : 0;
    if (seen != 1) std::abort();

    // The search takes every entry for an empty query and a subset for any other.
    const QList<int> all = BrowserHistoryView::filter(entries, QString());
    if (all.size() != int(entries.size())) std::abort();
    const QString query = entries.empty() ? QStringLiteral("a") : BrowserHistoryView::text(entries[0], "url").left(3);
    const QList<int> some = BrowserHistoryView::filter(entries, query);
    if (some.size() > all.size()) std::abort();
    int grouped = 0;
    for (const auto &group : BrowserHistoryView::groupByDay(entries, some, QDate(2024, 3, 10)))
        grouped += int(group.positions.size());
    if (grouped != some.size()) std::abort();
    for (const Json &e : entries) BrowserListText::monthDayTime(BrowserHistoryView::timestamp(e));
    return 0;
}
