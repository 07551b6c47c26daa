/*
 * Keeps the user's font files in one folder and makes each usable under the name of its file.
 * Start-up reaches `loadExistingCustomFonts` through the registered hook, while a picked file goes
 * through `addFontFromBytes`, which writes it to the folder first. Both paths end in
 * `loadFontFromFile`, which registers the font and records the family. `m_loadedFonts` and
 * `m_fontDisplayNames` describe the same families and must change together.
 */
#include "services/fonts/FontManagerService.h"

#include "core/SafePath.h"
#include "platform/FilePicker.h"
#include "services/app/StartupSequence.h"
#include "utils/files/PathUtils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QSaveFile>
#include <stdexcept>

FontManagerService &FontManagerService::instance() {
    static FontManagerService service;
    return service;
}

void FontManagerService::registerStartupHook() {
    // The lambda captures nothing, so its coroutine does not depend on the lambda object staying
    // alive. The service itself is fetched only when the hook runs.
    StartupHooks::fonts() = []() -> QCoro::Task<> { co_await FontManagerService::instance().initialize(); };
}

void FontManagerService::resetForTests() {
    m_loadedFonts.clear();
    m_fontDisplayNames.clear();
}

QString FontManagerService::customFontsPath() const {
    const QString path = PathUtils::documentsPath() + QStringLiteral("/custom_fonts");
    // `mkpath` also succeeds for an existing folder, so callers need not check first.
    QDir().mkpath(path);
    return path;
}

QString FontManagerService::extractFontName(const QString &path) {
    // Only the file name is searched, so dots in folder names do not count. "Noto.Sans.ttf" gives
    // "Noto", and ".ttf" gives an empty name.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QString FontManagerService::generateDisplayName(const QString &family) {
    QString spaced = family;
    spaced.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
    QStringList pieces = spaced.split(QLatin1Char(' '));
    // "open-sans_BOLD" becomes "Open Sans Bold". Two separators in a row leave an empty piece
    // between them, so both spaces survive the join.
    for (QString &p : pieces)
        if (!p.isEmpty()) p = p.left(1).toUpper() + p.mid(1).toLower();
    return pieces.join(QLatin1Char(' '));
}

QString FontManagerService::getFontDisplayName(const QString &family) const {
    return m_fontDisplayNames.value(family, family);
}

QCoro::Task<> FontManagerService::initialize() {
    try {
        // Standard exceptions end here, so a font folder that cannot be read does not pass its
        // error on to start-up.
        co_await loadExistingCustomFonts();
    } catch (const std::exception &e) {
        qWarning().noquote() << "Fonts - loading the custom fonts failed:" << e.what();
    }
}

QCoro::Task<> FontManagerService::loadExistingCustomFonts() {
    const QString folder = customFontsPath();
    QDir dir(folder);
    if (!dir.exists()) co_return;
    // Sorting by name gives the families the same order at each start.
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &file : files) {
        // Lower-cased for the test only, so "A.TTF" passes too.
        const QString lower = file.filePath().toLower();
        if (!lower.endsWith(QLatin1String(".ttf")) && !lower.endsWith(QLatin1String(".otf"))) continue;
        const QString family = extractFontName(file.filePath());
        // A hidden file such as ".x.ttf" has nothing before its first dot and so no family to
        // register.
        if (family.isEmpty()) continue;
        loadFontFromFile(file.filePath(), family);
    }
    qInfo().noquote() << QStringLiteral("Fonts - %1 custom families registered").arg(m_loadedFonts.size());
    for (const QString &family : m_loadedFonts)
        qInfo().noquote() << QStringLiteral("Fonts - %1 (%2)").arg(family, getFontDisplayName(family));
    co_return;
}

bool FontManagerService::loadFontFromFile(const QString &file, const QString &family) {
    QFile f(file);
    if (!f.exists() || f.size() == 0) return false;
    if (!f.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Fonts - cannot read" << file << f.errorString();
        return false;
    }
    const QByteArray bytes = f.readAll();
    if (bytes.isEmpty()) return false;
    // Registered from the bytes in memory, not by path. The id is negative when Qt cannot use the
    // data.
    const int id = QFontDatabase::addApplicationFontFromData(bytes);
    if (id < 0) {
        qWarning().noquote() << "Fonts - not a usable font:" << file;
        return false;
    }
    // Text names the family after its file; the font database knows the font's own names.
    for (const QString &own : QFontDatabase::applicationFontFamilies(id)) {
        // Both names are mapped because `addFontFromBytes` may get a family that differs from the
        // file's name. If "MyFont.ttf" holds the family "My Font Pro", text asking for "MyFont" is
        // drawn with "My Font Pro". An alias equal to the font's own name needs no entry, and one
        // already recorded is not added twice.
        for (const QString &alias : {family, extractFontName(file)})
            if (alias.compare(own, Qt::CaseInsensitive) != 0 && !QFont::substitutes(alias).contains(own))
                QFont::insertSubstitution(alias, own);
    }
    // "A.ttf" and "A.otf" share the family "A": both are registered, but the family is listed
    // once.
    if (!m_loadedFonts.contains(family)) {
        m_loadedFonts << family;
        m_fontDisplayNames.insert(family, generateDisplayName(family));
    }
    return true;
}

QCoro::Task<bool> FontManagerService::pickAndAddFont(QWidget *parent) {
    try {
        const QStringList picked = FilePicker::instance().openFiles(
            parent, QStringLiteral("Font"), QStringLiteral("Fonts (*.ttf *.otf *.TTF *.OTF)"), false);
        // No selection means the user cancelled, which is not logged as a failure.
        if (picked.isEmpty() || picked.first().isEmpty()) co_return false;
        QFile f(picked.first());
        if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
        const QByteArray bytes = f.readAll();
        const QString fileName = QFileInfo(picked.first()).fileName();
        co_return co_await addFontFromBytes(bytes, extractFontName(fileName), fileName);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Fonts - adding a picked font failed:" << e.what();
        co_return false;
    }
}

QCoro::Task<bool> FontManagerService::addFontFromBytes(QByteArray bytes, QString family, QString fileName) {
    // A known family is left as it is, even when the new bytes differ; to replace a font, delete
    // the family first.
    if (m_loadedFonts.contains(family)) co_return true;
    try {
        const QString path = safeChildPath(customFontsPath(), fileName);
        // QSaveFile writes to a temporary file and puts it in place on `commit`, so a failed or
        // short write leaves an existing file of that name untouched.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            throw std::runtime_error(out.errorString().toStdString());
        loadFontFromFile(path, family);
        co_return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Fonts - adding the font failed:" << e.what();
        co_return false;
    }
}

QCoro::Task<bool> FontManagerService::deleteCustomFont(QString family) {
    if (!m_loadedFonts.contains(family)) co_return false;
    try {
        QDir dir(customFontsPath());
        for (const QFileInfo &file : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
            // Matches by family rather than by one file name, so "A.ttf" and "A.otf" go together.
            if (extractFontName(file.fileName()) != family) continue;
            // Throws before the lists change, so the family stays listed when a file cannot be
            // removed, though files earlier in the order may already be gone.
            if (!QFile::remove(file.filePath()))
                throw std::runtime_error("cannot delete " + file.fileName().toStdString());
        }
        // Only the service's own records are dropped here; the font database keeps the font for
        // the rest of the process.
        m_loadedFonts.removeAll(family);
        m_fontDisplayNames.remove(family);
        co_return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Fonts - deleting the font failed:" << e.what();
        co_return false;
    }
}
