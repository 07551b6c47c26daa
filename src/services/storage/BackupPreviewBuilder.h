#pragma once
// Builds the preview map of an extracted backup archive (see BackupPreview): the index
// document read as outside JSON (at most kMaxFileBytes a file), the archived database opened
// read-only outside the registry and checked first (BackupRestoreDatabase::damage: a damaged
// one gives "hasDatabase" false and its finding as "databaseDamaged", and offers none of its
// chats, moments or notebook rows), every category step on its own (a failing step keeps its
// empty list and is logged). Paths named by the index are used only when they stay inside
// the extracted folder. "notes" (category key -> text, lines joined by "\n") says what the
// restore would leave out of a category: archived preferences their store cannot read, items
// of them, files over their store's bound (never unpacked). Pure file work: it runs off the
// event loop.
#include "core/Json.h"
#include "services/storage/BackupArchive.h"

#include <QString>
#include <vector>

class BackupPreviewBuilder {
public:
    static constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;

    struct Input {
        QString folder;                              // the extracted archive
        QString timestamp;                           // the archive's modification time, ISO-8601 local
        qint64 size = 0;                             // the archive's length
        bool chinese = false;                        // the texts of the items
        std::vector<BackupArchive::LeftOut> leftOut; // entries the extraction left out for their size
    };

    // Throws std::runtime_error: no index ("Invalid backup file: no index file"), an index that
    // is no JSON object (the decoding error).
    static Json build(const Input &input);

    // The steps that read only the index (also the fuzz target's way in).
    // apiConfigs, roleConfigs, maskConfigs, injectedPrompts: only the items the restore takes
    // (BackupRestoreMerge::readArchivedPreference); what it leaves out, or a value it cannot
    // read at all, is said under "notes" (category key -> text).
    static Json recordLists(const Json &index, bool chinese);
    static Json momentsConfigItem(const Json &preferences, bool chinese);
    static Json homeSettings(const Json &index, bool chinese);
    // The member's "value" when the preference entry is a map holding one (null gives the fallback).
    static Json prefsValue(const Json &preferences, const char *key, const Json &fallback);
    // "1.50 KB": bytes / 1024 with two decimals.
    static QString kilobytes(qint64 bytes);
};
