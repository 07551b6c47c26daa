#pragma once
// The import of chat records from the cloud: the dialog's entries built from the server's
// list and the Chat tab's summaries, and the storing of the chosen ones (existing chats are
// rewritten with their messages kept, missing ones created). A record is stored under its
// entry's id; an entry whose id is not one safe file name is left out (logged), like one
// whose record does not decrypt.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <vector>

class ChatCloudImport {
public:
    ChatCloudImport() = delete;

    // {id, title ("New Chat" when none), exists, record (null without cipher)} per server entry.
    static std::vector<Json> entries(const std::vector<Json> &cloudChats, const std::vector<Json> &currentList);
    // The chosen entries, in entry order.
    static std::vector<Json> chosen(const std::vector<Json> &entries, const QSet<QString> &selected);
    // Some chosen entry is a local chat (the overwrite question).
    static bool anyExisting(const std::vector<Json> &chosenEntries);
    // Stores the chosen entries with a record, then reloads the summaries; returns how many
    // were stored. A storage failure escapes; what was stored before stays.
    static QCoro::Task<int> store(std::vector<Json> chosenEntries);
};
