#pragma once
// The user's own font files: kept in <documents>/custom_fonts under the file names they had
// when picked, registered with the font database at start-up and when added, and listed by
// family name. A family is named after its file (the base name up to the first "."); the
// name maps to the font's own families, so text that names it renders in that font. One
// instance per process; nothing besides the files is stored.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

class QWidget;

class FontManagerService {
public:
    static FontManagerService &instance();

    // Registers every .ttf and .otf file of the folder, one after another; never fails.
    QCoro::Task<> initialize();
    // The folder, created when missing; throws before the documents folder is known.
    QString customFontsPath() const;
    // The registered families, in registration order (a copy).
    QStringList getCustomFonts() const { return m_loadedFonts; }
    // The recorded display name, else the family itself.
    QString getFontDisplayName(const QString &family) const;
    // Asks for one .ttf or .otf file and adds it: true when added or already known.
    QCoro::Task<bool> pickAndAddFont(QWidget *parent = nullptr);
    // Writes the bytes as fileName (one safe file name) and registers them as `family`; true
    // once written (also when the bytes turn out empty), or when the family is known already.
    QCoro::Task<bool> addFontFromBytes(QByteArray bytes, QString family, QString fileName);
    // Deletes every file of the family; true when the family was known and its files went.
    QCoro::Task<bool> deleteCustomFont(QString family);

    // The family of a file: its base name up to the first ".".
    static QString extractFontName(const QString &path);
    // "_" and "-" become spaces and each piece between single spaces is capitalised.
    static QString generateDisplayName(const QString &family);

    // Makes start-up run initialize() (its fonts step).
    static void registerStartupHook();
    // Forgets the registered list (the font database keeps its fonts).
    void resetForTests();

private:
    FontManagerService() = default;
    QCoro::Task<> loadExistingCustomFonts();
    // Registers one file as `family`; false when it is missing, empty or not a font.
    bool loadFontFromFile(const QString &file, const QString &family);

    QStringList m_loadedFonts;
    QHash<QString, QString> m_fontDisplayNames;
};
