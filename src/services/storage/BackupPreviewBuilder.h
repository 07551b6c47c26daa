#pragma once
// Builds the preview map of an extracted backup archive (see BackupPreview): the index
// document read as outside JSON (at most kMaxFileBytes a file), the archived database opened
// read-only outside the registry and checked first (BackupRestoreDatabase::damage: a damaged
// one gives "hasDatabase" false and its finding as "databaseDamaged", and offers none of its
// chats, moments or notebook rows), every category step on its own (a failing step keeps its
// empty list and is logged). Paths named by the index are used only when they stay inside
// the extracted folder. Pure file work: it runs off the event loop.
#include "core/Json.h"

#include <QString>

class BackupPreviewBuilder {
public:
    static constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;

    struct Input {
        QString folder;       // the extracted archive
        QString timestamp;    // the archive's modification time, ISO-8601 local
        qint64 size = 0;      // the archive's length
        bool chinese = false; // the texts of the items
    };

    // Throws std::runtime_error: no index ("Invalid backup file: no index file"), an index that
    // is no JSON object (the decoding error).
    static Json build(const Input &input);

    // The steps that read only the index (also the fuzz target's way in).
    static Json recordLists(const Json &index, bool chinese); // apiConfigs, roleConfigs, maskConfigs, injectedPrompts
    static Json momentsConfigItem(const Json &preferences, bool chinese);
    static Json homeSettings(const Json &index, bool chinese);
    // The member's "value" when the preference entry is a map holding one (null gives the fallback).
    static Json prefsValue(const Json &preferences, const char *key, const Json &fallback);
    // "1.50 KB": bytes / 1024 with two decimals.
    static QString kilobytes(qint64 bytes);
};
