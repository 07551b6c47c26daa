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

QStringList filesUnder(const QString &folder) {
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

} // namespace

class TestZipExtractor : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }

private slots:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void unsafeEntriesAreSkipped() {
        // The target sits two levels down, so "../evil" and "a/../../b" would land in the test folder.
        const QString target = path("x/y/target");
        const auto report = ZipExtractor::extractToDirectory(fixture("py_evil.zip"), target, std::nullopt);
        QCOMPARE(filesUnder(m_dir->path()), QStringList({"x", "x/y", "x/y/target", "x/y/target/d", "x/y/target/good.txt",
                                                         "x/y/target/sub", "x/y/target/sub/ok.txt"}));
        QCOMPARE(report.filesWritten, 2);
        QCOMPARE(report.skipped, QStringList({"../evil", "/abs", "a/../../b", "C:x", "a\\..\\b", "link"}));
        QCOMPARE(readFile(target + "/good.txt"), QByteArray("good"));
        QCOMPARE(readFile(target + "/sub/ok.txt"), QByteArray("ok"));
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
        QTest::newRow("dotdot") << QByteArray("a/..") << "";
        QTest::newRow("absolute") << QByteArray("/etc/x") << "";
        QTest::newRow("drive") << QByteArray("c:/x") << "";
        QTest::newRow("backslash") << QByteArray("a\\b") << "";
        QTest::newRow("nul") << QByteArray("a\0b", 3) << "";
    }
    void namesTable() {
        QFETCH(QByteArray, raw);
        QFETCH(QString, expected);
        const auto got = ZipExtractor::safeRelativePath(raw, QString::fromUtf8(raw));
        QCOMPARE(got.value_or(QString()), expected);
    }

    // A link inside the target, left by something else, does not lead an entry outside.
    void existingLinkIsNotFollowed() {
        const QString target = path("t");
        QDir().mkpath(target);
        QDir().mkpath(path("elsewhere"));
        QVERIFY(QFile::link(path("elsewhere"), target + "/l"));
        {
            ZipWriter w(path("a.zip"), QString(), QDateTime::currentDateTime());
            w.addData(QStringLiteral("l/x.txt"), "x");
            w.addData(QStringLiteral("ok.txt"), "ok");
            w.finish();
        }
        const auto report = ZipExtractor::extractToDirectory(path("a.zip"), target, std::nullopt);
        QCOMPARE(report.skipped, QStringList({"l/x.txt"}));
        QVERIFY(filesUnder(path("elsewhere")).isEmpty());
        QCOMPARE(readFile(target + "/ok.txt"), QByteArray("ok"));
    }

    void passwordArchive() {
        {
            ZipWriter w(path("p.zip"), QStringLiteral("pw"), QDateTime::currentDateTime());
            w.addData(QStringLiteral("a/b.txt"), "secret text");
            w.finish();
        }
        QCOMPARE(errorOf([&] { ZipExtractor::extractToDirectory(path("p.zip"), path("none"), std::nullopt); }),
                 Code::PasswordRequired);
        QCOMPARE(errorOf([&] { ZipExtractor::extractToDirectory(path("p.zip"), path("bad"), QStringLiteral("x")); }),
                 Code::WrongPassword);
        QVERIFY(!QFileInfo::exists(path("bad/a/b.txt")));
        ZipExtractor::extractToDirectory(path("p.zip"), path("good"), QStringLiteral("pw"));
        QCOMPARE(readFile(path("good/a/b.txt")), QByteArray("secret text"));
    }

    void foreignFiles() {
        QCOMPARE(errorOf([&] { ZipExtractor::extractToDirectory(fixture("text.zip"), path("t"), std::nullopt); }),
                 Code::NotZip);
        QCOMPARE(errorOf([&] {
                     ZipExtractor::extractToDirectory(fixture("zipcrypto.zip"), path("z"), QStringLiteral("pw"));
                 }),
                 Code::Unsupported);
        QVERIFY(!QFileInfo::exists(path("z/small.txt")));
    }
};

KOVRA_TEST_MAIN(TestZipExtractor)
#include "tst_zip_extractor.moc"
