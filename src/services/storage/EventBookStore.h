#pragma once
// Event books: one compact JSON file per book in <documents>/eventbooks, named by its id.
// The operations never throw; they log and report false, so a screen can tell the user.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <vector>

class EventBookStore {
public:
    // Writes {id, meta{name, author, author_link, desp, ...}, events}; the book's meta is
    // completed in place. A failure is logged and gives false.
    QCoro::Task<bool> saveEventBook(Json &book);
    QCoro::Task<bool> updateEventBook(Json &book);
    // {id, meta, events} per file, by file name; unreadable files are logged and skipped.
    QCoro::Task<std::vector<Json>> getEventBooks();
    QCoro::Task<bool> deleteEventBook(QString id);
    QCoro::Task<bool> clearEventBooks();
};
