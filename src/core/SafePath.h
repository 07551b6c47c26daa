#pragma once
// The one guard for paths built from outside data (ids, names, slugs from cards, hubs,
// backups, sync, model output). A value is used unchanged when it is a single file name
// and the joined path stays inside its folder; anything else is refused. It never rewrites
// a value, since a rewritten name could be another record's file.

#include <QString>
#include <stdexcept>

class SafePathError : public std::runtime_error {
public:
    explicit SafePathError(const QString &message);
};

// True for one name: not empty, not "." or "..", no "/", "\\", NUL or control character,
// at most 200 bytes in UTF-8.
bool isSafeFileName(const QString &name);

// folder + "/" + name, or SafePathError naming the value.
QString safeChildPath(const QString &folder, const QString &name);
