// The Roles tab's search for a card in a PNG: EXIF text first, then the "ccv3" chunk, then any
// keyword that mentions "chara" or "persona"; the V3 note only for a broken "ccv3" chunk.
#include "CardFixtures.h"
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "utils/cards/CardPngScan.h"
#include "utils/cards/ExifReader.h"

using namespace CardFixtures;

namespace {

// Builds PNGs in memory with card texts in chosen places and checks which card CardPngScan::scan
// picks. The helpers stack up: v2 makes a card, tiff wraps text in an EXIF body, chunk and
// withChunks put it into a PNG, and scanned folds the result into one string. That string is the
// card's name, with "+note" when the V3 note is due, or a marker for no card or no PNG, so one
// column states the whole expectation. ExifReader is also tested directly. Texts depend on the
// current language, which a slot that changes it must set back to English.
Json v2(const char *name, const char *notes = nullptr) {
    Json card{{"spec", "chara_card_v2"}, {"data", {{"name", name}}}};
    // Without notes the key is absent, not empty; noteInBothLanguages needs that difference.
    if (notes) card["data"]["creator_notes"] = notes;
    return card;
}

// A card whose Base64 text happens to contain "chara" ("IPCchara"), so that an EXIF text of it
// is a candidate; the name holds the bytes that encode so.
QByteArray cardTextMentioningChara() {
    // Spaces go in after the opening brace, where JSON allows them, until the length divides by
    // three. These 40 bytes get two, so the name's bytes start a fresh Base64 group.
    QByteArray json = R"({"spec":"chara_card_v2","data":{"name":")";
    while (json.size() % 3) json.insert(1, ' ');
    // The first six bytes encode as "IPCc" and "hara"; at another alignment the word would not
    // appear.
    json += QByteArray("\x20\xf0\x9c\x85\xaa\xda\x80") + R"("}})";
    return json.toBase64();
}

// Low byte first, to match the "II" byte order mark that tiff writes.
void put16(QByteArray &b, quint16 v) { b.append(char(v & 0xFF)).append(char(v >> 8)); }
void put32(QByteArray &b, quint32 v) {
    put16(b, quint16(v & 0xFFFF));
    put16(b, quint16(v >> 16));
}

// A directory entry before layout. `value` holds the bytes as they go into the file, and its
// length decides whether they sit in the entry or in the data area.
struct Tag {
    quint16 tag, type;
    QByteArray value;
};
// A little-endian TIFF: IFD0 with `tags` and, when given, an EXIF directory with `exifTags`.
QByteArray tiff(const QList<Tag> &tags, const QList<Tag> &exifTags = {}) {
    QByteArray out = "II";
    put16(out, 42);
    // IFD0 follows the 8-byte header directly.
    put32(out, 8);
    QList<Tag> first = tags;
    // Four zero bytes hold the place of the EXIF directory's offset. The entry is appended last so
    // that it can be found again and patched below.
    if (!exifTags.isEmpty()) first.append({0x8769, 4, QByteArray(4, '\0')});
    QByteArray data;
    // Both calls add to the same `data` and advance the same `dataAt`, so IFD0 must be built
    // before the EXIF directory for the offsets to match the bytes.
    const auto directory = [&](const QList<Tag> &list, quint32 at, quint32 &dataAt) {
        QByteArray d;
        put16(d, quint16(list.size()));
        for (const Tag &t : list) {
            put16(d, t.tag);
            put16(d, t.type);
            put32(d, quint32(t.value.size()));
            // TIFF keeps a value of up to four bytes in the entry itself, padded; a longer one is
            // replaced by its offset from the start of the file.
            if (t.value.size() <= 4) {
                d += t.value + QByteArray(4 - t.value.size(), '\0');
            } else {
                put32(d, dataAt);
                data += t.value;
                dataAt += quint32(t.value.size());
            }
        }
        // A next-directory offset of zero ends the chain.
        put32(d, 0);
        Q_UNUSED(at);
        return d;
    };
    const quint32 ifd0Size = 2 + 12 * quint32(first.size()) + 4;
    const quint32 exifSize = exifTags.isEmpty() ? 0 : 2 + 12 * quint32(exifTags.size()) + 4;
    // Values start after both directories, so their sizes must be known before an entry is
    // written. One tag without EXIF gives 8 + 18 = 26.
    quint32 dataAt = 8 + ifd0Size + exifSize;
    QByteArray ifd0 = directory(first, 8, dataAt);
    if (!exifTags.isEmpty()) {
        const quint32 exifAt = 8 + ifd0Size;
        QByteArray pointer;
        put32(pointer, exifAt);
        // The offset field lies 8 bytes into the last 12-byte entry. Four bytes replace four, so
        // nothing after it moves.
        ifd0.replace(2 + 12 * (first.size() - 1) + 8, 4, pointer);
        ifd0 += directory(exifTags, exifAt, dataAt);
    }
    return out + ifd0 + data;
}

