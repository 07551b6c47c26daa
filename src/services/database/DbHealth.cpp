/*
 * Probes a database file for damage through a read-only SQLite connection of its own, and renames
 * a damaged file out of the way. The probe runs one statement, then compares the file's tables
 * with those its schema version needs, and gathers the outcome in one Finding. Damage has three
 * sources: a result code that blames the file, a quick check that answers anything but a single
 * "ok", and a missing table that opening would not create. The size bound is only stored here; the
 * check reads as deep as its caller asks.
 */
#include "services/database/DbHealth.h"

#include "services/database/DbSchema.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>
#include <stdexcept>
#include <vector>

namespace {

const char *const kSideSuffixes[] = {"-wal", "-shm"};
// Findings of the quick check kept for the log.
constexpr int kFindingsKept = 5;

// Returns the variable by reference, so the setter and the getter below share this one value.
qint64 &wholeBound() {
    static qint64 bound = DbHealth::kWholeAtStartBytes;
    return bound;
}

// An extended code keeps its primary code in the low byte: SQLITE_CORRUPT_INDEX is 779 = 3 * 256 +
// 11, which masks to 11, SQLITE_CORRUPT.
bool damageCode(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The tables of DbSchema::tablesNotMadeOnOpen that the file lacks; `rc` is SQLite's answer.
QStringList missingTables(sqlite3 *db, int &rc) {
    sqlite3_stmt *stmt = nullptr;
    int version = 0;
    rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        version = sqlite3_column_int(stmt, 0);
        // SQLITE_ROW becomes SQLITE_OK, so the line that builds the list tests a single success
        // value.
        rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    // Starts as the full list of needed tables; the loop below strikes out each name it finds.
    QStringList missing = rc == SQLITE_OK ? DbSchema::tablesNotMadeOnOpen(version) : QStringList();
    if (missing.isEmpty()) return missing;
    rc = sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &stmt, nullptr);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW) break;
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        missing.removeAll(QString::fromUtf8(name ? name : ""));
    }
    sqlite3_finalize(stmt);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    // After a failure the list is only partly struck out, so it is dropped and `rc` tells the
    // caller why.
    return rc == SQLITE_OK ? missing : QStringList();
}

} // namespace

namespace DbHealth {

void setWholeAtStartBytesForTests(qint64 bytes) { wholeBound() = bytes < 0 ? kWholeAtStartBytes : bytes; }

qint64 wholeAtStartBytes() { return wholeBound(); }

Finding check(const QString &path, Depth depth, bool removeOwnSideFiles) {
    Finding finding;
    if (!QFileInfo(path).isFile()) return finding;
    // What is beside the file now; what the read-only connection adds goes again after it.
    std::vector<QString> madeByCheck;
    // Noted before the open, because side files already present may hold committed pages that the
    // main file lacks and must stay.
    for (const char *suffix : kSideSuffixes) {
        const QString side = path + QLatin1String(suffix);
        if (removeOwnSideFiles && !QFileInfo::exists(side)) madeByCheck.push_back(side);
    }
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QStringList findings;
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_stmt *stmt = nullptr;
        // The schema's count reads the first pages only; the quick check reads them all.
        const char *sql = depth == Depth::Whole ? "PRAGMA quick_check" : "SELECT count(*) FROM sqlite_master";
        rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        while (rc == SQLITE_OK || rc == SQLITE_ROW) {
            rc = sqlite3_step(stmt);
            // A finished query leaves with SQLITE_DONE, a failed one with its error code. Rows
            // past the fifth are stepped over but not kept.
            if (rc != SQLITE_ROW) break;
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
            if (findings.size() < kFindingsKept) findings << QString::fromUtf8(text ? text : "");
        }
        sqlite3_finalize(stmt);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
        if (rc == SQLITE_OK) finding.missingTables = missingTables(db, rc);
    }
    // The message belongs to the connection, so it is copied before the close.
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    for (const QString &side : madeByCheck) {
        if (QFileInfo::exists(side) && !QFile::remove(side))
            qWarning().noquote() << "DbHealth.check - cannot remove" << side;
    }
    // A busy file also ends here, with a detail but with damaged left false.
    if (rc != SQLITE_OK) {
        finding.damaged = damageCode(rc);
        finding.detail = QStringLiteral("%1 (code %2)").arg(message).arg(rc);
        return finding;
    }
    // Skipped at Readable depth, where the findings hold a table count and not a verdict.
    if (depth == Depth::Whole && findings != QStringList{QStringLiteral("ok")}) {
        finding.damaged = true;
        finding.detail = findings.isEmpty() ? QStringLiteral("the quick check gave no answer")
                                            : findings.join(QStringLiteral("; ")).left(1000);
    }
    if (!finding.missingTables.isEmpty()) {
        finding.damaged = true;
        const QString lacks = QStringLiteral("missing tables: ") + finding.missingTables.join(QStringLiteral(", "));
        finding.detail = finding.detail.isEmpty() ? lacks : finding.detail + QStringLiteral("; ") + lacks;
    }
    return finding;
}

QString keepAside(const QString &path, const QDateTime &when) {
    const QString stamp = path + QStringLiteral(".damaged-") + when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // A base name also counts as taken when only its -wal or -shm exists, since that leftover
    // would otherwise sit beside the renamed database.
    const auto taken = [](const QString &base) {
        if (QFileInfo::exists(base)) return true;
        for (const char *suffix : kSideSuffixes)
            if (QFileInfo::exists(base + QLatin1String(suffix))) return true;
        return false;
    };
    QString target = stamp;
    for (int n = 2; taken(target); ++n) target = stamp + QStringLiteral("-%1").arg(n);

    std::vector<std::pair<QString, QString>> moves{{path, target}};
    for (const char *suffix : kSideSuffixes) {
        const QString side = path + QLatin1String(suffix);
        if (QFileInfo::exists(side)) moves.emplace_back(side, target + QLatin1String(suffix));
    }
    for (size_t i = 0; i < moves.size(); ++i) {
        if (QFile::rename(moves[i].first, moves[i].second)) continue;
        // Copied first because the loop below changes i: a failure at i = 2 puts back entry 1,
        // then entry 0.
        const QString failed = moves[i].first;
        while (i-- > 0) QFile::rename(moves[i].second, moves[i].first);
        throw std::runtime_error(QStringLiteral("cannot rename %1").arg(failed).toStdString());
    }
    return target;
}

} // namespace DbHealth
