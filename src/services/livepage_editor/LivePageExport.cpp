/*
 * Writes a LivePage form as a JSON file into the temporary folder and copies such a file to a
 * folder of the user under a name not yet taken. The path that writeTemporaryFile returns is what
 * saveToDownloads takes. Neither checks the form, so LivePageForm::exportCheck has to come first
 * for the slug to be fit for a file name.
 */
#include "services/livepage_editor/LivePageExport.h"

#include "platform/DataRoot.h"
#include "platform/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <stdexcept>

namespace LivePageExport {

QString writeTemporaryFile(const LivePageFields &fields) {
    const QString folder = DataRoot::temporaryRoot();
    if (folder.isEmpty()) throw std::runtime_error("no temporary folder");
    const QString path = folder + QLatin1Char('/') + LivePageForm::exportFileName(fields.slug);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error(file.errorString().toStdString());
    file.write(dumpJson(LivePageForm::exportObject(fields)).toUtf8());
    // QSaveFile remembers a failed write and then refuses the commit, so this check covers write()
    // too, and an older file stays as it was.
    if (!file.commit()) throw std::runtime_error(file.errorString().toStdString());
    return path;
}

QString freeNumberedPath(const QString &folder, const QString &fileName) {
    const QFileInfo info(fileName);
    // "a.b.json" splits into "a.b" and "json", so the next free name is "a.b (2).json".
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString candidate = folder + QLatin1Char('/') + fileName;
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = folder + QLatin1Char('/') + base + QStringLiteral(" (%1)").arg(n) + suffix;
    return candidate;
}

QString saveToDownloads(const QString &file) {
    QString folder = UserFolders::downloads();
    if (folder.isEmpty() || !QDir().mkpath(folder)) folder = DataRoot::documentsRoot();
    if (folder.isEmpty() || !QDir().mkpath(folder)) throw std::runtime_error("no download directory");
    const QString target = freeNumberedPath(folder, QFileInfo(file).fileName());
    // QFile::copy refuses an existing target, so a file that turns up after the search leads to
    // the exception and is not overwritten.
    if (!QFile::copy(file, target)) throw std::runtime_error("cannot copy the file to the download directory");
    return target;
}

} // namespace LivePageExport
