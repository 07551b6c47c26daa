#pragma once
// The Chat tab's reads of the chats table: only the values a card shows, taken out of each
// record's `data` by SQLite (json_extract), so a list of thousands of chats never parses
// every document here. The values and fallbacks are those of DbChats::getChatConfigs, without
// `mask` and `api` (no card shows them).
//
// A list is read in two steps: the heads of every chat (what orders and filters the list, and
// the details its record holds), then the last messages of the chats, a page of ids at a time.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DbService;

namespace DbChatSummaries {

struct Head {
    // id, title, created_at, updated_at, is_group_chat, is_pinned; shared with the reads'
    // cache, never changed.
    std::shared_ptr<const Json> summary;
    qint64 rowId; // the table's order, which breaks ties of the display order
    // `updated_at` as epoch microseconds (TimeText), parsed with the read; none when it is
    // no text or does not parse.
    std::optional<qint64> updatedMicros;
    // A hash of the row (id, times, data) the head was read from; 0 when not known. Two heads
    // with the same non-zero fingerprint hold the same values.
    quint64 fingerprint = 0;
    // The details that come from the record: {role[, roles]} as details() gives them (roles of
    // a group only, and only when there are some); shared with the reads' cache, never changed.
    std::shared_ptr<const Json> recordDetails;
};

// A chat's last message (its content, or null without one).
struct LastMessage {
    std::string id;
    Json content;
};

// Every chat whose data is a JSON object, in table order; read on the database worker, so
// the event loop goes on meanwhile. The worker keeps the heads of its last read: rows whose
// id, times and data are unchanged are not worked out again.
QCoro::Task<std::vector<Head>> heads(DbService &db);
// The one chat's head, or nothing when it is not stored (or its data is not an object).
QCoro::Task<std::optional<Head>> head(DbService &db, QString chatId);
// For each id that is stored: {id, role, last_message[, roles]}; unknown ids are left out.
QCoro::Task<std::vector<Json>> details(DbService &db, QStringList chatIds);
// For each id that is stored, its last message: the details that a head does not hold.
// `onWorker`: read on the database worker (the later pages of a long list, which the event
// loop would otherwise read one after another), else on the event loop's connection.
QCoro::Task<std::vector<LastMessage>> lastMessages(DbService &db, QStringList chatIds, bool onWorker = false);

// A head and its details as one summary, keys in the order of the full summaries.
Json compose(const Json &head, const Json *details);
// The same from a head's record details and a last message.
Json compose(const Head &head, const Json &lastMessage);

} // namespace DbChatSummaries
