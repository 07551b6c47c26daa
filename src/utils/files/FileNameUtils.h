#pragma once
#include <QString>

class FileNameUtils {
public:
    // Keeps ASCII letters, digits, "_", "." and U+4E00..U+9FA5; every other UTF-16 unit becomes
    // "_", runs of "_" shrink to one and leave both ends; nothing left gives "unnamed_file".
    // An empty name stays empty. Not a path guard: ".." survives (see safeChildPath).
    static QString sanitizeFileName(const QString &name);
};
