// The reader of LivePage export files: what each file gives or why it is refused, and that a
// file the editor exports reads back to the same values.
#include "LivePageFixtures.h"
#include "TestKit.h"
#include "core/Json.h"
#include "services/livepage_editor/LivePageForm.h"
#include "services/livepage_editor/LivePageImport.h"

#include <QTest>

using LivePageImport::Problem;

// The refusals are in one table; the other slots check the values of accepted files, where an
// optional field must tell "absent" from "present but empty".
class TestLivePageImport : public QObject {
    Q_OBJECT
private slots:
    void problems_data() {
        QTest::addColumn<QByteArray>("file");
        // Held as int, so the enum needs no metatype for the table and a mismatch prints both
        // numbers.
        QTest::addColumn<int>("problem");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("array") << QByteArray("[{\"name\":\"a\"}]") << int(Problem::NotObject) << "";
        QTest::newRow("not json") << QByteArray("name: a") << int(Problem::Failed) << "parse";
        // The byte 0xff can't occur in UTF-8. The empty last column means that the wording is left
        // open, though problems() still wants some reason.
        QTest::newRow("bad utf-8") << QByteArray("{\"name\":\"\xff\"}") << int(Problem::Failed) << "";
        // These are the key names of a stored row. `html_code` doesn't stand in for `htmlCode`, so
        // the file counts as incomplete.
        QTest::newRow("row form") << QByteArray(R"({"name":"a","slug":"s","html_code":"h","show_icon":1})")
                                  << int(Problem::MissingFields) << "";
        QTest::newRow("Bad Slug") << QByteArray(R"({"name":"a","slug":"Bad Slug","htmlCode":"h"})")
                                  << int(Problem::BadSlug) << "";
        QTest::newRow("a/b") << QByteArray(R"({"name":"a","slug":"a/b","htmlCode":"h"})") << int(Problem::BadSlug) << "";
        QTest::newRow("showIcon yes") << QByteArray(R"({"name":"a","slug":"s","htmlCode":"h","showIcon":"yes"})")
                                      << int(Problem::Failed) << "showIcon";
        // A required field that is present but null is a wrong type, not a missing field. In the
        // optional fields null is accepted, as jsonFields() shows.
        QTest::newRow("name null") << QByteArray(R"({"name":null,"slug":"s","htmlCode":"h"})") << int(Problem::Failed)
                                   << "name";
        QTest::newRow("slug number") << QByteArray(R"({"name":"a","slug":5,"htmlCode":"h"})") << int(Problem::Failed)
                                     << "slug";
        QTest::newRow("icon number") << QByteArray(R"({"name":"a","slug":"s","htmlCode":"h","icon":1})")
                                     << int(Problem::Failed) << "icon";
    }
    void problems() {
        QFETCH(QByteArray, file);
        QFETCH(int, problem);
        QFETCH(QString, errorPart);
        const LivePageImport::Read read = LivePageImport::read(file);
        QCOMPARE(int(read.problem), problem);
        if (problem == int(Problem::Failed)) QVERIFY2(!read.error.isEmpty(), "a reason");
        // Only a part of the message is fixed, mostly the field's name, so the rest can be
        // reworded without touching the table.
        if (!errorPart.isEmpty()) QVERIFY2(read.error.contains(errorPart, Qt::CaseInsensitive), qPrintable(read.error));
    }

    void onlyRequired() {
        // Required means present, not filled: an empty name and empty code pass. The unknown `id`
        // is ignored and an absent `showIcon` counts as true.
        const LivePageImport::Read read = LivePageImport::read(R"({"name":"","slug":"s","htmlCode":"","id":"x"})");
        QCOMPARE(int(read.problem), int(Problem::None));
        // Qt compares a null and an empty string as equal, so this doesn't tell the two apart.
        QCOMPARE(read.values.name, QString());
        QVERIFY(read.values.showIcon);
        QVERIFY(!read.values.icon && !read.values.note && !read.values.dataDefine && !read.values.dataDemo);
    }

