// Card exports as files: sanitised names from the name field, a taken millisecond taking the
// next, the compact V2 text, and which pictures become PNG cards.
#include "../../utils/cards/CardFixtures.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/cards/CardExport.h"
#include "services/roles/RoleEditorState.h"
#include "services/roles/RolePictures.h"
#include "utils/cards/PngProcessor.h"

#include <QDir>
#include <QFileInfo>

using namespace CardFixtures;

namespace {
// init() sets the clock to this moment and the expected file names spell it out in digits. A new
// value therefore also means new literal names and a new 1700 pattern in pngCards().
constexpr qint64 kMs = 1700000000123;
// Key order matters, because jsonNames() compares the exported bytes, and those list spec,
// spec_version and data as written here and not alphabetically.
const Json kCard = Json{{"spec", "chara_card_v2"}, {"spec_version", "2.0"}, {"data", {{"name", "P"}}}};
} // namespace

class TestCardExport : public QObject {
    Q_OBJECT
    QString m_home;

    // Waits for the task and gives back its error text, or an empty string when nothing was
    // thrown. An exception not derived from std::exception would pass through.
    QString failureOf(QCoro::Task<QString> task) {
        try {
            TestKit::wait(std::move(task));
        } catch (const std::exception &e) {
            return RolePictures::errorText(e);
        }
        return {};
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }
    // Qt Test runs this before each data row as well, so a file exported by one row cannot take
    // the millisecond the next row expects.
    void init() {
        m_home = TestKit::freshHome();
        TestKit::clock().setMicros(kMs * 1000);
    }

