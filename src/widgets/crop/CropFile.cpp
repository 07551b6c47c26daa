/*
 * Owns one file on disk and deletes it when the owner is destroyed or assigned over; moving
 * empties the source's path, so the file keeps a single owner.
 */
#include "widgets/crop/CropFile.h"

#include <QDebug>
#include <QFile>
#include <utility>

CropFile::CropFile(QString path) : m_path(std::move(path)) {}

CropFile::~CropFile() { remove(); }

CropFile::CropFile(CropFile &&other) noexcept : m_path(std::exchange(other.m_path, QString())) {}

CropFile &CropFile::operator=(CropFile &&other) noexcept {
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, QString());
    }
    return *this;
}

void CropFile::remove() {
    if (m_path.isEmpty()) return;
    if (QFile::exists(m_path) && !QFile::remove(m_path))
        qWarning().noquote() << "CropFile - cannot remove the cropped picture" << m_path;
    // Cleared even when removal failed, so it is not tried again.
    m_path.clear();
}