    // A name from a file loses control characters and bidirectional overrides, nothing else.
    void nameIsCleaned() {
        const LivePageImport::Read read = LivePageImport::read(
            R"({"name":"a\u0000b\u001b\r\n\u202eevil\u2068 中","slug":"s","htmlCode":""})");
        QCOMPARE(int(read.problem), int(Problem::None));
        QCOMPARE(read.values.name, QStringLiteral("abevil 中"));
    }

    void jsonFields() {
        // A value that isn't text is kept as compact JSON text: the object loses no member and 42
        // becomes "42". Null counts as absent, so `note` is empty and `showIcon` falls back to
        // true.
        const LivePageImport::Read read = LivePageImport::read(
            R"({"name":"n","slug":"s","htmlCode":"h","dataDefine":{"type":"object"},"dataDemo":42,"icon":"",)"
            R"("note":null,"showIcon":null})");
        QCOMPARE(int(read.problem), int(Problem::None));
        QCOMPARE(read.values.dataDefine, std::optional<QString>(QStringLiteral("{\"type\":\"object\"}")));
        QCOMPARE(read.values.dataDemo, std::optional<QString>(QStringLiteral("42")));
        QCOMPARE(read.values.icon, std::optional<QString>(QString())); // "" stays "", not none
        QVERIFY(!read.values.note);
        QVERIFY(read.values.showIcon);
        // Here `dataDefine` is already a string, so it is taken as typed, outer blanks included,
        // and isn't parsed and written again.
        const LivePageImport::Read more = LivePageImport::read(
            "{\"name\":\"n\",\"slug\":\"s\",\"htmlCode\":\"h\",\"dataDefine\":\" {\\\"a\\\": 1} \","
            "\"dataDemo\":[1,{\"b\":true}],\"showIcon\":false,\"note\":\"x\"}");
        QCOMPARE(more.values.dataDefine, std::optional<QString>(QStringLiteral(" {\"a\": 1} "))); // text unchanged
        QCOMPARE(more.values.dataDemo, std::optional<QString>(QStringLiteral("[1,{\"b\":true}]")));
        QVERIFY(!more.values.showIcon);
        QCOMPARE(more.values.note, std::optional<QString>(QStringLiteral("x")));
    }

    // A file the editor writes reads back to the values it came from.
    void exportedFileReadsBack() {
        const LivePageFields f = LivePageFixtures::statusPanel();
        // Takes the whole way of a real export: form fields to object, object to text, text to
        // UTF-8 bytes, and back through the reader.
        const LivePageImport::Read read = LivePageImport::read(dumpJson(LivePageForm::exportObject(f)).toUtf8());
        QCOMPARE(int(read.problem), int(Problem::None));
        QCOMPARE(read.values.name, f.name);
        QCOMPARE(read.values.slug, f.slug);
        QCOMPARE(read.values.htmlCode, f.htmlCode);
        QCOMPARE(read.values.dataDefine, std::optional<QString>(f.dataDefine));
        QCOMPARE(read.values.dataDemo, std::optional<QString>(f.dataDemo));
        // Present but empty, which is not the same as std::nullopt: the export must write the two
        // fields, not leave them out.
        QCOMPARE(read.values.icon, std::optional<QString>(QString()));
        QCOMPARE(read.values.note, std::optional<QString>(QString()));
    }

    void deepNestingRefused() {
        QByteArray deep = R"({"name":"n","slug":"s","htmlCode":"h","dataDemo":)";
        // The brackets are balanced, so the text is valid JSON and its depth of 5000 is the only
        // ground for refusing it.
        deep += QByteArray(5000, '[') + QByteArray(5000, ']') + "}";
        const LivePageImport::Read read = LivePageImport::read(deep);
        QCOMPARE(int(read.problem), int(Problem::Failed));
        QVERIFY(read.error.contains(QStringLiteral("deep")));
    }
};

KOVRA_TEST_MAIN(TestLivePageImport)
#include "tst_livepage_import.moc"
