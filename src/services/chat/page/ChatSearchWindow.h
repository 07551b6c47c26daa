#pragma once
// The search in a chat without a window: the keyword check, the query with the keyword
// history, the hit preview, the speakers' names, and the result page's windows (the page that
// ends at a hit and the later pages), read by position so only the shown rows are read.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <vector>

class StorageService;

class ChatSearchWindow {
public:
    ChatSearchWindow() = delete;

    static constexpr int kPreviewLength = 100;

    struct Hits {
        std::vector<Json> shown; // continue requests dropped
        int found = 0;           // rows the query returned
    };
    // Searches the live messages (LIKE, "%" and "_" wildcards) and then stores the keyword in
    // the history; failures escape.
    static QCoro::Task<Hits> search(StorageService &storage, QString chatId, QString keyword);

    // The first 100 characters and "..." when longer.
    static QString preview(const QString &content);
    // "yyyy-MM-dd HH:mm", else the stored text.
    static QString timeText(const Json &hit);
    // The role: the given name, else "AI".
    static QString roleName(const QString &given);
    // The user: the given name unless empty or the language's default ("User" / "用户"), then
    // "ME" / "我".
    static QString userName(const QString &given);

    struct Page {
        std::vector<Json> messages; // continue requests dropped
        bool found = false;         // the anchor message is a live message of the chat
        bool hasMore = false;       // later messages remain
    };
    // The messages up to the hit, at most pageSize, the hit last.
    static QCoro::Task<Page> untilHit(QString chatId, QString messageId, int pageSize);
    // Up to pageSize messages after the given one.
    static QCoro::Task<Page> after(QString chatId, QString lastId, int pageSize);

    static std::vector<Json> filterContinue(std::vector<Json> messages);
};
