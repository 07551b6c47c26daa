#pragma once
// The part of a backup that runs off the event loop (QtConcurrent): it finishes the staged
// database copy (keys filled in, derived tables dropped, vacuumed, journal mode DELETE),
// lists the data folders, counts the memory files and streams everything into the archive.
// Sources are read where they lie; only the database copy is staged. It touches no QObject
// and takes its inputs by value.
#include "core/Json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

class BackupPacker {
public:
    struct Input {
        QString documents;    // the documents root
        QString vectorBooks;  // the knowledge-book folder
        QString eventBooks;   // the event-book folder (created when missing)
        QString archive;      // the archive to write (replaced)
        QString password;     // "" for none
        QDateTime time;       // every entry's time
        Json preferences;     // the index's "shared_preferences"
        QStringList media;    // resolved picture paths: roles (avatar, background), then masks
        QString databaseCopy; // the staged copy, "" when there is none
        std::vector<std::pair<QString, std::string>> chatData;   // chats.data with its keys, by chat id
        std::vector<std::pair<QString, std::string>> mcpHeaders; // mcp_servers.headers, by server id
    };

    // Writes the archive; "" on success, else the failure's text (the archive is then gone).
    // The archive is readable and writable by its owner only (mode 0600), with a password too.
    static QString pack(const Input &input);

    // The length of the file's top-level JSON array, 0 for another top level; none when the
    // file cannot be read or is no JSON. Reads without building the value.
    static std::optional<qint64> topLevelCount(const QString &path);
    // png, jpg, jpeg, gif, webp or bmp, in any case.
    static bool isPicture(const QString &path);
    // The archive path of a picture: its path under the documents root, else media/ + its name.
    static QString mediaArchivePath(const QString &documents, const QString &resolved);

private:
    // Fills the keys into the staged copy, drops the derived tables and writes the compacted
    // copy that is archived beside it; returns its path.
    static QString finishDatabaseCopy(const Input &input);
};