QString scanned(const QByteArray &png) {
    const CardPngScan::Result r = CardPngScan::scan(png);
    if (!r.decodes) return QStringLiteral("<no PNG>");
    if (!r.card) return QStringLiteral("<none>");
    return toQString((*r.card)["data"]["name"].get<std::string>()) +
           (r.needsV3Note ? QStringLiteral("+note") : QString());
}

} // namespace

class TestCardPngScan : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }

    void exifReader() {
        // A user comment begins with an 8-byte character code, which the reader must strip from
        // the text.
        const QByteArray comment = QByteArray("ASCII\0\0\0", 8) + "a comment";
        // The second tag holds a number, not text, and must be missing from the result.
        const QByteArray data = tiff({{0x010E, 2, QByteArray("described\0", 10)}, {0x0100, 3, QByteArray("\x10\0", 2)}},
                                     {{0x9286, 7, comment}});
        QCOMPARE(ExifReader::textValues(data), std::optional<QStringList>({"described", "a comment"}));
        QVERIFY(!ExifReader::textValues("II*\0\xff\xff\xff\x7f"));
        QVERIFY(!ExifReader::textValues("not a tiff"));
        // A directory that points at itself is read once.
        QByteArray loop = tiff({{0x010E, 2, QByteArray("x\0", 2)}});
        // 8 + 2 + 12 = 22 is the next-directory field after a single entry; the value 8 leads back
        // to IFD0.
        loop.replace(8 + 2 + 12, 4, QByteArray("\x08\0\0\0", 4));
        QCOMPARE(ExifReader::textValues(loop), std::optional<QStringList>({"x"}));
    }

    void passes_data() {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<QString>("found");
        const QByteArray exifCard = chunk("eXIf", tiff({{0x010E, 2, cardTextMentioningChara() + '\0'}}));
        // Mentions "persona", so it is a candidate, but it is no encoded card.
        const QByteArray exifNoise = chunk("eXIf", tiff({{0x010E, 2, QByteArray("persona: x\0", 11)}}));
        const QByteArray exifBroken = chunk("eXIf", "MM\0*\0\0\xff\xff");
        const QByteArray png = plainPng();
        QTest::newRow("EXIF before chunks") << withChunks(png, {exifCard}, {cardChunk("ccv3", v2("chunk"))})
                                            << QString::fromUtf8("\x20\xf0\x9c\x85\xaa\xda\x80");
        QTest::newRow("EXIF that does not decode")
            << withChunks(png, {exifNoise}, {cardChunk("chara", v2("chara card"))}) << "chara card";
        QTest::newRow("EXIF unreadable") << withChunks(png, {exifBroken}, {cardChunk("chara", v2("after"))}) << "after";
        // The "ccv3" chunk wins although a valid "chara" chunk comes earlier in the file.
        QTest::newRow("ccv3 wherever it stands")
            << withChunks(png, {cardChunk("chara", v2("v2"))}, {cardChunk("ccv3", v2("v3"))}) << "v3";
        QTest::newRow("broken ccv3, V2 chara")
            << withChunks(png, {textChunk("ccv3", "!!"), cardChunk("chara", v2("v2"))}) << "v2+note";
        QTest::newRow("genuine V2 gets no note") << withChunks(png, {cardChunk("chara", v2("v2"))}) << "v2";
        QTest::newRow("keyword containing persona") << withChunks(png, {cardChunk("my_persona_x", v2("p"))}) << "p";
        // The asset keyword contains "chara" too, and its text decodes to three zero bytes; the
        // search must go on to the next match.
        QTest::newRow("asset chunk skipped, later keyword")
            << withChunks(png, {textChunk("chara-ext-asset_:0", "AAAA"), cardChunk("xcharax", v2("k"))}) << "k";
        QTest::newRow("repeated keyword: last text")
            << withChunks(png, {cardChunk("chara", v2("first")), cardChunk("chara", v2("last"))}) << "last";
        QTest::newRow("case matters") << withChunks(png, {cardChunk("CHARA", v2("x"))}) << "<none>";
        QTest::newRow("no card") << png << "<none>";
        QTest::newRow("JPEG") << jpegBytes() << "<no PNG>";
    }
    void passes() {
        QFETCH(QByteArray, png);
        QFETCH(QString, found);
        QCOMPARE(scanned(png), found);
    }

    void noteInBothLanguages() {
        Json card = v2("n", "old");
        // Existing notes stay in front, with a blank line before the added one.
        CardPngScan::appendV3Note(card, CardPngScan::v3Note());
        QCOMPARE(toQString(card["data"]["creator_notes"].get<std::string>()),
                 QStringLiteral("old\n\nNote: This is a Character Card V3 role card, but currently loaded as a V2 format. "
                                "Please use an application that supports V3 format to get full functionality."));
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        Json bare = v2("n");
        CardPngScan::appendV3Note(bare, CardPngScan::v3Note());
        // English is restored before the check, because a failing QVERIFY leaves the slot at once.
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        // With no earlier notes the two line breaks are still written.
        QVERIFY(toQString(bare["data"]["creator_notes"].get<std::string>())
                    .startsWith(QStringLiteral("\n\n注意：这是一个 Character Card V3")));
    }
};

KOVRA_TEST_MAIN(TestCardPngScan)
#include "tst_card_png_scan.moc"
