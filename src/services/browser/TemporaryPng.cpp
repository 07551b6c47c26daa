#include "services/browser/TemporaryPng.h"

#include "platform/DataRoot.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <utility>

TemporaryPng::TemporaryPng(QString path) : m_path(std::move(path)) {}

TemporaryPng::~TemporaryPng() { remove(); }

TemporaryPng::TemporaryPng(TemporaryPng &&other) noexcept : m_path(std::exchange(other.m_path, QString())) {}

TemporaryPng &TemporaryPng::operator=(TemporaryPng &&other) noexcept {
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, QString());
    }
    return *this;
}

void TemporaryPng::remove() {
    if (m_path.isEmpty()) return;
    if (QFileInfo::exists(m_path) && !QFile::remove(m_path))
        qWarning().noquote() << "TemporaryPng - cannot remove the card picture" << m_path;
    m_path.clear();
}

bool TemporaryPng::isOwnName(const QString &fileName) {
    // The names DownloadedData::saveTemporaryPng gives: the epoch milliseconds, and a number
    // in brackets beside a name already taken (DownloadNames::uniquePath).
    static const QRegularExpression own(QStringLiteral("^[0-9]+( \\([0-9]+\\))?\\.png$"));
    return own.match(fileName).hasMatch();
}

void TemporaryPng::removeLeftovers() {
    for (const QString &root : {DataRoot::temporaryRoot(), DataRoot::sharedTemporaryRoot()}) {
        if (root.isEmpty()) continue;
        const QDir folder(root);
        for (const QFileInfo &file : folder.entryInfoList({QStringLiteral("*.png")}, QDir::Files | QDir::NoSymLinks)) {
            if (!isOwnName(file.fileName())) continue;
            if (!QFile::remove(file.absoluteFilePath()))
                qWarning().noquote() << "TemporaryPng - cannot remove a card picture left by an earlier run:"
                                     << file.absoluteFilePath();
        }
    }
}
