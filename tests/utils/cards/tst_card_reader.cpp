// Reading and writing cards: the shapes and the field mapping, the exact V2 text written, the
// Base64 and JSON layers, world book text and names, and the pasted card.
#include "CardFixtures.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "utils/cards/CardJson.h"
#include "utils/cards/CardPaste.h"
#include "utils/cards/CardReader.h"
#include "utils/cards/WorldBook.h"

namespace {
// Feeds small JSON texts to the card readers and writers and compares what comes back as text.
// fieldsText folds both outcomes of CardReader::roleFields, fields or CardFormatError, into one
// string, so one data column can expect either. WorldBook throws the same error, while CardPaste
// reports failure in its result, and boundsOnImport holds the reader and the paste to the same
// message. Compact dumps are compared, so key order counts. Messages follow the current language:
// initTestCase sets English, and slots that try Chinese switch back.
Json js(const char *text) { return Json::parse(text); }
QString fieldsText(const Json &card) {
    try {
        // Only CardFormatError becomes text; another exception would leave the helper and end the
        // slot.
        return toQString(CardReader::roleFields(card).dump());
    } catch (const CardFormatError &e) {
        return QStringLiteral("error: ") + e.message();
    }
}
// The result for a card with nothing usable: the ten keys are present and empty. Rows replace one
// empty value in it to show that the rest stays untouched.
const char *kEmptyFields =
    R"({"name":"","desp":"","first_message":"","personality":"","scenario":"","mes_example":"",)"
    R"("system_prompt":"","post_history_instructions":"","alternate_greetings":"","creator_notes":""})";
} // namespace

