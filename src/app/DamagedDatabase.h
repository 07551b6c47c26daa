#pragma once
// What the start does with a database file that SQLite cannot read, whose quick check finds
// damage, or that lacks a table its open does not make again (DbHealth): it names the file and
// what is wrong in words and offers two ways out. Keeping it aside
// renames it (with its -wal and -shm) beside itself with the time, never deleting it, and the
// start goes on with an empty database, from which a backup can be restored; quitting ends the
// start having changed nothing.

#include "services/database/DbHealth.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

namespace DamagedDatabase {

// The question, not yet shown: "DamagedDatabaseDialog" with its texts "...Text" (what is
// wrong: damage, or the tables `missingTables` missing), "...Path" and "...Choices", and
// "...No" (quit, also Esc and closing it) and "...Yes" (keep it aside and start).
QDialog *makeDialog(QWidget *parent, const QString &path, const QStringList &missingTables = {});
inline const QString kDialogName = QStringLiteral("DamagedDatabaseDialog");
// The note shown when the renames failed ("DamagedDatabaseNotKept"); nothing was changed.
inline const QString kNotKeptName = QStringLiteral("DamagedDatabaseNotKept");

// Asks about the damaged file at `path` (the check's own words go to the log). True when the
// start goes on: the file was kept aside, its new path in `keptAt`. False when the user quit,
// or when the file could not be renamed (which the user is told; nothing was changed).
QCoro::Task<bool> resolve(QWidget *parent, QString path, DbHealth::Finding finding, QString *keptAt);

// The toast once the root is up: where the damaged file was kept.
QString keptText(const QString &keptAt);
// The error toast when the whole check of a large file, run after the root, found damage; the
// next start asks.
QString foundLaterText(const QString &path);

} // namespace DamagedDatabase
