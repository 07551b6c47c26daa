/*
 * Clears card pictures that an earlier run left in the temporary folders, picking them by file
 * name alone.
 */
#include "services/browser/TemporaryPng.h"

#include "platform/DataRoot.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

// Both ends of the pattern are anchored, so "1700 (2).png" matches while "photo.png" and "1700
// copy.png" do not. A looser pattern would let removeLeftovers delete other files.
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
            // The "*.png" filter only narrows the listing; this test decides what may be deleted.
            if (!isOwnName(file.fileName())) continue;
            // A file that cannot be removed is logged and the loop goes on to the next.
            if (!QFile::remove(file.absoluteFilePath()))
                qWarning().noquote() << "TemporaryPng - cannot remove a card picture left by an earlier run:"
                                     << file.absoluteFilePath();
        }
    }
}
