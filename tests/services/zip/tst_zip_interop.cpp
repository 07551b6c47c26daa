// Our archives read by 7-Zip and bsdtar, and theirs (and Python's) read by us.
#include "TestKit.h"
#include "ZipTestUtil.h"
#include "services/zip/ZipAes.h"
#include "services/zip/ZipWriter.h"

#include <QTemporaryDir>

using namespace ZipTest;
using Code = ZipError::Code;

namespace {

// What small.txt holds in the 7-Zip and bsdtar fixtures; bigText() is the same for big.txt, 25 x
// 300 = 7500 bytes that repeat and so compress well.
const QByteArray kSmall = "twelve bytes";
QByteArray bigText() { return QByteArray("deflate this line please\n").repeated(300); }

} // namespace

// Covers both directions: ours() builds an archive that the command line tools then open, and the
// fixtures made by other programs go through ZipReader. The tests share the temporary folder,
// renewed before each one, and the static ZIP64 limit of ZipWriter.
class TestZipInterop : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // An archive of ours with two files (one of them large enough for several chunks).
    QString ours(const QString &password) {
        // The source stays in src/data.bin, so that tests can compare it with what a tool
        // extracted. An empty password gives a plain archive. Each call writes the same ours.zip,
        // so a second call in one test replaces the first archive.
        writeFile(path("src/data.bin"), sampleBytes(700000));
        const QString zip = path("ours.zip");
        ZipWriter w(zip, password, QDateTime::currentDateTime());
        w.addFile(QStringLiteral("data.bin"), path("src/data.bin"));
        w.addData(QStringLiteral("dir/note.txt"), "a note");
        w.finish();
        return zip;
    }

