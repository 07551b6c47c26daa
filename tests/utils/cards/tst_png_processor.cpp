// The PNG carrier: which chunk is the card, what embedding keeps, drops and refuses, and that
// what it writes passes pngcheck and reads back with PIL.
#include "CardFixtures.h"
#include "TestKit.h"
#include "utils/cards/PngChunks.h"
#include "utils/cards/PngProcessor.h"

#include <QTemporaryDir>

using namespace CardFixtures;

namespace {
// Builds PNGs in memory from a plain image plus hand-made chunks, runs them through embedding and
// extraction, and compares the resulting bytes, chunk lists and JSON. Table-driven cases settle
// which chunk is read as the card and which inputs are rejected. The remaining cases inspect
// embedded output chunk by chunk, and several also write it to a temporary directory for outside
// readers. The last cases cover the coroutine versions with a large card and the low-level chunk
// helpers.
const Json kCard = Json{{"spec", "chara_card_v2"}, {"spec_version", "2.0"}, {"data", {{"name", "测试角色"}}}};
// The name serves as a marker: when several cards sit in one PNG, it tells which of them was read.
Json named(const char *name) { return Json{{"spec", "chara_card_v2"}, {"data", {{"name", name}}}}; }
// Folds "no card" and "card with this name" into one string, so a table row needs a single
// expected value. A card that is present must have data.name, because looking up a key on a const
// Json does not create it.
QString nameOf(const std::optional<Json> &card) {
    return card ? toQString((*card)["data"]["name"].get<std::string>()) : QStringLiteral("<none>");
}
} // namespace

// The tests share only m_dir, and each writes under its own file name there, so they do not depend
// on running order.
class TestPngProcessor : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void embedKeepsOtherChunksAndPlacesOneCard() {
        const QByteArray comment = textChunk("Comment", "made by hand");
        // A zTXt chunk holds the keyword, a zero byte, a compression method byte (0 for deflate)
        // and a zlib stream. qCompress puts a four-byte length before its stream, which mid(4)
        // removes.
        const QByteArray ztxt = chunk("zTXt",
                                      QByteArray("Title") + '\0' + '\0' + qCompress(QByteArray("compressed")).mid(4));
        // Old cards sit in both chunk lists, so embedding has to remove them wherever they occur,
        // along with the chara-ext-asset_ entry.
        const QByteArray input = withChunks(plainPng(), {cardChunk("chara", named("old")), comment, ztxt},
                                            {cardChunk("ccv3", named("older")), textChunk("chara-ext-asset_:0", "AAAA")});
        const QByteArray out = PngProcessor::embedJsonInPng(input, kCard, QStringLiteral("in.png"));

