#pragma once
#include <QString>

class FileNameUtils {
public:
    // Keeps ASCII letters, digits, "_", "." and U+4E00..U+9FA5; every other UTF-16 unit becomes
    // "_", runs of "_" shrink to one and leave both ends. Leading dots go too (a hidden file is
    // skipped by the lists that read these folders), with the "_" they leave in front; a name
    // with nothing left (the empty name included) gives "unnamed_file". Not a path guard on its
    // own: use safeChildPath for the joined path.
    static QString sanitizeFileName(const QString &name);
};
