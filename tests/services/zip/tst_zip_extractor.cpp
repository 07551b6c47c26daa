// Extraction into a folder: unsafe names and links are skipped, nothing lands outside.
#include "TestKit.h"
#include "ZipTestUtil.h"
#include "services/zip/ZipExtractor.h"
#include "services/zip/ZipWriter.h"

#include <QDirIterator>
#include <QTemporaryDir>

using namespace ZipTest;
using Code = ZipError::Code;

namespace {

// Lists files and folders at every depth, relative to the folder. Hidden and System are included
// so that a stray dot file or a broken link shows up too. QDirIterator promises no order, so the
// list is sorted before it is compared with a fixed one. Links to folders are listed but not
// entered, and a folder that does not exist gives an empty list.
QStringList filesUnder(const QString &folder) {
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

} // namespace

// Each test works in a temporary folder of its own, and archives and targets are named relative to
// it through path(), which only builds the name and creates nothing.
class TestZipExtractor : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }

private slots:
    // Runs before each test function and each data row. Assigning the new folder destroys the
    // previous QTemporaryDir, which removes its contents, so no test sees the files of another.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void unsafeEntriesAreSkipped() {
        // The target sits two levels down, so "../evil" and "a/../../b" would land in the test folder.
        const QString target = path("x/y/target");
        const auto report = ZipExtractor::extractToDirectory(fixture("py_evil.zip"), target, std::nullopt);
        // The listing starts at the test folder, not at the target: from x/y/target, "../evil"
        // would appear as x/y/evil and "a/../../b" as x/y/b.
        QCOMPARE(filesUnder(m_dir->path()), QStringList({"x", "x/y", "x/y/target", "x/y/target/d", "x/y/target/good.txt",
                                                         "x/y/target/sub", "x/y/target/sub/ok.txt"}));
        // Only files count: d and sub are in the listing above but add nothing to the 2.
        QCOMPARE(report.filesWritten, 2);
        // Skipped entries are reported under their stored names, and the comparison depends on
        // their order. "link" has a harmless name, so it is refused for what it is, not for what
        // it is called.
        QCOMPARE(report.skipped, QStringList({"../evil", "/abs", "a/../../b", "C:x", "a\\..\\b", "link"}));
        QCOMPARE(readFile(target + "/good.txt"), QByteArray("good"));
        QCOMPARE(readFile(target + "/sub/ok.txt"), QByteArray("ok"));
        // An absolute path would land outside the test folder, where the listing cannot see it, so
        // it gets a check of its own.
        QVERIFY(!QFileInfo::exists("/abs"));
    }

    void namesTable_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("expected"); // "" for refused
        QTest::newRow("plain") << QByteArray("a/b.txt") << "a/b.txt";
        QTest::newRow("dot") << QByteArray("./a/./b") << "a/b";
        QTest::newRow("double slash") << QByteArray("a//b") << "a/b";
        QTest::newRow("folder") << QByteArray("d/") << "d";
        QTest::newRow("empty") << QByteArray("") << "";
        QTest::newRow("only dots") << QByteArray("./") << "";
        // Refused although it would resolve to the target itself: a ".." part is not worked out
        // against the part before it, while "." and empty parts are simply dropped.
        QTest::newRow("dotdot") << QByteArray("a/..") << "";
        QTest::newRow("absolute") << QByteArray("/etc/x") << "";
        QTest::newRow("drive") << QByteArray("c:/x") << "";
        QTest::newRow("backslash") << QByteArray("a\\b") << "";
        // The explicit length of 3 keeps the zero byte and the "b"; without it the literal would
        // end at the zero and the row would test a plain "a".
        QTest::newRow("nul") << QByteArray("a\0b", 3) << "";
    }
    void namesTable() {
        QFETCH(QByteArray, raw);
        QFETCH(QString, expected);
        const auto got = ZipExtractor::safeRelativePath(raw, QString::fromUtf8(raw));
        // A refusal is an empty optional; value_or turns it into a null QString, which compares
        // equal to the "" in the table.
        QCOMPARE(got.value_or(QString()), expected);
    }

    // A link inside the target, left by something else, does not lead an entry outside.
    void existingLinkIsNotFollowed() {
        const QString target = path("t");
        QDir().mkpath(target);
        QDir().mkpath(path("elsewhere"));
        // The name "l/x.txt" is safe as text, so only a look at what is on disk can show that l
        // leads to the sibling folder.
        QVERIFY(QFile::link(path("elsewhere"), target + "/l"));
        {
            ZipWriter w(path("a.zip"), QString(), QDateTime::currentDateTime());
            w.addData(QStringLiteral("l/x.txt"), "x");
            w.addData(QStringLiteral("ok.txt"), "ok");
            w.finish();
        }
        const auto report = ZipExtractor::extractToDirectory(path("a.zip"), target, std::nullopt);
        QCOMPARE(report.skipped, QStringList({"l/x.txt"}));
        // The link's destination is listed directly, since filesUnder(target) would not go through
        // the link.
        QVERIFY(filesUnder(path("elsewhere")).isEmpty());
        QCOMPARE(readFile(target + "/ok.txt"), QByteArray("ok"));
    }

    // The caller's filter leaves entries out (never written, not counted against the room); the
    // folders the contents go to next need room too, a disk holding two of them twice as much.
    void filterAndRoom() {
        {
            ZipWriter w(path("f.zip"), QString(), QDateTime::currentDateTime());
            w.addData(QStringLiteral("keep.txt"), QByteArray(1000, 'k'));
            w.addData(QStringLiteral("sub/drop.bin"), QByteArray(1 << 20, '\0'));
            w.finish();
        }
        ZipExtractor::Options options;
        // The filter gets the relative path, and false leaves the entry out. Such entries are
        // reported in left, apart from the skipped ones.
        options.keep = [](const QString &relative) { return relative.endsWith(QLatin1String(".txt")); };
        const auto report = ZipExtractor::extractToDirectory(path("f.zip"), path("t"), std::nullopt, options);
        QCOMPARE(report.filesWritten, 1);
        QCOMPARE(report.left, QStringList{"sub/drop.bin"});
        // No "sub" in the listing: a folder is not created for an entry that was left out.
        QCOMPARE(filesUnder(path("t")), QStringList{"keep.txt"});

        // Beside the 64 MB margin, the 1000 bytes once for the target and once for the other
        // folder (both on this disk): 2500 spare bytes hold them, 1500 do not.
        const qint64 room = (qint64(64) << 20) + 1500;
        const QString other = path("other");
        // The other folder reports the margin plus 2500 bytes, which holds the 2 x 1000 needed.
        // The 1 MiB of sub/drop.bin would not fit, so this call also shows that the filtered entry
        // is not counted.
        ZipExtractor::setFreeSpaceForTests(
            [=](const QString &folder) { return folder == other ? room + 1000 : qint64(1) << 40; });
        options.alsoNeedRoom = QStringList{other};
        ZipExtractor::extractToDirectory(path("f.zip"), path("t2"), std::nullopt, options);
        // Now every folder reports the margin plus 1500, 500 bytes short of the 2000 needed.
        ZipExtractor::setFreeSpaceForTests([=](const QString &) { return room; });
        // Stays empty if nothing is thrown, which makes the check on the message fail.
        QString message;
        try {
            ZipExtractor::extractToDirectory(path("f.zip"), path("t3"), std::nullopt, options);
        } catch (const ZipError &e) {
            QCOMPARE(e.code(), Code::TooLarge);
            message = QString::fromUtf8(e.what());
        }
        // The override is static and would outlast this test. It is cleared ahead of the two
        // checks below because a failed check returns at once.
        ZipExtractor::setFreeSpaceForTests({});
        QVERIFY2(message.contains("1000 bytes"), qPrintable(message));
        QVERIFY(filesUnder(path("t3")).isEmpty());
        options.alsoNeedRoom.clear();
        // With no other folder to provide for, 1500 spare bytes would hold the 1000, so the error
        // must come from the single byte reported for the target itself.
        ZipExtractor::setFreeSpaceForTests([=](const QString &folder) { return folder == path("t4") ? qint64(1) : room; });
        QCOMPARE(errorOf([&] { ZipExtractor::extractToDirectory(path("f.zip"), path("t4"), std::nullopt, options); }),
                 Code::TooLarge);
        ZipExtractor::setFreeSpaceForTests({});
    }

    void passwordArchive() {
        {
            ZipWriter w(path("p.zip"), QStringLiteral("pw"), QDateTime::currentDateTime());
            w.addData(QStringLiteral("a/b.txt"), "secret text");
            w.finish();
        }
        // Each attempt has its own target folder, so a file left by one cannot pass for the result
        // of another.
        QCOMPARE(errorOf([&] { ZipExtractor::extractToDirectory(path("p.zip"), path("none"), std::nullopt); }),
                 Code::PasswordRequired);
        QCOMPARE(errorOf([&] { ZipExtractor::extractToDirectory(path("p.zip"), path("bad"), QStringLiteral("x")); }),
                 Code::WrongPassword);
        // A wrong password must be noticed before anything appears under the entry's final name.
        QVERIFY(!QFileInfo::exists(path("bad/a/b.txt")));
        ZipExtractor::extractToDirectory(path("p.zip"), path("good"), QStringLiteral("pw"));
        QCOMPARE(readFile(path("good/a/b.txt")), QByteArray("secret text"));
    }

    void foreignFiles() {
        QCOMPARE(errorOf([&] { ZipExtractor::extractToDirectory(fixture("text.zip"), path("t"), std::nullopt); }),
                 Code::NotZip);
        // The right kind of argument is given here, a password, so the refusal is about the
        // encryption method and not about a missing password.
        QCOMPARE(errorOf([&] {
                     ZipExtractor::extractToDirectory(fixture("zipcrypto.zip"), path("z"), QStringLiteral("pw"));
                 }),
                 Code::Unsupported);
        QVERIFY(!QFileInfo::exists(path("z/small.txt")));
    }
};

KOVRA_TEST_MAIN(TestZipExtractor)
#include "tst_zip_extractor.moc"
