#pragma once
// The recycle bin as its page lists it: per entry only the fields the page shows and the file's
// path, read on the thread pool. A file is parsed once per (path, size, modification time), so
// a reload after one action parses only what changed. Order and fallbacks are those of
// RecycleBinService: newest deletion first, entries whose `deleted_at` does not parse last, a
// missing `deleted_at` taken from the file's modification time; files that are not JSON
// objects are skipped (logged).
#include <QCoro/QCoroTask>
#include <QString>
#include <vector>

struct RecycleBinEntry {
    QString title;     // the conversation's `title`, the role's `name` ("" when absent)
    QString subtitle;  // `last_message` or `desp` ("" when absent)
    QString deletedAt; // as stored (ISO-8601 local), else the file's time
    QString filePath;
};

class RecycleBinListing {
public:
    struct Lists {
        std::vector<RecycleBinEntry> conversations;
        std::vector<RecycleBinEntry> roles;
    };
    // Both lists of the bin folder; an unreadable folder gives empty lists (logged).
    static QCoro::Task<Lists> load();
    // The same, on the calling thread (the work load() moves to the pool).
    static Lists loadNow(const QString &folder);
    // How many files were parsed so far in this process.
    static int parseCount();
};
