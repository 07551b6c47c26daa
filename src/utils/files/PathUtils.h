#pragma once
// The documents and temporary folders, and the stored forms of local file references:
// "rel://" + a path under the documents folder, "file://" + an absolute path, anything
// else (absolute paths, network addresses, inline data) used unchanged.

#include <QString>

class PathUtils {
public:
    // Resolves both folders; failures are logged, never thrown.
    static void init();
    // Throws std::runtime_error "PathUtils 未初始化，请先调用 PathUtils.init()" before init.
    static QString documentsPath();
    static QString cachePath();
    // cachePath + "/speech_cache", created on first use.
    static QString speechCachePath();

    static QString getAbsolutePath(const QString &reference);
    static QString getRelativePath(const QString &path);

    // Forgets both folders (tests of the uninitialised state).
    static void resetForTests();
};