private slots:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }
    // The limit is static and would carry over into later tests. Resetting it here rather than at
    // the end of the test that lowers it also covers a check that fails and returns early.
    void cleanup() { ZipWriter::setZip64ThresholdForTests(0); }

    void sevenZipAndBsdtarReadOurPasswordArchive() {
        ZIP_REQUIRE_TOOL("7zz");
        ZIP_REQUIRE_TOOL("bsdtar");
        const QString zip = ours(QStringLiteral("pw"));
        // 7-Zip takes the password joined to the switch: "-ppw" is -p with "pw". The t command
        // reads and verifies every entry without writing files.
        QCOMPARE(run("7zz", {"t", "-ppw", zip}).exitCode, 0);
        // Without this, an archive that was never encrypted would pass the check above.
        QVERIFY(run("7zz", {"t", "-pwrong", zip}).exitCode != 0);
        QDir().mkpath(path("out"));
        // bsdtar extracts into its working folder, the last argument of run, which therefore has
        // to exist first.
        QCOMPARE(run("bsdtar", {"--passphrase", "pw", "-xf", zip}, path("out")).exitCode, 0);
        QCOMPARE(readFile(path("out/data.bin")), readFile(path("src/data.bin")));
        QCOMPARE(readFile(path("out/dir/note.txt")), QByteArray("a note"));
        QDir().mkpath(path("wrong"));
        QVERIFY(run("bsdtar", {"--passphrase", "wrong", "-xf", zip}, path("wrong")).exitCode != 0);
    }

    void bsdtarReadsACjkPasswordAsUtf8() {
        ZIP_REQUIRE_TOOL("bsdtar");
        // The bytes E4 B8 80 are U+4E00, above U+00FF, so the password has no form with one byte
        // per character. The literal is split because "a" is a hex digit and would otherwise be
        // read as part of the \x80 escape.
        const QString password = QString::fromUtf8("\xe4\xb8\x80"
                                                   "a");
        const QString zip = ours(password);
        QDir().mkpath(path("out"));
        QCOMPARE(run("bsdtar", {"--passphrase", password, "-xf", zip}, path("out")).exitCode, 0);
        QCOMPARE(readFile(path("out/data.bin")), readFile(path("src/data.bin")));
    }

    // "café" is all below U+0100: the key comes from the per-unit bytes 63 61 66 E9.
    void latinPasswordUsesPerUnitBytes() {
        const QString zip = ours(QString::fromUtf8("caf\xc3\xa9"));
        ZipReader reader(zip);
        reader.setPassword(QString::fromUtf8("caf\xc3\xa9"));
        QCOMPARE(readEntry(reader, QStringLiteral("dir/note.txt")), QByteArray("a note"));
        // ours() adds data.bin first, so the front entry is that one.
        const ZipEntry &e = reader.entries().front();
        QFile f(zip);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // The entry's data begins after the 30 fixed bytes of the local header, the name and the
        // 11 byte AES extra field: for data.bin that is localOffset + 30 + 8 + 11. The sum holds
        // only while the AES field is the sole extra field in the local header.
        const qsizetype data = qsizetype(e.localOffset) + 30 + e.rawName.size() + 11;
        const QByteArray derived = ZipAes::deriveKeys(QByteArray::fromHex("636166e9"), bytes.mid(data, 16));
        // The data opens with a 16 byte salt and a 2 byte password check value. The derived block
        // holds two 32 byte keys and then that value, hence offset 64. The UTF-8 form 63 61 66 C3
        // A9 would derive other bytes.
        QCOMPARE(bytes.mid(data + 16, 2).toHex(), derived.mid(64, 2).toHex());
    }

    void readsSevenZipAe2() {
        ZipReader reader(fixture("7z_aes.zip"));
        reader.setPassword(QStringLiteral("pw"));
        const ZipEntry *small = reader.find(QStringLiteral("small.txt"));
        const ZipEntry *big = reader.find(QStringLiteral("big.txt"));
        QVERIFY(small && big);
        QCOMPARE(small->aesVersion, 2);
        // For AES entries the header's own method field only says "encrypted"; the real one comes
        // from the extra field, 0 for stored and 8 for deflate.
        QCOMPARE(small->actualMethod, quint16(0));
        QCOMPARE(big->actualMethod, quint16(8));
        QCOMPARE(readEntry(reader, QStringLiteral("small.txt")), kSmall);
        QCOMPARE(readEntry(reader, QStringLiteral("big.txt")), bigText());
    }

    // bsdtar writes data descriptors and derives keys from UTF-8: the last two need the retry.
    void readsBsdtarArchives_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("password");
        QTest::newRow("pw") << "bsd_pw.zip"
                            << "pw";
        // Per unit this is 63 61 66 E9, in UTF-8 63 61 66 C3 A9, so the two forms give different
        // keys. For "pw" they are the same bytes.
        QTest::newRow("cafe") << "bsd_cafe.zip" << QString::fromUtf8("caf\xc3\xa9");
        QTest::newRow("cjk") << "bsd_cjk.zip"
                             << QString::fromUtf8("\xe4\xb8\x80"
                                                  "a");
    }
    void readsBsdtarArchives() {
        QFETCH(QString, file);
        QFETCH(QString, password);
        ZipReader reader(fixture(file.toLatin1().constData()));
        // Bit 3 says that sizes and checksum follow the data. The check makes sure the fixture
        // really exercises that case.
        QVERIFY(reader.entries().front().flags & 0x0008);
        reader.setPassword(password);
        reader.prepareKeys(); // settles on the form of the password that opens the first entry
        QCOMPARE(readEntry(reader, QStringLiteral("small.txt")), kSmall);
        QCOMPARE(readEntry(reader, QStringLiteral("big.txt")), bigText());
        // A new password on the same reader must displace the form settled on before.
        // prepareKeys() itself has to return without throwing here; the error is expected from the
        // read.
        reader.setPassword(QStringLiteral("nope"));
        reader.prepareKeys();
        QCOMPARE(errorOf([&] { readEntry(reader, QStringLiteral("small.txt")); }), Code::WrongPassword);
    }

    void readsPythonArchives() {
        ZipReader reader(fixture("py_plain.zip"));
        QCOMPARE(reader.find(QStringLiteral("stored.txt"))->method, quint16(0));
        QCOMPARE(readEntry(reader, QStringLiteral("stored.txt")), QByteArray("hello stored"));
        QCOMPARE(readEntry(reader, QStringLiteral("dir/deflated.txt")), QByteArray("deflate me ").repeated(200));
    }

    void seventyThousandEntriesUseZip64() {
        ZIP_REQUIRE_TOOL("7zz");
        ZIP_REQUIRE_TOOL("bsdtar");
        const QString zip = path("many.zip");
        {
            ZipWriter w(zip, QString(), QDateTime::currentDateTime());
            // The classic end record counts entries in 16 bits, at most 65535, so 70000 forces the
            // ZIP64 one.
            for (int i = 0; i < 70000; ++i) w.addData(QStringLiteral("f/%1.txt").arg(i), QByteArray::number(i));
            w.finish();
        }
        // The signature of the ZIP64 end of central directory record.
        QVERIFY(readFile(zip).contains(QByteArray("PK\x06\x06", 4)));
        ZipReader reader(zip);
        QCOMPARE(reader.entries().size(), size_t(70000));
        QCOMPARE(readEntry(reader, QStringLiteral("f/69999.txt")), QByteArray("69999"));
        const Run list = run("7zz", {"l", "-slt", zip});
        QCOMPARE(list.exitCode, 0);
        // With -slt each entry has its own "Path = " line. The "f/" keeps the line that names the
        // archive itself out of the count.
        QCOMPARE(list.output.count("\nPath = f/"), 70000);
        const Run tar = run("bsdtar", {"-tf", zip});
        QCOMPARE(tar.exitCode, 0);
        QCOMPARE(tar.output.count('\n'), 70000);
    }

    // ZIP64 sizes and offsets (at a lowered limit) as the other tools read them.
    void toolsReadOurZip64Fields() {
        ZIP_REQUIRE_TOOL("7zz");
        ZIP_REQUIRE_TOOL("bsdtar");
        // Low enough that the 700000 bytes of data.bin need ZIP64 fields without a file of several
        // gigabytes.
        ZipWriter::setZip64ThresholdForTests(4096);
        for (const QString &pw : {QString(), QStringLiteral("pw")}) {
            const QString zip = ours(pw);
            QCOMPARE(run("7zz", {"t", "-ppw", zip}).exitCode, 0);
            // One output folder per round, so that the second comparison cannot be met by files
            // from the first.
            const QString out = path(pw.isEmpty() ? "plain" : "aes");
            QDir().mkpath(out);
            QCOMPARE(run("bsdtar", {"--passphrase", "pw", "-xf", zip}, out).exitCode, 0);
            QCOMPARE(readFile(out + "/data.bin"), readFile(path("src/data.bin")));
        }
    }
};

KOVRA_TEST_MAIN(TestZipInterop)
#include "tst_zip_interop.moc"