    void jsonNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        // The blank becomes an underscore and the closing "!" leaves nothing behind, so
        // "Alice_Smith" is joined to the time by a single underscore.
        QTest::newRow("blanks and punctuation") << "Alice Smith!"
                                                << "Alice_Smith_1700000000123.json";
        // With no name the joining underscore goes too, and the file name starts with the digits.
        QTest::newRow("empty") << ""
                               << "1700000000123.json";
        QTest::newRow("Chinese stays") << "小明 2"
                                       << "小明_2_1700000000123.json";
        // Never a hidden file.
        QTest::newRow("a path") << "../../etc/x"
                                << "etc_x_1700000000123.json";
    }
    void jsonNames() {
        QFETCH(QString, name);
        QFETCH(QString, file);
        const QString path = CardExport::exportJson(kCard, name);
        QCOMPARE(path, m_home + QLatin1Char('/') + file);
        QCOMPARE(readAll(path), QByteArray(R"({"spec":"chara_card_v2","spec_version":"2.0","data":{"name":"P"}})"));
    }

    void twoExportsInOneMillisecond() {
        const QString first = CardExport::exportJson(kCard, QStringLiteral("A"));
        // The clock is not moved between the two calls. The name ending in 123 already exists, so
        // this export must end in 124 and leave the first file alone.
        const QString second = CardExport::exportJson(kCard, QStringLiteral("A"));
        QCOMPARE(QFileInfo(first).fileName(), QStringLiteral("A_1700000000123.json"));
        QCOMPARE(QFileInfo(second).fileName(), QStringLiteral("A_1700000000124.json"));
    }

    void cardOfTheEditor() {
        RoleEditorState state(Json{{"name", "N"}, {"desp", "D"}, {"first_message", "F"}, {"creator_notes", "C"}});
        // Greetings are trimmed and blank ones dropped: " a ", an empty string and "b" end up as
        // the two entries "a" and "b".
        state.greetings = {QStringLiteral(" a "), QString(), QStringLiteral("b")};
        const Json card = CardExport::cardOf(state);
        QCOMPARE(jsonText(card["data"]["description"]), jsonText(Json("D")));
        QCOMPARE(jsonText(card["data"]["first_mes"]), jsonText(Json("F")));
        QCOMPARE(jsonText(card["data"]["creator_notes"]), jsonText(Json("C")));
        QCOMPARE(jsonText(card["data"]["alternate_greetings"]), jsonText(Json::parse(R"(["a","b"])")));
    }

    void pngCards_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        // An empty failure marks a row that must succeed; otherwise it is the exact error text,
        // and pngCards() stops after checking it.
        QTest::addColumn<QString>("failure");
        QTest::newRow("JPEG background") << "background_1.jpg" << jpegBytes() << "";
        // PNG bytes under a .jpg name still work, while JPEG bytes under a .png name fail below as
        // an invalid PNG. The two extensions are thus held to different rules about their content.
        QTest::newRow(".jpg of PNG bytes") << "background_2.jpg" << plainPng() << "";
        // This source already carries a chara chunk. The later check for ccv3 as the sole text
        // keyword shows that the old chunk does not survive the export.
        QTest::newRow(".png with a card") << "card.png" << withChunks(plainPng(), {cardChunk("chara", kCard)}) << "";
        QTest::newRow(".webp") << "b.webp" << QByteArray("RIFF....WEBP")
                               << "Exception: Unsupported image format, please select PNG or JPG file";
        QTest::newRow(".png of JPEG bytes")
            << "b.png" << jpegBytes() << "Exception: Failed to embed JSON in PNG: Invalid PNG file";
        QTest::newRow(".jpg that is no picture")
            << "b.jpg" << QByteArray("junk") << "Exception: Cannot decode image file";
    }
    void pngCards() {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, failure);
        const QString source = writeFile(QDir(m_home).filePath(file), bytes);
        // Listed after the source is written, so the comparison after a failed export sees just
        // what the export itself added. The source names do not match the pattern.
        const QStringList before = QDir(m_home).entryList({"*_1700*.png"});
        if (!failure.isEmpty()) {
            QCOMPARE(failureOf(CardExport::exportPng(kCard, QStringLiteral("Card Name"), source)), failure);
            QCOMPARE(QDir(m_home).entryList({"*_1700*.png"}), before);
            return;
        }
        const QString path = TestKit::wait(CardExport::exportPng(kCard, QStringLiteral("Card Name"), source));
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("Card_Name_1700000000123.png"));
        const QByteArray out = readAll(path);
        QCOMPARE(textKeywords(out), QStringList{"ccv3"});
        // The extractor's result is compared with an optional, so the expected card is wrapped in
        // one to give both sides the same text form.
        QCOMPARE(jsonText(PngProcessor::extractJsonFromPng(out)), jsonText(std::optional<Json>(kCard)));
        QVERIFY(passesOutsideReaders(path, kCard));
    }

    void noBackground() {
        QCOMPARE(failureOf(CardExport::exportPng(kCard, QStringLiteral("n"), QString())),
                 QStringLiteral("Exception: Please select background image first"));
    }

    void avatarPictures() {
        const QString jpg = writeFile(QDir(m_home).filePath("avatar_3.jpg"), jpegBytes());
        // Unlike exportPng(), this yields the bytes of the card and not a path, so they go
        // straight to the extractor.
        const QByteArray card = TestKit::wait(CardExport::avatarCard(kCard, jpg));
        QCOMPARE(jsonText(PngProcessor::extractJsonFromPng(card)), jsonText(std::optional<Json>(kCard)));
        const QString gif = writeFile(QDir(m_home).filePath("avatar.GIF"), QByteArray("GIF89a"));
        // failureOf() accepts only tasks that yield a QString, and avatarCard() yields a
        // QByteArray, hence the separate try block. The upper-case GIF extension is reported in
        // lower case.
        QString failure;
        try {
            TestKit::wait(CardExport::avatarCard(kCard, gif));
        } catch (const std::exception &e) {
            failure = RolePictures::errorText(e);
        }
        QCOMPARE(failure, QStringLiteral("Exception: Unsupported avatar image format: gif"));
        // The suggested name keeps the blank in "A b", where exportJson() would turn it into an
        // underscore.
        QCOMPARE(CardExport::suggestedAvatarName(QStringLiteral("A b")), QStringLiteral("A b_avatar_1700000000123.png"));
    }
};

KOVRA_TEST_MAIN(TestCardExport)
#include "tst_card_export.moc"
