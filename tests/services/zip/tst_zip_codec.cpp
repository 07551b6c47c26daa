// The ZIP codec on its own: key derivation, the records it writes, round trips through its
// reader (plain, AES, ZIP64) and the errors of damaged archives.
#include "FileSizeLimit.h"
#include "TestKit.h"
#include "ZipTestUtil.h"
#include "services/zip/ZipAes.h"
#include "services/zip/ZipFormat.h"
#include "services/zip/ZipWriter.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <zlib.h>

using namespace ZipTest;
using Code = ZipError::Code;

namespace {

// A fixed time keeps the tests free of the clock. The seconds are even because the DOS time in ZIP
// records counts in steps of two.
QDateTime someTime() { return QDateTime(QDate(2024, 3, 5), QTime(9, 7, 30)); }

// One local or central record as the tests read it back from the bytes.
struct Record {
    // The values stand as stored, without looking into ZIP64 fields. madeBy, external and offset
    // exist only in central records; localRecord() leaves them at 0.
    quint16 madeBy = 0, flags = 0, method = 0;
    quint32 crc = 0, compressed = 0, size = 0, external = 0, offset = 0;
    QByteArray name, extra;
};

// Reads the central directory without ZipReader, so that a mistake shared by writer and reader
// cannot hide. It expects a complete archive with an end record and 32-bit offsets.
QList<Record> centralRecords(const QByteArray &zip) {
    using namespace ZipFormat;
    QList<Record> out;
    const char *p = zip.constData();
    // The end record is the last one in the file, so the search runs backwards; its field at 16
    // holds the start of the central directory.
    qsizetype eocd = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    qsizetype at = qsizetype(get32(p + eocd + 16));
    // Stops at the first signature that is not a central header, normally that of the end record;
    // the length is checked first so that get32() stays inside the bytes.
    while (at + 4 <= zip.size() && get32(p + at) == kCentralHeader) {
        Record r;
        r.madeBy = get16(p + at + 4);
        r.flags = get16(p + at + 8);
        r.method = get16(p + at + 10);
        r.crc = get32(p + at + 16);
        r.compressed = get32(p + at + 20);
        r.size = get32(p + at + 24);
        // The lengths of name, extra field and comment, which follow the 46 fixed bytes in this
        // order. An entry "a.txt" without the other two takes 46 + 5 = 51 bytes, and the next
        // record starts right behind it.
        const int n = get16(p + at + 28), e = get16(p + at + 30), c = get16(p + at + 32);
        r.external = get32(p + at + 38);
        r.offset = get32(p + at + 42);
        r.name = zip.mid(at + 46, n);
        r.extra = zip.mid(at + 46 + n, e);
        out << r;
        at += 46 + n + e + c;
    }
    return out;
}

// The offset must come from the central record of the same archive; the signature is not checked
// here. A local header has 30 fixed bytes, then name and extra field, and no comment.
Record localRecord(const QByteArray &zip, quint32 offset) {
    using namespace ZipFormat;
    const char *p = zip.constData() + offset;
    Record r;
    r.flags = get16(p + 6);
    r.method = get16(p + 8);
    r.crc = get32(p + 14);
    r.compressed = get32(p + 18);
    r.size = get32(p + 22);
    const int n = get16(p + 26), e = get16(p + 28);
    r.name = QByteArray(p + 30, n);
    r.extra = QByteArray(p + 30 + n, e);
    return r;
}

quint32 crcOf(const QByteArray &bytes) {
    return quint32(crc32_z(0, reinterpret_cast<const Bytef *>(bytes.constData()), size_t(bytes.size())));
}

// An empty password gives a plain archive, any other an encrypted one; the entries are stored in
// the order of the list.
QByteArray writeArchive(const QString &path, const QString &password, const QList<std::pair<QString, QByteArray>> &items) {
    ZipWriter w(path, password, someTime());
    for (const auto &[name, bytes] : items) w.addData(name, bytes);
    // The file is read back while w still exists, so finish() must already have brought all bytes
    // to the disk.
    w.finish();
    return readFile(path);
}

} // namespace

// The records are checked byte by byte against the ZIP layout first, then whole archives go
// through writer and reader, then damaged ones must end in a particular ZipError.
class TestZipCodec : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const char *name) const { return m_dir->filePath(QLatin1String(name)); }

