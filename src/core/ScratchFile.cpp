/*
 * Ties a file on disk to the object holding its path: destroying the holder or assigning over it
 * deletes the file, and a move hands the duty on. An empty path means there is nothing to delete.
 */
#include "core/ScratchFile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <utility>

ScratchFile::ScratchFile(QString path) : m_path(std::move(path)) {}

ScratchFile::~ScratchFile() { remove(); }

// Emptying the source keeps its destructor from deleting the file that now belongs here.
ScratchFile::ScratchFile(ScratchFile &&other) noexcept : m_path(std::exchange(other.m_path, QString())) {}

ScratchFile &ScratchFile::operator=(ScratchFile &&other) noexcept {
    // Without this check, moving an object onto itself would delete its own file.
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, QString());
    }
    return *this;
}

void ScratchFile::remove() {
    if (m_path.isEmpty()) return;
    if (QFileInfo::exists(m_path) && !QFile::remove(m_path))
        qWarning().noquote() << "ScratchFile - cannot remove the temporary file" << m_path;
    // Cleared even when the removal failed, so a failure is warned about once and not retried.
    m_path.clear();
}
