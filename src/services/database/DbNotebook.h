#pragma once
// The per-chat notebook (table kvdata): rows {id, chat_id, category, key, value, created_at,
// updated_at}, one per (chat, category, key). Runs on the connection of the schema it is given.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class DbSchema;

class DbNotebook {
public:
    explicit DbNotebook(DbSchema &schema);

    // Setting an entry again replaces its row (new id, both times now).
    QCoro::Task<> setKvData(QString chatId, QString category, QString key, QString value);
    QCoro::Task<std::optional<Json>> getKvDataByKey(QString chatId, QString category, QString key);
    QCoro::Task<std::vector<Json>> getKvDataByCategory(QString chatId, QString category);
    QCoro::Task<QStringList> getKvDataCategories(QString chatId);
    QCoro::Task<std::vector<Json>> getAllKvData(QString chatId);
    QCoro::Task<int> deleteKvDataByCategory(QString chatId, QString category);
    QCoro::Task<bool> deleteKvDataByKey(QString chatId, QString category, QString key);
    // Files an entry under a new category and key in one transaction: the old row goes and
    // the new one is written (replacing a row of the new pair), or neither happens.
    QCoro::Task<> moveKvData(QString chatId, QString oldCategory, QString oldKey, QString category, QString key,
                             QString value);
    // One entry filed anew, as moveKvData takes it.
    struct KvMove {
        QString oldCategory, oldKey, category, key, value;
    };
    // Files many entries anew on the database worker, each as moveKvData does (one
    // transaction each, in order); the first failure ends the run, the moves before it kept,
    // and is thrown.
    QCoro::Task<> moveKvDataEntries(QString chatId, std::vector<KvMove> moves);
    // moveKvDataEntries, then, in the same task, the rows now stored at the new pairs (each
    // pair once, in the order of the moves), so a holder of the list can mend it without a
    // reload. A failure is thrown as there.
    QCoro::Task<std::vector<Json>> moveKvDataEntriesRead(QString chatId, std::vector<KvMove> moves);
    // Entries whose value is JSON, newest updated_at first. A blank category filters on
    // nothing; a query [path, operator, value] compares one member of the value. Only
    // operators of a fixed list reach the statement; path and value are bound.
    QCoro::Task<std::vector<Json>> searchKvData(QString chatId, std::optional<QString> category, Json query);

private:
    DbSchema &m_schema;
};
