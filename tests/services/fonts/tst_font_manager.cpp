// Custom fonts: the start-up registration of the folder (font files only, one family per
// name, empty and nameless files skipped), deleting every file of a family, display names,
// adding from bytes and a chat font name that renders in the registered font.
#include "Fakes.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "services/app/StartupSequence.h"
#include "services/fonts/FontManagerService.h"
#include "utils/files/PathUtils.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontInfo>

using TestKit::wait;

namespace {
// A Debian font whose face differs from the default one.
const QString kFixture = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf");

// Asked for anew on each call: a constant at namespace scope would be built before init() has run
// PathUtils::init().
QString fontsDir() { return PathUtils::documentsPath() + QStringLiteral("/custom_fonts"); }

// QFile::copy does not overwrite, so a name can be used once per folder. A failing QVERIFY leaves
// just this helper: the test is marked as failed, but the calling function runs on.
void copyFixture(const QString &name) {
    QDir().mkpath(fontsDir());
    QVERIFY(QFile::copy(kFixture, fontsDir() + QLatin1Char('/') + name));
}
// The file is closed at the end of the scope, so the bytes are on disk before the caller starts
// the manager. Empty bytes leave a file of size zero.
void writeFile(const QString &name, const QByteArray &bytes) {
    QDir().mkpath(fontsDir());
    QFile f(fontsDir() + QLatin1Char('/') + name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
// Sorted by name, so that a test can compare with a fixed list whatever order the file system
// gives.
QStringList files() { return QDir(fontsDir()).entryList(QDir::Files, QDir::Name); }
} // namespace

class TestFontManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // A skip in initTestCase() skips the whole class; copyFixture() could not work without
        // this file.
        if (!QFile::exists(kFixture)) QSKIP("the fixture font is not installed");
    }
    // The manager is one instance for the whole process, so it is reset for each test; otherwise
    // families registered by an earlier test could still be listed.
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        FontManagerService::instance().resetForTests();
    }

    void startUpRegistersTheFontFilesOfTheFolder() {
        copyFixture("A.ttf");
        copyFixture("B.OTF");
        writeFile("notes.txt", "not a font");
        // Emptied first, so that the check below proves that registerStartupHook() filled the
        // slot. fonts() gives the stored hook, and the second pair of parentheses runs it.
        StartupHooks::fonts() = {};
        FontManagerService::registerStartupHook();
        QVERIFY(StartupHooks::fonts());
        wait(StartupHooks::fonts()());
        QCOMPARE(FontManagerService::instance().getCustomFonts(), (QStringList{"A", "B"}));
    }

    // Both Fancy files share the text before the first dot, so they make one family. Deleting it
    // takes both files from the disk and the name from the list; a second delete finds no such
    // family and answers false.
    void oneFamilyOfSeveralFilesAndItsDelete() {
        copyFixture("Fancy.Bold.ttf");
        copyFixture("Fancy.Regular.ttf");
        copyFixture("Other.ttf");
        wait(FontManagerService::instance().initialize());
        QCOMPARE(FontManagerService::instance().getCustomFonts(), (QStringList{"Fancy", "Other"}));
        QVERIFY(wait(FontManagerService::instance().deleteCustomFont("Fancy")));
        QCOMPARE(files(), QStringList{"Other.ttf"});
        QCOMPARE(FontManagerService::instance().getCustomFonts(), QStringList{"Other"});
        QVERIFY(!wait(FontManagerService::instance().deleteCustomFont("Fancy")));
    }

    void namelessAndEmptyFilesAreSkipped() {
        // Nothing stands before the first dot here, so there is no family name to register.
        copyFixture(".ttf");
        writeFile("Empty.ttf", {});
        copyFixture("my_font-BOLD.ttf");
        wait(FontManagerService::instance().initialize());
        QCOMPARE(FontManagerService::instance().getCustomFonts(), QStringList{"my_font-BOLD"});
        QCOMPARE(FontManagerService::instance().getFontDisplayName("my_font-BOLD"), QStringLiteral("My Font Bold"));
        // A name that is not registered comes back unchanged, not as "Unknown X".
        QCOMPARE(FontManagerService::instance().getFontDisplayName("unknown_x"), QStringLiteral("unknown_x"));
    }

    void displayNames_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("shown");
        QTest::newRow("underscore and dash") << "my_font-BOLD"
                                             << "My Font Bold";
        QTest::newRow("camel case") << "SourceHanSerif-Bold"
                                    << "Sourcehanserif Bold";
        // Each underscore becomes a blank of its own and an empty word stays: "AB", "" and "c"
        // give "Ab", two blanks and "C". Letters after the first of a word are lowered, hence
        // "Sourcehanserif" above.
        QTest::newRow("double underscore") << "AB__c"
                                           << "Ab  C";
    }
    void displayNames() {
        QFETCH(QString, family);
        QFETCH(QString, shown);
        QCOMPARE(FontManagerService::generateDisplayName(family), shown);
    }

    void familyNames() {
        // The folder goes, then everything from the first dot on: "Noto.Sans.Bold.otf" gives
        // "Noto", so the style words do not reach the family name.
        QCOMPARE(FontManagerService::extractFontName("/x/Noto.Sans.Bold.otf"), QStringLiteral("Noto"));
        QCOMPARE(FontManagerService::extractFontName("MyFont.ttf"), QStringLiteral("MyFont"));
    }

    // The steps build on one another: the family added first is what makes the second call a known
    // one, and the list must still hold just that family after the empty bytes.
    void addingFromBytes() {
        QFile f(kFixture);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        auto &fonts = FontManagerService::instance();
        QVERIFY(wait(fonts.addFontFromBytes(bytes, "MyFont", "MyFont.ttf")));
        QCOMPARE(fonts.getCustomFonts(), QStringList{"MyFont"});
        // A known family writes nothing.
        QVERIFY(wait(fonts.addFontFromBytes(bytes, "MyFont", "MyFont2.ttf")));
        QCOMPARE(files(), QStringList{"MyFont.ttf"});
        // Empty bytes are written but register nothing.
        QVERIFY(wait(fonts.addFontFromBytes({}, "Hollow", "Hollow.ttf")));
        QCOMPARE(fonts.getCustomFonts(), QStringList{"MyFont"});
        // A file name that leaves the folder is refused.
        QVERIFY(!wait(fonts.addFontFromBytes(bytes, "Up", "../Up.ttf")));
        QVERIFY(!QFile::exists(PathUtils::documentsPath() + QStringLiteral("/Up.ttf")));
        // A picked file is copied in under its own name.
        TestKit::filePicker().openAnswers << QStringList{kFixture};
        // One answer is queued, so this call uses it up and the next one finds none.
        QVERIFY(wait(fonts.pickAndAddFont()));
        QVERIFY(fonts.getCustomFonts().contains(QStringLiteral("DejaVuMathTeXGyre")));
        QVERIFY(!wait(fonts.pickAndAddFont())); // cancelled
    }

    void aChatFontNameRendersInTheRegisteredFont() {
        QFont plain;
        plain.setFamilies({QStringLiteral("ChatFace")});
        // Checked before the file is there: if the system already resolved "ChatFace" to this
        // face, the check at the end would pass without any registration.
        QVERIFY(!QFontInfo(plain).family().contains(QStringLiteral("DejaVu Math"), Qt::CaseInsensitive));
        copyFixture("ChatFace.ttf");
        wait(FontManagerService::instance().initialize());
        QFont named;
        named.setFamilies({QStringLiteral("ChatFace")});
        const QString resolved = QFontInfo(named).family();
        QVERIFY2(resolved.contains(QStringLiteral("DejaVu Math"), Qt::CaseInsensitive), qPrintable(resolved));
    }

    void beforeThePathsAreKnownStartUpRegistersNothing() {
        // Undoes what init() has set up, so that initialize() runs with no documents path.
        PathUtils::resetForTests();
        wait(FontManagerService::instance().initialize());
        QVERIFY(FontManagerService::instance().getCustomFonts().isEmpty());
        PathUtils::init();
    }
};

KOVRA_TEST_MAIN(TestFontManager)
#include "tst_font_manager.moc"