        QCOMPARE(textKeywords(out), (QStringList{"Comment", "ccv3"}));
        const QStringList types = chunkTypes(out);
        QCOMPARE(types.last(), QStringLiteral("IEND"));
        // The new card goes directly before IEND, which has to stay last in a PNG.
        QCOMPARE(types[types.size() - 2], QStringLiteral("tEXt"));
        QCOMPARE(types.count(QStringLiteral("zTXt")), 1);
        QVERIFY(types.indexOf(QStringLiteral("tEXt")) < types.indexOf(QStringLiteral("zTXt")));
        // Every kept chunk is the input's, byte for byte and in order.
        QList<QByteArray> kept = rawChunks(out);
        // Takes out the newly written card, second from the end, so that only chunks carried over
        // from the input remain.
        kept.removeAt(kept.size() - 2);
        QList<QByteArray> expected = rawChunks(input);
        // Drops from the input what embedding should have dropped. Offset 8 skips the four length
        // bytes and four type bytes, so the comparison starts at the keyword of a text chunk.
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [](const QByteArray &c) {
                                          return c.mid(8).startsWith("chara\0") || c.mid(8).startsWith("ccv3") ||
                                                 c.mid(8).startsWith("chara-ext-asset_:");
                                      }),
                       expected.end());
        QCOMPARE(kept, expected);
        QCOMPARE(jsonText(PngProcessor::extractJsonFromPng(out)), jsonText(std::optional<Json>(kCard)));
        QVERIFY(passesOutsideReaders(writeFile(m_dir.filePath("embedded.png"), out), kCard));
    }

    void embeddingTwiceKeepsOneCard() {
        const QByteArray once = PngProcessor::embedJsonInPng(plainPng(), named("one"), {});
        // The first output is the second input, so the ccv3 chunk written by the first call has to
        // be replaced and not joined by another.
        const QByteArray twice = PngProcessor::embedJsonInPng(once, kCard, {});
        QCOMPARE(textKeywords(twice), QStringList{"ccv3"});
        QCOMPARE(jsonText(PngProcessor::extractJsonFromPng(twice)), jsonText(std::optional<Json>(kCard)));
    }

    void whichChunkIsTheCard_data() {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QString>("found");
        // This row and the next hold the same two cards in opposite order. The first one in the
        // file is found, so position decides and neither keyword outranks the other.
        QTest::newRow("chara then ccv3") << QList<QByteArray>{cardChunk("chara", named("c")),
                                                              cardChunk("ccv3", named("v"))}
                                         << "c";
        QTest::newRow("ccv3 then chara") << QList<QByteArray>{cardChunk("ccv3", named("v")),
                                                              cardChunk("chara", named("c"))}
                                         << "v";
        // Keywords match by exact case and full length: neither Chara nor chara2 counts as a card.
        QTest::newRow("Chara") << QList<QByteArray>{cardChunk("Chara", named("x"))} << "<none>";
        QTest::newRow("chara2") << QList<QByteArray>{cardChunk("chara2", named("x"))} << "<none>";
        // A card chunk with empty text is passed over and the search goes on to the next one.
        QTest::newRow("chara without text, then a card")
            << QList<QByteArray>{textChunk("chara", {}), cardChunk("ccv3", named("later"))} << "later";
        // Text that is present but cannot be decoded ends the search. The valid ccv3 card behind
        // it is not used as a fallback, unlike in the empty-text row.
        QTest::newRow("broken Base64 first, valid card later")
            << QList<QByteArray>{textChunk("chara", "%%%"), cardChunk("ccv3", named("later"))} << "<none>";
        // An empty list is valid JSON, but a card has to be an object.
        QTest::newRow("card is a list") << QList<QByteArray>{textChunk("chara", QByteArray("[]").toBase64())} << "<none>";
        // The byte 0xFF cannot occur in UTF-8, so decoding the Base64 succeeds and the text inside
        // is what gets refused.
        QTest::newRow("not UTF-8") << QList<QByteArray>{textChunk("chara", QByteArray("{\"a\":\"\xff\"}").toBase64())}
                                   << "<none>";
        // The low six bits of ~ are 62, which Base64 writes as +. Of three ~ in a row one ends a
        // three-byte group, so the encoded card surely contains a + to turn into -.
        QTest::newRow("URL-safe, no padding, wrapped")
            << QList<QByteArray>{textChunk("chara", CardJson::encodeEmbedded(named("~~~?>>>"))
                                                        .replace('+', '-')
                                                        .replace('/', '_')
                                                        .replace("=", "")
                                                        .insert(8, "\r\n "))}
            << "~~~?>>>";
    }
    void whichChunkIsTheCard() {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QString, found);
        QCOMPARE(nameOf(PngProcessor::extractJsonFromPng(withChunks(plainPng(), {}, chunks))), found);
    }

    void refusedInputs_data() {
        QTest::addColumn<QByteArray>("input");
        const QByteArray png = plainPng();
        QTest::newRow("JPEG") << jpegBytes();
        // An IEND chunk takes 12 bytes: four of length, four of type, no data and four of CRC.
        QTest::newRow("no IEND") << png.left(png.size() - 12);
        // Leaves the four type bytes and six bytes after them, so the data ends before the length
        // that IDAT declares.
        QTest::newRow("cut inside IDAT") << png.left(png.indexOf("IDAT") + 10);
        // The capital P marks PLTE as critical, meaning a reader may not skip it. The whole file
        // is therefore refused, whereas a damaged ancillary chunk is only dropped.
        QTest::newRow("critical chunk with a bad CRC") << withChunks(png, {chunk("PLTE", QByteArray(6, 'p'), true)});
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("signature only") << png.left(8);
    }
    // Extraction reports failure by an empty result and embedding by an exception, with the same
    // message for each row.
    void refusedInputs() {
        QFETCH(QByteArray, input);
        QVERIFY(!PngProcessor::extractJsonFromPng(input));
        QVERIFY(!PngProcessor::isDecodablePng(input));
        try {
            PngProcessor::embedJsonInPng(input, kCard, QStringLiteral("x.png"));
            // QFAIL records the failure and leaves the test, so this line is reached only if
            // embedding returned normally.
            QFAIL("embedding did not fail");
        } catch (const CardCodecError &e) {
            QCOMPARE(e.message(), QStringLiteral("Failed to embed JSON in PNG: Invalid PNG file"));
        }
    }

    void outputEndsAtIend() {
        // Puts 100 bytes after IEND. Reading has to tolerate them, and writing must not copy them.
        const QByteArray input = plainPng() + QByteArray(100, 'x');
        QVERIFY(PngProcessor::extractJsonFromPng(withChunks(input, {cardChunk("chara", kCard)})));
        const QByteArray out = PngProcessor::embedJsonInPng(input, kCard, {});
        // These 12 bytes are a complete IEND chunk: zero length, the type and its fixed CRC.
        QVERIFY(out.endsWith(QByteArray::fromHex("0000000049454e44ae426082")));
        QCOMPARE(chunkTypes(out).count(QStringLiteral("IEND")), 1);
        QVERIFY(passesOutsideReaders(writeFile(m_dir.filePath("trailing.png"), out), kCard));
    }

    void ancillaryChunkWithBadCrcIsDropped() {
        // The lower-case t marks tIME as ancillary, so the image stays readable without it.
        const QByteArray bad = chunk("tIME", QByteArray::fromHex("07e8010203040506"), true);
        const QByteArray good = textChunk("Comment", "kept");
        const QByteArray out = PngProcessor::embedJsonInPng(withChunks(plainPng(), {bad, good}), kCard, {});
        QVERIFY(!chunkTypes(out).contains(QStringLiteral("tIME")));
        // Searches for the complete chunk, so its length, text and CRC all have to survive
        // unchanged.
        QVERIFY(out.contains(good));
        QVERIFY(passesOutsideReaders(writeFile(m_dir.filePath("dropped.png"), out), kCard));
    }

    void largeCardsRoundTripOffTheUiThread() {
        // Above the worker threshold both operations hand the work to QtConcurrent.
        Json big = kCard;
        big["data"]["description"] = std::string(3 * 1024 * 1024, 'd');
        QByteArray embedded;
        std::optional<Json> back;
        // The lambda captures nothing and takes its inputs as parameters, since a coroutine keeps
        // its parameters in its own frame but not the captures of a temporary lambda. The two
        // pointers refer to locals of this test, which therefore have to outlive the task.
        QVERIFY(TestKit::runTask([](Json card, QByteArray *out, std::optional<Json> *read) -> QCoro::Task<> {
            *out = co_await PngProcessor::embedJsonInPngAsync(plainPng(), card, {});
            *read = co_await PngProcessor::extractJsonFromPngAsync(*out);
        }(big, &embedded, &back)));
        // Fails if the threshold is ever raised past this card, because the test would then no
        // longer reach the worker path. The 3 MiB description alone becomes 4 MiB of Base64.
        QVERIFY(embedded.size() > PngProcessor::kWorkerThreshold);
        QCOMPARE(jsonText(back), jsonText(std::optional<Json>(big)));
    }

    void byteHelpers() {
        const QByteArray chunkBytes = PngChunks::createTextChunk(QStringLiteral("ccv3"), QStringLiteral("é"));
        // length 4+1+2, type, keyword, 0, UTF-8 text, CRC most significant byte first.
        QCOMPARE(chunkBytes.left(8), QByteArray::fromHex("00000007") + "tEXt");
        // The explicit size of 7 is needed because the literal holds a zero byte, where a plain
        // conversion would stop.
        QCOMPARE(chunkBytes.mid(8, 7), QByteArray("ccv3\0\xc3\xa9", 7));
        // The CRC covers type and data but not the length. Here the chunk has 4 + 4 + 7 + 4 = 19
        // bytes, so the sum runs over 11 bytes from offset 4 and is stored at offset 15.
        QCOMPARE(PngChunks::readUint32(chunkBytes, chunkBytes.size() - 4),
                 PngChunks::crc32(QByteArrayView(chunkBytes).sliced(4, chunkBytes.size() - 8)));
        QCOMPARE(chunkBytes, textChunk("ccv3", "\xc3\xa9"));
        QCOMPARE(PngChunks::findNullTerminator(QByteArray("ab\0c", 4)), qint64(2));
        QCOMPARE(PngChunks::findNullTerminator(QByteArray("abc")), qint64(-1));
        try {
            // Reading four bytes from offset 3 would need seven, one more than the buffer has.
            PngChunks::readUint32("abcdef", 3);
            QFAIL("no range error");
        } catch (const std::out_of_range &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Cannot read uint32 at offset 3, buffer length: 6"));
        }
    }
};

// The .moc include after this line supplies the meta-object code for a Q_OBJECT class declared in
// a .cpp file; without it the test does not link.
KOVRA_TEST_MAIN(TestPngProcessor)
#include "tst_png_processor.moc"
