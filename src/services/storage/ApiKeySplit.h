#pragma once
// How API keys are kept apart from the records that name them. A configuration's keys rest
// in the secure-store entry "api_config/<id>"; the `api` copy a chat record carries is
// stored blank and filled from the entry of the copy's id (or "chat_api/<chat id>" for a
// copy without an id). The key fields are ApiConfigRecord::secretKeys().
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>

class ApiKeySplit {
public:
    // "api_config/<id>": the entry of a configuration's keys.
    static QString configEntryName(const QString &configId);
    // "chat_api/<chat id>": the entry of a chat's own copy (one without a configuration id).
    static QString chatEntryName(const QString &chatId);

    // The key fields of a record that hold a non-empty text, as {key: text}.
    static Json keysOf(const Json &config);
    // The record with every text key field set to "".
    static Json blankKeys(Json config);
    // The stored entry of a configuration as a map; {} when absent, and (logged) when it
    // is unreadable. Throws when the secure store cannot be read.
    static QCoro::Task<Json> readConfigEntry(QString configId);

    // Whether a chat's `api` copy holds any key.
    static bool copyHoldsKeys(const Json &api);
    // The chat record with the key fields of its `api` copy blank.
    static Json blankChatApi(Json record);
    // The chat record as it may be stored: key fields of the `api` copy blank. Keys arriving
    // in the copy seed an empty entry (a legacy file, a restored database); an existing
    // configuration entry wins, while a chat's own entry follows its copy.
    static QCoro::Task<Json> blankedForStore(const Json &record);
    // Fills the `api` copy of a chat record from its entry; an unreadable secure store is
    // logged and leaves the record without keys.
    static QCoro::Task<> fillChatApi(Json &record, const QString &chatId);
    // The same for a copy that must hold its keys (a backup): an entry that cannot be read
    // throws instead of leaving the copy keyless.
    static QCoro::Task<> fillChatApiStrict(Json &record, const QString &chatId);
};