private slots:
    // A new folder for each test and data row; replacing the pointer removes the folder before it.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }
    // Takes back the lowered limit of zip64SizesAndOffsets(), which is static and would otherwise
    // change the records of later tests.
    void cleanup() { ZipWriter::setZip64ThresholdForTests(0); }

    // The 66 bytes equal Python's hashlib.pbkdf2_hmac('sha1', password, bytes(range(16)), 1000, 66).
    void derivedKeysMatchPbkdf2_data() {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("pw") << QByteArray("pw")
                            << QByteArray::fromHex(
                                   "fa6effc6599d671aae4ea5f7dd4af9b0e809483a8e81ca459d27035cf7b0fd7aea5ffa0a1"
                                   "3e5c7ed617c03fc91dec551d437dda58911b355a9d4737b9329f40005a9");
        QTest::newRow("caf\xc3\xa9 per unit")
            << QByteArray::fromHex("636166e9")
            << QByteArray::fromHex("3d021c50b07b89533c2cde53eec478d54ec3472fbe277b67faf7fedd404cdee0"
                                   "37600a98644d64c524e854fc89c99013f0934762af491d90992958a310f8e09d0dc3");
        QTest::newRow("utf-8") << QByteArray::fromHex("e4b88061")
                               << QByteArray::fromHex(
                                      "1dc43885efb7363624bad8a73a4ca7127296aa9abe684900a724a94c4990dce237dde"
                                      "e70097a2c10f0331e06d08270bfa6747f9a113faa55176f361c9427008c7f79");
    }
    // For AES-256 the 66 bytes are the 32-byte encryption key, the 32-byte authentication key and
    // the 2-byte password verifier. The salt is the 16 bytes 0 to 15, the same as in the Python
    // call.
    void derivedKeysMatchPbkdf2() {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, expected);
        QByteArray salt;
        for (int i = 0; i < 16; ++i) salt.append(char(i));
        QCOMPARE(ZipAes::deriveKeys(password, salt).toHex(), expected.toHex());
    }

    // The writer stores one byte for each character as long as all of them fit: é is U+00E9 and
    // becomes e9. 一 is U+4E00 and does not fit, so the whole password goes over to UTF-8 and gives
    // e4 b8 80 61.
    void passwordBytes() {
        QCOMPARE(ZipAes::writerPasswordBytes(QStringLiteral("pw")), QByteArray("pw"));
        QCOMPARE(ZipAes::writerPasswordBytes(QString::fromUtf8("caf\xc3\xa9")).toHex(), QByteArray("636166e9"));
        QCOMPARE(ZipAes::writerPasswordBytes(QString::fromUtf8("\xe4\xb8\x80"
                                                               "a"))
                     .toHex(),
                 QByteArray("e4b88061"));
        // The reader tries the per-unit bytes first (一 becomes 0x00), then UTF-8.
        const auto forms = ZipAes::readerPasswordCandidates(QString::fromUtf8("\xe4\xb8\x80"
                                                                              "a"));
        QCOMPARE(forms.size(), 2);
        QCOMPARE(forms[0].toHex(), QByteArray("0061"));
        QCOMPARE(forms[1].toHex(), QByteArray("e4b88061"));
        // Both forms of a plain ASCII password are equal, so only one candidate is left and no key
        // is derived twice for it.
        QCOMPARE(ZipAes::readerPasswordCandidates(QStringLiteral("pw")).size(), 1);
    }

    void recordsOfAPasswordArchive() {
        const QByteArray text = sampleBytes(5000);
        const QByteArray zip = writeArchive(path("a.zip"), QStringLiteral("pw"),
                                            {{"index.json", "{}"}, {"chats/a b.json", text}});
        const auto records = centralRecords(zip);
        QCOMPARE(records.size(), 2);
        const QByteArray aesExtra = QByteArray::fromHex("0199070001004145030800");
        // The local header must repeat what the central one says, CRC and compressed length
        // included, so the final values stand in front of the data.
        for (const Record &c : records) {
            const Record l = localRecord(zip, c.offset);
            for (const Record &r : {c, l}) {
                // In ZIP, method 99 says that the entry is AES-encrypted; the real compression
                // method then stands in the extra field.
                QCOMPARE(r.method, quint16(99));
                // 0x0800 marks the name as UTF-8 and bit 0 the entry as encrypted. The plain
                // archive in the next test has only the first of them.
                QCOMPARE(r.flags, quint16(0x0801));
                QCOMPARE(r.extra.toHex(), aesExtra.toHex());
                QCOMPARE(r.compressed, c.compressed);
                QCOMPARE(r.crc, c.crc);
            }
            // A high byte of 3 stands for Unix, and the upper half of external then holds the file
            // mode: a regular file with rights 0644.
            QCOMPARE(c.madeBy >> 8, 3);
            QCOMPARE(c.external, 0100644u << 16);
        }
        QCOMPARE(records[1].name, QByteArray("chats/a b.json"));
        // CRC and size describe the original text, not the deflated or encrypted bytes.
        QCOMPARE(records[1].crc, crcOf(text));
        QCOMPARE(records[1].size, quint32(text.size()));
        // Salt, verifier, the deflate stream's length of ciphertext, the code.
        QByteArray deflated(compressBound(uLong(text.size())) + 64, Qt::Uninitialized);
        z_stream z{};
        // Negative window bits give raw deflate without a zlib header, as ZIP needs it. Level,
        // memory level and strategy must match the writer's, or the length computed here would
        // differ from the one in the record.
        deflateInit2(&z, 7, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY); // the writer's level
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
        z.avail_in = uInt(text.size());
        z.next_out = reinterpret_cast<Bytef *>(deflated.data());
        z.avail_out = uInt(deflated.size());
        QCOMPARE(deflate(&z, Z_FINISH), Z_STREAM_END);
        const quint32 deflatedSize = quint32(z.total_out);
        deflateEnd(&z);
        // 16 bytes of salt, 2 of verifier and 10 of authentication code surround the data. The
        // cipher works in counter mode and adds no padding, so the ciphertext is as long as the
        // deflate stream.
        QCOMPARE(records[1].compressed, 16 + 2 + deflatedSize + 10);

        ZipReader reader(path("a.zip"));
        reader.setPassword(QStringLiteral("pw"));
        QCOMPARE(readEntry(reader, QStringLiteral("chats/a b.json")), text);
    }

    void recordsOfAPlainArchive() {
        const QByteArray zip = writeArchive(path("p.zip"), QString(), {{"a.txt", "hello"}});
        const auto records = centralRecords(zip);
        QCOMPARE(records.size(), 1);
        // Method 8 is deflate: even five bytes are compressed and not merely stored.
        QCOMPARE(records[0].method, quint16(8));
        QCOMPARE(records[0].flags, quint16(0x0800));
        QVERIFY(records[0].extra.isEmpty());
        QCOMPARE(records[0].crc, crcOf("hello"));
        QCOMPARE(localRecord(zip, records[0].offset).compressed, records[0].compressed);
    }

    void roundTrips_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<qsizetype>("size");
        for (const char *pw : {"", "pw", "caf\xc3\xa9",
                               "\xe4\xb8\x80"
                               "a"}) {
            // Four passwords by four sizes make 16 rows: nothing at all, a single byte, and two
            // sizes large enough to need several rounds of a buffer, the last with an odd 7 bytes
            // over.
            for (qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(300 * 1024), qsizetype(3 * 1024 * 1024 + 7)})
                QTest::addRow("%s/%lld", pw, qlonglong(size)) << QString::fromUtf8(pw) << size;
        }
    }
    void roundTrips() {
        QFETCH(QString, password);
        QFETCH(qsizetype, size);
        // The size is also the seed, so the rows differ in content as well as in length.
        const QByteArray bytes = sampleBytes(size, quint32(size));
        writeFile(path("src.bin"), bytes);
        {
            // The block ends the writer's life before the reader opens the file.
            ZipWriter w(path("r.zip"), password, someTime());
            w.prepareKeys(1); // the first entry's keys made ahead, the second's as it is written
            w.addFile(QStringLiteral("dir/src.bin"), path("src.bin"));
            w.addData(QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87.txt"), "x");
            w.finish();
        }
        ZipReader reader(path("r.zip"));
        // Known from the archive itself, before a password has been set.
        QCOMPARE(reader.isEncrypted(), !password.isEmpty());
        reader.setPassword(password);
        // The keys derive from the password, so it has to be set first.
        reader.prepareKeys();
        QCOMPARE(readEntry(reader, QStringLiteral("dir/src.bin")), bytes);
        QCOMPARE(readEntry(reader, QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87.txt")), QByteArray("x"));
    }

    // Sizes and offsets past the (lowered) 32-bit limit go into ZIP64 fields and records.
    void zip64SizesAndOffsets() {
        // With the limit at 1000 bytes an archive of some 100 KB takes the ZIP64 path, which would
        // otherwise need 4 GiB.
        ZipWriter::setZip64ThresholdForTests(1000);
        // Every second block of 4096 sample bytes hardly shrinks, so the entry stays far above
        // 1000 bytes compressed too and pushes the one after it past the limit.
        const QByteArray big = sampleBytes(200000);
        for (const QString &pw : {QString(), QStringLiteral("pw")}) {
            writeArchive(path("z.zip"), pw, {{"small", "tiny"}, {"big", big}, {"after", "after the big one"}});
            const QByteArray zip = readFile(path("z.zip"));
            // The signatures of the ZIP64 end record and of its locator, which must both be there
            // for a reader to find the 64-bit values.
            QVERIFY(zip.contains(QByteArray("PK\x06\x06", 4)));
            QVERIFY(zip.contains(QByteArray("PK\x06\x07", 4)));
            ZipReader reader(path("z.zip"));
            reader.setPassword(pw);
            QCOMPARE(reader.entries().size(), size_t(3));
            // The true size has to come from the entry's ZIP64 field. Entries keep the order of
            // writing, so index 1 is "big" and index 2 is "after".
            QCOMPARE(reader.entries()[1].size, quint64(big.size()));
            QVERIFY(reader.entries()[2].localOffset > 1000);
            QCOMPARE(readEntry(reader, QStringLiteral("big")), big);
            QCOMPARE(readEntry(reader, QStringLiteral("after")), QByteArray("after the big one"));
        }
    }

    void readsInMemory() {
        const QByteArray zip = writeArchive(path("m.zip"), QStringLiteral("pw"), {{"a", "in memory"}});
        QBuffer buffer;
        // QBuffer takes new data only while it is closed, so this comes before open(). The buffer
        // is declared ahead of the reader and so outlives it.
        buffer.setData(zip);
        buffer.open(QIODevice::ReadOnly);
        ZipReader reader(&buffer);
        reader.setPassword(QStringLiteral("pw"));
        QCOMPARE(readEntry(reader, QStringLiteral("a")), QByteArray("in memory"));
    }

    void damagedArchives() {
        const QByteArray text = sampleBytes(20000);
        const QByteArray zip = writeArchive(path("d.zip"), QStringLiteral("pw"), {{"a.txt", text}});
        const Record c = centralRecords(zip).front();
        // The local header's 30 bytes, the name and the extra field lie before the data: 0 + 30 +
        // 5 + 11 = 46 for "a.txt". The lengths come from the central record, which here equal the
        // local ones.
        const qsizetype dataStart = qsizetype(c.offset) + 30 + c.name.size() + c.extra.size();
        // Opening, setting the password and reading all happen inside errorOf(), so the code is
        // caught at whichever step the damage shows; nullopt means that the entry was read.
        auto readWith = [&](const QByteArray &bytes, const QString &pw) {
            writeFile(path("x.zip"), bytes);
            return errorOf([&] {
                ZipReader reader(path("x.zip"));
                reader.setPassword(pw);
                // The limit of 1 MiB is far above the 20000 bytes, so it never causes the error.
                reader.readAll(reader.entries().front(), 1 << 20);
            });
        };
        QCOMPARE(readWith(zip, QStringLiteral("pw")), std::nullopt);
        QByteArray flipped = zip;
        // Salt and verifier fill the first 18 bytes, so this changes ciphertext, at byte 46 + 118
        // = 164 of the file. The password still fits, and only the authentication code can notice.
        flipped[dataStart + 18 + 100] = char(flipped[dataStart + 18 + 100] ^ 0x01);
        QCOMPARE(readWith(flipped, QStringLiteral("pw")), Code::AuthenticationFailed);
        QCOMPARE(readWith(zip, QStringLiteral("wrong")), Code::WrongPassword);
        QCOMPARE(readWith(zip, QString()), Code::PasswordRequired);
        // A stored CRC that is not the data's (AE-1 checks it): in both records.
        QByteArray badCrc = zip;
        const qsizetype centralAt = zip.lastIndexOf(QByteArray("PK\x01\x02", 4));
        // The CRC lies at 14 in the local and at 16 in the central header. Both change alike, so
        // the two records still agree, and the authentication code does not cover them; only a
        // comparison with the decrypted data finds the difference.
        for (qsizetype at : {qsizetype(c.offset) + 14, centralAt + 16}) badCrc[at] = char(badCrc[at] ^ 0x55);
        QCOMPARE(readWith(badCrc, QStringLiteral("pw")), Code::CrcMismatch);
        // Cut short: the central directory is gone, then only its end.
        QVERIFY(readWith(zip.left(zip.size() / 2), QStringLiteral("pw")).has_value());
        // The end record has 22 bytes without a comment; with 10 of them gone there is none left
        // to find.
        QCOMPARE(readWith(zip.left(zip.size() - 10), QStringLiteral("pw")), Code::NotZip);
        QByteArray cut = zip;
        // Besides the missing data, everything behind it moves forward by 200 bytes, so the stored
        // start of the central directory is wrong too. Again the kind of error is left open.
        cut.remove(dataStart + 40, 200);
        QVERIFY(readWith(cut, QStringLiteral("pw")).has_value());

        const QByteArray plain = writeArchive(path("p.zip"), QString(), {{"a.txt", text}});
        QByteArray plainFlipped = plain;
        // The data of this entry starts at 30 + 5 = 35, so byte 40 is the sixth of the deflate
        // stream. The change either breaks the stream or yields other bytes, and both errors are
        // right.
        plainFlipped[40] = char(plainFlipped[40] ^ 0x20);
        const auto plainError = readWith(plainFlipped, QString());
        QVERIFY(plainError == Code::Corrupt || plainError == Code::CrcMismatch);
    }

    void foreignFiles() {
        // Constructing the reader is enough for both errors: a file that is no archive and a file
        // that does not exist get different codes.
        QCOMPARE(errorOf([] { ZipReader r(fixture("text.zip")); }), Code::NotZip);
        QCOMPARE(errorOf([&] { ZipReader r(path("missing.zip")); }), Code::Io);
        ZipReader crypto(fixture("zipcrypto.zip"));
        crypto.setPassword(QStringLiteral("pw"));
        // An archive with the older encryption can be opened and listed; the refusal comes only
        // when an entry is read.
        QCOMPARE(errorOf([&] { crypto.readAll(crypto.entries().front(), 1000); }), Code::Unsupported);
        QVERIFY(crypto.isEncrypted());
    }

    void readAllRefusesMoreThanAsked() {
        writeArchive(path("l.zip"), QString(), {{"a", sampleBytes(5000)}});
        ZipReader reader(path("l.zip"));
        // One byte less than the entry holds: the call must throw, not return a shortened text.
        QCOMPARE(errorOf([&] { reader.readAll(reader.entries().front(), 4999); }), Code::Corrupt);
    }

    // A failed write (the disk is full) throws and leaves no archive.
    void writeFailureLeavesNoArchive() {
        const QByteArray bytes = sampleBytes(4 * 1024 * 1024);
        writeFile(path("src.bin"), bytes);
        std::optional<Code> code;
        {
            // Stands in for a full disk: files may not grow past 1 MiB. The source is written
            // before it takes effect, and the block lifts it before the checks. Half of the 4 MiB
            // hardly compresses, so the archive is sure to pass the limit.
            TestKit::FileSizeLimit limit(1024 * 1024);
            code = errorOf([&] {
                // The exception destroys the writer on its way out of the lambda, so whatever it
                // does to remove the file is over before the check for full.zip.
                ZipWriter w(path("full.zip"), QString(), someTime());
                w.addFile(QStringLiteral("a"), path("src.bin"));
                w.finish();
            });
        }
        QCOMPARE(code, Code::Io);
        QVERIFY(!QFile::exists(path("full.zip")));
    }
};

KOVRA_TEST_MAIN(TestZipCodec)
#include "tst_zip_codec.moc"
