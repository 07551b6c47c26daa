#pragma once
// File helpers of the storage facade: atomic writes (a failed or interrupted write leaves
// the old file) and whole-file reads, both failing with a message that names the path.
#include <QByteArray>
#include <QString>

namespace StorageFiles {

// Writes the bytes through QSaveFile, unbuffered (a short write fails instead of committing
// a cut file); throws std::runtime_error on failure.
void writeAtomically(const QString &path, const QByteArray &bytes);
// As writeAtomically, the file readable and writable by its owner alone (files carrying keys).
void writePrivately(const QString &path, const QByteArray &bytes);
// Copies a file through QSaveFile (replacing the target); throws on failure.
void copyAtomically(const QString &source, const QString &target);
// The whole file; throws std::runtime_error when it cannot be read.
QByteArray readAll(const QString &path);
// Creates the folder with its parents; throws when that fails.
void ensureFolder(const QString &path);

} // namespace StorageFiles
