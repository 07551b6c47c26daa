#pragma once
// Helpers of the chat manager tests: seeding chats and messages straight into the database,
// capturing log lines and switching the language.
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "core/Json.h"
#include "core/LogHandler.h"
#include "core/Uuid.h"
#include "l10n/LocaleService.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTest>
#include <exception>
#include <string>
#include <vector>

// Compares two record values by their compact text.
#define JCOMPARE(actual, expected) QCOMPARE(dumpJson(Json(actual)), dumpJson(Json(expected)))

namespace ChatTest {

using TestKit::wait;

inline Json J(const char *text) { return Json::parse(text); }

// "2024-01-01T00:00:00.000" plus the given seconds, in the stored form.
inline std::string timeAt(int seconds) {
    const int h = seconds / 3600, m = (seconds / 60) % 60, s = seconds % 60;
    char buf[40];
    std::snprintf(buf, sizeof buf, "2024-01-01T%02d:%02d:%02d.000", h, m, s);
    return buf;
}

inline void seedChat(const QString &chatId, Json extra = Json::object()) {
    Json record = Json::object();
    record["id"] = chatId.toStdString();
    record["title"] = "t";
    record["created_at"] = timeAt(0);
    record["updated_at"] = timeAt(0);
    for (const auto &item : extra.items()) record[item.key()] = item.value();
    DbService db;
    wait(db.chats().saveChatMetaDataFromRecord(record));
}

// Messages "m<first>" .. with times firstSecond, firstSecond+1, ...; roles alternate.
inline void seedMessages(const QString &chatId, int count, int firstSecond, int first = 0, int isSynced = 0) {
    std::vector<Json> messages;
    for (int i = 0; i < count; ++i) {
        Json m = Json::object();
        m["role"] = (i % 2) ? "assistant" : "user";
        m["content"] = "m" + std::to_string(first + i);
        m["timestamp"] = timeAt(firstSecond + i);
        m["uuid"] = uuidV4().toStdString();
        m["is_synced"] = isSynced;
        messages.push_back(m);
    }
    DbService db;
    wait(db.chats().saveChatMessages(chatId, std::move(messages)));
}

inline std::vector<std::string> contents(const std::vector<Json> &messages) {
    std::vector<std::string> out;
    for (const Json &m : messages) out.push_back(m.value("content", std::string()));
    return out;
}

inline SqlConnectionPtr connection() {
    DbService db;
    return wait(db.database());
}

// Every log line since the last clear (after redaction).
inline QStringList &logLines() {
    static QStringList lines;
    return lines;
}
inline void captureLog() {
    setLogCapture([](const QString &line) { logLines() << line; });
}

inline void useLocale(const char *code) { TestKit::switchLanguage(code); }

using TestKit::failureOf;

} // namespace ChatTest