class TestCardReader : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }

    void roleFields_data() {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("fields");
        // Shows the renaming: description becomes desp and first_mes becomes first_message. The
        // greetings list is joined with "|||", and tags has no role key, so it is dropped.
        QTest::newRow("V2")
            << R"({"spec":"chara_card_v2","data":{"name":"N","description":"D","first_mes":"F","personality":"P","scenario":"S","mes_example":"M","system_prompt":"Y","post_history_instructions":"H","creator_notes":"C","alternate_greetings":["a","b"],"tags":["x"]}})"
            << R"({"name":"N","desp":"D","first_message":"F","personality":"P","scenario":"S","mes_example":"M","system_prompt":"Y","post_history_instructions":"H","alternate_greetings":"a|||b","creator_notes":"C"})";
        // Once `spec` names a version, the top-level name is ignored in favour of the one in
        // `data`. Greetings given as plain text pass unchanged.
        QTest::newRow("V3 reads data")
            << R"({"spec":"chara_card_v3","name":"top","data":{"name":"V3","alternate_greetings":"x"}})"
            << R"({"name":"V3","desp":"","first_message":"","personality":"","scenario":"","mes_example":"","system_prompt":"","post_history_instructions":"","alternate_greetings":"x","creator_notes":""})";
        // Without `spec` the fields are read from the top level, and null greetings count as
        // empty.
        QTest::newRow("V1")
            << R"({"name":"Flat","description":"d","first_mes":"hi","alternate_greetings":null})"
            << R"({"name":"Flat","desp":"d","first_message":"hi","personality":"","scenario":"","mes_example":"","system_prompt":"","post_history_instructions":"","alternate_greetings":"","creator_notes":""})";
        // A name alone does not make a flat card: even the name comes out empty. The row above
        // also has a description.
        QTest::newRow("V1 with only name") << R"({"name":"Only"})" << kEmptyFields;
        QTest::newRow("legacy keys") << R"({"char_name":"Legacy","char_persona":"p"})" << kEmptyFields;
        // An unfamiliar spec_version is no reason to refuse, and a null field reads as empty text.
        QTest::newRow("spec_version ignored, null fields")
            << R"({"spec":"chara_card_v2","spec_version":9,"data":{"name":null}})" << kEmptyFields;
        // Greetings are more lenient than other fields: the number 5 becomes "5" here, while the
        // next row refuses the same number as a description.
        QTest::newRow("greetings not text")
            << R"({"spec":"chara_card_v2","data":{"alternate_greetings":5}})"
            << QString::fromLatin1(kEmptyFields).replace(R"("alternate_greetings":"")", R"("alternate_greetings":"5")");
        QTest::newRow("description 5") << R"({"spec":"chara_card_v2","data":{"name":"A","description":5}})"
                                       << "error: Card field description is not text";
        QTest::newRow("V1 name list") << R"({"name":["x"],"description":"d"})"
                                      << "error: Card field name is not text";
        QTest::newRow("a list") << R"([{"name":"x"}])"
                                << "error: Card is not a JSON object";
        // The JSON parser turns the escapes into real characters first; NUL, escape, line breaks
        // and the two direction marks then go, and "Mi", "ra" and "evil" close up.
        QTest::newRow("name without controls or overrides")
            << R"({"spec":"chara_card_v2","data":{"name":"Mi\u0000ra\u001b\r\n\u202eevil\u2066"}})"
            << QString::fromLatin1(kEmptyFields).replace(R"("name":"")", R"("name":"Miraevil")");
    }
    void roleFields() {
        QFETCH(QString, card);
        QFETCH(QString, fields);
        QCOMPARE(fieldsText(js(card.toUtf8().constData())), fields);
    }

    // The bounds of a card's text: a field of at most 1,000,000 UTF-16 units, greetings as many
    // together and at most 200 of them as the editor splits them. A card beyond them is refused
    // with the error that names the field, by the file reader and the paste alike.
    void boundsOnImport_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("error"); // empty: read
        // Rows are built from the constant so they sit exactly on the edge, but the message spells
        // the number out; changing the bound means changing both.
        const qsizetype limit = CardReader::kMaxFieldChars;
        const QString tooLong = QStringLiteral("Card field %1 is too long (more than 1,000,000 characters)");
        const QString tooMany = QStringLiteral("Card has too many alternate greetings (more than 200)");
        const auto list = [](int count, const std::string &item) {
            Json out = Json::array();
            for (int i = 0; i < count; ++i) out.push_back(item);
            return out;
        };
        std::string lines;
        // One string of 201 lines, used below as a single list item to show that lines are
        // counted, not items.
        for (int i = 0; i < 201; ++i) lines += "hello\n";
        // The bound itself is allowed; one character more is refused in the next row.
        QTest::newRow("description at the bound") << "description" << Json(std::string(size_t(limit), 'd')) << QString();
        QTest::newRow("description past it")
            << "description" << Json(std::string(size_t(limit) + 1, 'd')) << tooLong.arg("description");
        // This character takes one UTF-16 unit but three UTF-8 bytes. The text is about 3,000,000
        // bytes long and must pass, so a count of bytes would be wrong.
        QTest::newRow("chinese at the bound, three bytes each")
            << "first_mes" << Json(fromQString(QString(limit, QChar(0x4E2D)))) << QString();
        QTest::newRow("chinese past it") << "first_mes" << Json(fromQString(QString(limit + 1, QChar(0x4E2D))))
                                         << tooLong.arg("first_mes");
        // 500,001 emoji make 1,000,002 units. Counting whole characters would let this through.
        QTest::newRow("emoji past it (two units each)")
            << "scenario" << Json(fromQString(QStringLiteral("😀").repeated(limit / 2 + 1))) << tooLong.arg("scenario");
        QTest::newRow("200 greetings") << "alternate_greetings" << list(200, "hi") << QString();
        QTest::newRow("201 greetings") << "alternate_greetings" << list(201, "hi") << tooMany;
        // 400 items, twice the allowed number, yet a greeting of blanks is not counted.
        QTest::newRow("blank greetings do not count") << "alternate_greetings" << list(400, " ") << QString();
        QTest::newRow("201 lines in one greeting") << "alternate_greetings" << list(1, lines) << tooMany;
        // Two texts of 500,001 characters each fit alone; together they reach 1,000,002, so the
        // sum is what is bounded.
        QTest::newRow("greetings together past the bound")
            << "alternate_greetings" << list(2, std::string(size_t(limit) / 2 + 1, 'g'))
            << tooLong.arg("alternate_greetings");
    }
    void boundsOnImport() {
        QFETCH(QString, field);
        QFETCH(Json, value);
        QFETCH(QString, error);
        Json data = Json::object();
        data["name"] = "N";
        // Only the field under test varies; the name keeps the card valid otherwise.
        data[field.toStdString()] = value;
        const Json card = Json{{"spec", "chara_card_v2"}, {"data", data}};
        const QString fields = fieldsText(card);
        // The dump can run to a million characters, so a failure prints only the first 200.
        if (error.isEmpty()) QVERIFY2(!fields.startsWith(QLatin1String("error: ")), qPrintable(fields.left(200)));
        else QCOMPARE(fields, QStringLiteral("error: ") + error);
        // The same card as pasted text must meet the same bound. Its error comes in the result
        // without the "error: " that fieldsText adds.
        const CardPaste::Result pasted = CardPaste::read(toQString(card.dump()));
        if (error.isEmpty()) QCOMPARE(int(pasted.status), int(CardPaste::Status::Ok));
        else QCOMPARE(pasted.error, error);
    }

    void boundErrorsInChinese() {
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        QCOMPARE(CardReader::fieldTooLong(QStringLiteral("description")),
                 QStringLiteral("角色卡字段 description 过长（超过 1,000,000 个字符）"));
        QCOMPARE(CardReader::tooManyGreetings(), QStringLiteral("角色卡的备选问候语过多（超过 200 条）"));
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }

    void fieldErrorInChinese() {
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        // The message is taken while Chinese is set, then the language is restored before the
        // comparison, which would leave the slot on failure.
        const QString text = fieldsText(js(R"({"name":"A","description":false})"));
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        QCOMPARE(text, QStringLiteral("error: 角色卡字段 description 不是文本"));
    }

    void duplicateCheckName_data() {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("name");
        // With the V2 spec the name in `data` wins over the top-level one.
        QTest::newRow("V2") << R"({"spec":"chara_card_v2","name":"top","data":{"name":"inner"}})"
                            << "inner";
        QTest::newRow("V2 without name") << R"({"spec":"chara_card_v2","data":{}})"
                                         << "";
        // Unlike roleFields, which reads `data` for V3, this check looks at the top level, so a
        // name found only in `data` gives an empty result.
        QTest::newRow("V3 uses the top level") << R"({"spec":"chara_card_v3","data":{"name":"inner"}})"
                                               << "";
        QTest::newRow("V1") << R"({"name":"flat","description":""})"
                            << "flat";
        // A number is turned into its text instead of being refused, and no description is needed
        // beside the name.
        QTest::newRow("number") << R"({"name":7})"
                                << "7";
        // Names from outside lose control characters and bidirectional overrides, nothing else.
        QTest::newRow("controls and overrides")
            << R"({"spec":"chara_card_v2","data":{"name":"a\u0000b\u001b\r\nc\u202eevil\u2066\u0085"}})"
            << QStringLiteral("abcevil");
    }
    void duplicateCheckName() {
        QFETCH(QString, card);
        QFETCH(QString, name);
        QCOMPARE(CardReader::duplicateCheckName(js(card.toUtf8().constData())), name);
    }

    void writerText() {
        CardWriter::Fields f;
        f.name = QStringLiteral("A");
        // Unset fields are written as empty text and greetings as an empty list, so the keys are
        // present whatever was filled in.
        QCOMPARE(
            toQString(CardWriter::writeCard(f).dump()),
            QStringLiteral(
                R"({"spec":"chara_card_v2","spec_version":"2.0","data":{"name":"A","description":"","personality":"","scenario":"","first_mes":"","mes_example":"","creator_notes":"","system_prompt":"","post_history_instructions":"","alternate_greetings":[]}})"));
        // Four greetings become two: the outer blanks of " a " are trimmed, and empty or blank
        // items are dropped.
        f.greetings = {QStringLiteral(" a "), QString(), QStringLiteral("  "), QStringLiteral("b")};
        QCOMPARE(jsonText(CardWriter::writeCard(f)["data"]["alternate_greetings"]), jsonText(js(R"(["a","b"])")));
        // Written and read back, the role keys agree.
        f.description = QStringLiteral("d");
        // The way back uses the role keys, so description is looked up as desp and the two
        // greetings come joined.
        const Json back = CardReader::roleFields(CardWriter::writeCard(f));
        QCOMPARE(jsonText(back["desp"]), jsonText(Json("d")));
        QCOMPARE(jsonText(back["alternate_greetings"]), jsonText(Json("a|||b")));
    }

    void base64_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("decoded"); // "<none>" for a refusal
        // "aGkh" is "hi!"; "+/+/" is the values 62, 63, 62, 63, whose bits regroup into FB FF BF.
        QTest::newRow("standard groups") << QByteArray("aGkh+/+/") << QByteArray("hi!\xfb\xff\xbf");
        // "-" and "_" stand for the same 62 and 63, so the bytes must match the row above.
        QTest::newRow("URL-safe") << QByteArray("aGkh-_-_") << QByteArray("hi!\xfb\xff\xbf");
        QTest::newRow("padding") << QByteArray("aGk=") << QByteArray("hi");
        QTest::newRow("no padding") << QByteArray("aGk") << QByteArray("hi");
        // Blanks are skipped wherever they stand, even between the last letter and the padding.
        QTest::newRow("blanks") << QByteArray(" aG\r\n k=\t") << QByteArray("hi");
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
        // The fifth letter carries only 6 bits, too few for a byte, so the text is refused instead
        // of cut to "hi!".
        QTest::newRow("one left over") << QByteArray("aGkha") << QByteArray("<none>");
        QTest::newRow("letter after padding") << QByteArray("aG=k") << QByteArray("<none>");
        // Three letters leave room for a single "=" in a group of four.
        QTest::newRow("too much padding") << QByteArray("aGk==") << QByteArray("<none>");
        // "aGkh" is already a full group, so it takes no padding.
        QTest::newRow("padding alone") << QByteArray("aGkh=") << QByteArray("<none>");
        QTest::newRow("other character") << QByteArray("aG*k") << QByteArray("<none>");
        // The length is given because the zero byte would otherwise end the literal after "aG".
        QTest::newRow("NUL") << QByteArray("aG\0k", 4) << QByteArray("<none>");
    }
    void base64() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, decoded);
        QCOMPARE(CardJson::decodeBase64(text).value_or("<none>"), decoded);
    }

    void cardText() {
        // A byte order mark in front and Windows line ends must not stop the parser.
        QCOMPARE(jsonText(CardJson::parse("\xEF\xBB\xBF{\r\n\"a\": 1\r\n}")),
                 jsonText(std::optional<Json>(js(R"({"a":1})"))));
        QString error;
        // C3 opens a two-byte UTF-8 character, but 28 cannot continue it. Such text is refused,
        // not repaired, and the error is filled in.
        QVERIFY(!CardJson::parse("{\"a\":\"\xC3\x28\"}", &error));
        QVERIFY(!error.isEmpty());
        // Valid Base64 around valid JSON, but the value is a text and not an object, so it is no
        // card.
        QVERIFY(!CardJson::decodeEmbedded(QByteArray("\"text\"").toBase64()));
        QCOMPARE(jsonText(CardJson::decodeEmbedded(CardJson::encodeEmbedded(js(R"({"n":"米拉"})")))),
                 jsonText(std::optional<Json>(js(R"({"n":"米拉"})"))));
    }

    void worldBookText() {
        // Of the seven entries four are used. A missing `enabled` counts as on, null keys give an
        // empty heading, and `key` with `disable` is the older form. Dropped are the two switched
        // off and the one whose `enabled` is a text instead of true.
        const Json data = js(R"({"name":"Mira","character_book":{"name":"Mira\u0027s lore","entries":[
            {"keys":["forest","glade"],"content":"{{char}} guards the glade.","enabled":true},
            {"keys":["river"],"content":"The river is cold."},
            {"keys":null,"content":"Always true.","enabled":true},
            {"keys":["secret"],"content":"Hidden.","enabled":false},
            {"key":["old"],"content":"Old style {{char}}.","disable":false},
            {"keys":["off"],"content":"x","disable":true},
            {"keys":["odd"],"content":"x","enabled":"yes"}]}})");
        const Json &book = *WorldBook::bookOf(data);
        // Keys are joined with "|", and the separator follows each entry, the last one included,
        // so the text ends with it.
        const QString expected = QStringLiteral(
            "About forest|glade\nMira guards the glade.\n\n===[Kovra]===\n\nAbout river\nThe river is cold.\n\n===[Kovra]===\n\n"
            "About \nAlways true.\n\n===[Kovra]===\n\nAbout old\nOld style Mira.\n\n===[Kovra]===\n\n");
        QCOMPARE(WorldBook::text(WorldBook::entries(book), WorldBook::characterName(data)), expected);
        QCOMPARE(WorldBook::bookName(book), QStringLiteral("Mira's lore"));
        // Entries keyed by uid read in order.
        const Json byUid = js(
            R"({"entries":{"0":{"keys":["a"],"content":"A"},"1":{"keys":["b"],"content":"B {{char}}"}}})");
        // The entries are an object here, not a list. With an empty character name the placeholder
        // vanishes, which leaves "B " with its trailing blank.
        QCOMPARE(WorldBook::text(WorldBook::entries(byUid), QString()),
                 QStringLiteral("About a\nA\n\n===[Kovra]===\n\nAbout b\nB \n\n===[Kovra]===\n\n"));
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        // Both texts are fetched while Chinese is set; the comparisons wait until English is back.
        const QString chinese = WorldBook::text(WorldBook::entries(book), QStringLiteral("米拉"));
        const QString unnamed = WorldBook::bookName(js(R"({"name":null})"));
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        QVERIFY(chinese.startsWith(QStringLiteral("关于 forest|glade\n米拉 guards the glade.")));
        QCOMPARE(unnamed, QStringLiteral("未命名世界书"));
        QCOMPARE(WorldBook::bookName(js("{}")), QStringLiteral("Unnamed world book"));
    }

    void worldBookErrors_data() {
        QTest::addColumn<QString>("book");
        QTest::addColumn<QString>("error");
        // The message gives the path down to the entry, with indexes from zero.
        QTest::newRow("keys text") << R"({"entries":[{"keys":"k","content":"c"}]})"
                                   << "Card field character_book.entries[0].keys is not a list";
        // The first entry has no keys and is accepted, so the error must point to index 1. It
        // names the list of keys, not the item inside it.
        QTest::newRow("key item") << R"({"entries":[{"content":"c"},{"keys":[1],"content":"c"}]})"
                                  << "Card field character_book.entries[1].keys is not text";
        QTest::newRow("no content") << R"({"entries":[{"keys":["a"]}]})"
                                    << "Card field character_book.entries[0].content is not text";
        QTest::newRow("entry a text") << R"({"entries":["x"]})"
                                      << "Card field character_book.entries[0] is not an object";
        QTest::newRow("entries text") << R"({"entries":"x"})"
                                      << "Card field character_book.entries is not a list";
        QTest::newRow("book a list") << R"([])"
                                     << "Card field character_book is not an object";
        // A switched-off entry is passed over before its content is looked at, so what would be an
        // error in an active entry is none here.
        QTest::newRow("disabled without content is skipped") << R"({"entries":[{"enabled":false}]})"
                                                             << "";
    }
    void worldBookErrors() {
        QFETCH(QString, book);
        QFETCH(QString, error);
        QString got;
        try {
            // The text is thrown away; the call is there for its exception, and `got` stays empty
            // when none comes.
            WorldBook::text(WorldBook::entries(js(book.toUtf8().constData())), QString());
        } catch (const CardFormatError &e) {
            got = e.message();
        }
        QCOMPARE(got, error);
    }

    void worldBookFileNames_data() {
        QTest::addColumn<QString>("character");
        QTest::addColumn<QString>("book");
        QTest::addColumn<QString>("file");
        // The name is built as character, book and number joined by hyphens, with .txt at the end.
        QTest::newRow("plain") << "Mira"
                               << "Mira's lore"
                               << "Mira-Mira's lore-42.txt";
        QTest::newRow("separators") << "A/B"
                                    << "C\\D"
                                    << "A_B-C_D-42.txt";
        // Replacement is one for one: ">" and the five marks after it give six underscores, and
        // the line break and the control character in the book name give one each.
        QTest::newRow("forbidden") << "<a>:\"|?*"
                                   << "x\ny\x01"
                                   << "_a______-x_y_-42.txt";
        // A leading dot would hide the file from the knowledge list.
        QTest::newRow("dots stay one name, not hidden") << ".."
                                                        << "."
                                                        << "-.-42.txt";
        // Slashes turn into underscores first, giving ".._.._etc_x", and then the leading dots go.
        // The inner ".." may stay, since no separator is left around it.
        QTest::newRow("climbing name") << "../../etc/x"
                                       << "book"
                                       << "_.._etc_x-book-42.txt";
    }
    void worldBookFileNames() {
        QFETCH(QString, character);
        QFETCH(QString, book);
        QFETCH(QString, file);
        QCOMPARE(WorldBook::fileName(character, book, 42), file);
    }

    void longNamesAreCutAtCharacters() {
        const QString chinese = QString(300, QChar(0x4E2D));
        // 13 bytes per repeat, with characters of one and four bytes, so the byte limit falls
        // inside an emoji.
        const QString emoji = QString::fromUtf8("a😀😀😀").repeated(40);
        for (const QString &name : {chinese, emoji}) {
            const QString part = WorldBook::safeNamePart(name);
            QVERIFY(part.toUtf8().size() <= 90);
            // A cut may lose only the character that does not fit. The Chinese name fills 90 bytes
            // with 30 characters; the emoji name stops at 87, because four more would make 91.
            QVERIFY(part.toUtf8().size() > 85);
            QVERIFY(name.startsWith(part));
            // Ending on a high surrogate would mean that half an emoji was kept.
            QVERIFY(!part.back().isHighSurrogate());
        }
        const QString file = WorldBook::fileName(chinese, chinese, 1700000000000);
        // At most 90 + 1 + 90 + 1 + 13 digits + 4 for ".txt" = 199 bytes.
        QVERIFY(file.toUtf8().size() <= 200);
    }

    void paste_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        // The paste needs a `data` object. A flat card, which roleFields reads, is reported as
        // missing data and not as a failure.
        QTest::newRow("V1") << R"({"name":"A","description":"d"})" << int(CardPaste::Status::MissingData) << "";
        QTest::newRow("data null") << R"({"data":null})" << int(CardPaste::Status::MissingData) << "";
        // Greetings given as text come back untouched in greetingLines, blank lines and inner
        // blanks included; only the space around the JSON is ignored.
        QTest::newRow("lines") << "  {\"data\":{\"name\":\"N\",\"alternate_greetings\":\"a\\n\\n b \\nc\"}}\n"
                               << int(CardPaste::Status::Ok) << "N|lines:a\n\n b \nc";
        // A list arrives in greetingList with its blank item still there, hence the trailing ", "
        // in the expected text.
        QTest::newRow("list") << R"({"spec":"chara_card_v3","data":{"name":"L","alternate_greetings":["x"," "]}})"
                              << int(CardPaste::Status::Ok) << "L|list:x, ";
        // Neither greeting form is set for a number, so the caller can tell "leave as it is" from
        // "make empty". The missing name reads as empty.
        QTest::newRow("greetings number kept")
            << R"({"data":{"alternate_greetings":3}})" << int(CardPaste::Status::Ok) << "|keep";
        QTest::newRow("description 7") << R"({"data":{"name":"N","description":7}})" << int(CardPaste::Status::Failed)
                                       << "Card field description is not text";
        // Only a missing or null `data` counts as missing; a value of another type is an error.
        QTest::newRow("data text") << R"({"data":"x"})" << int(CardPaste::Status::Failed)
                                   << "Card field data is not an object";
        QTest::newRow("a list") << R"([1])" << int(CardPaste::Status::Failed) << "Card is not a JSON object";
    }
    void paste() {
        QFETCH(QString, text);
        QFETCH(int, status);
        QFETCH(QString, detail);
        const CardPaste::Result r = CardPaste::read(text);
        QCOMPARE(int(r.status), status);
        if (r.status == CardPaste::Status::Failed) QCOMPARE(r.error, detail);
        // `fields` is compared only for a successful read.
        if (r.status != CardPaste::Status::Ok) return;
        // Stays "keep" when the result sets neither greetingList nor greetingLines.
        QString greetings = QStringLiteral("keep");
        if (r.fields.greetingList)
            greetings = QStringLiteral("list:") + r.fields.greetingList->join(QStringLiteral(","));
        if (r.fields.greetingLines) greetings = QStringLiteral("lines:") + *r.fields.greetingLines;
        QCOMPARE(r.fields.name + QLatin1Char('|') + greetings, detail);
    }

    void pasteOfBrokenJsonNamesTheParser() {
        const CardPaste::Result r = CardPaste::read(QStringLiteral("{\"data\":"));
        QCOMPARE(int(r.status), int(CardPaste::Status::Failed));
        // Checks only that some message is there, not its wording.
        QVERIFY(!r.error.isEmpty());
    }
};

KOVRA_TEST_MAIN(TestCardReader)
#include "tst_card_reader.moc"
