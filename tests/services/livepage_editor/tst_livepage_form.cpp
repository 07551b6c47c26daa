// The editor form's conversions: the export file, the record the modifier template gets, the
// reply tag, the preview data, the save and export checks, and the form an answer fills.
#include "LivePageFixtures.h"
#include "TestKit.h"
#include "core/Json.h"
#include "services/livepage_editor/LivePageForm.h"

#include <QTest>

// Checks the conversions between the form's fields and the texts around them by calling
// LivePageForm directly, with no window, storage or server. Most of the tests fill a
// LivePageFields, pass it to one function and compare the result, JSON as dumped text. The table
// tests come in pairs: Qt Test calls the function once for each row its _data() partner adds.
// fromAnswer() goes the other way, from a model's reply to a form, and gives nothing when the
// reply has no tag.
#define QCOMPARE_JSON(a, b) QCOMPARE(dumpJson(a), dumpJson(b))

using LivePageFixtures::statusPanel;

class TestLivePageForm : public QObject {
    Q_OBJECT
private slots:
    void exportObject() {
        // The definition parses and is exported as a nested object; the sample does not parse and
        // stays a string instead of being lost. The unset icon and note become empty strings, not
        // null.
        QCOMPARE(dumpJson(LivePageForm::exportObject(statusPanel())),
                 QStringLiteral(R"({"name":"Status","slug":"status-panel","icon":"","showIcon":true,"htmlCode":"<p>x</p>",)"
                                R"("dataDefine":{"type":"object"},"dataDemo":"not json","note":""})"));
        LivePageFields f = statusPanel();
        f.name = QStringLiteral("  Status  ");
        // Only blanks count as no definition, which is exported as null.
        f.dataDefine = QStringLiteral("   ");
        // Any valid JSON is taken over as a value, an array too, where previewData() accepts only
        // an object.
        f.dataDemo = QStringLiteral(" [1, 2] ");
        f.showIcon = false;
        f.note = QStringLiteral(" n ");
        const Json o = LivePageForm::exportObject(f);
        QCOMPARE_JSON(o["name"], Json("Status"));
        QVERIFY(o["dataDefine"].is_null());
        QCOMPARE_JSON(o["dataDemo"], Json::parse("[1,2]"));
        QCOMPARE_JSON(o["showIcon"], Json(false));
        QCOMPARE_JSON(o["note"], Json("n"));
        QCOMPARE(LivePageForm::exportFileName(QStringLiteral("status-panel")),
                 QStringLiteral("kovra_livepage_status-panel.json"));
    }

    void exportCheck_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("check");
        using C = LivePageForm::ExportCheck;
        // One slug with a letter, a digit, an underscore and a hyphen shows that all four kinds
        // are allowed.
        QTest::newRow("complete") << "N"
                                  << "a1_-"
                                  << "<p>" << int(C::Ok);
        // A blank name counts as missing, and so does HTML that is only a line break in the next
        // row.
        QTest::newRow("no name") << " "
                                 << "s"
                                 << "<p>" << int(C::MissingFields);
        QTest::newRow("no html") << "N"
                                 << "s"
                                 << "\n"
                                 << int(C::MissingFields);
        QTest::newRow("capital") << "N"
                                 << "Abc"
                                 << "<p>" << int(C::BadSlug);
        // Trimming cannot help here, as the blank is inside the slug.
        QTest::newRow("blank inside") << "N"
                                      << "a b"
                                      << "<p>" << int(C::BadSlug);
    }
    void exportCheck() {
        QFETCH(QString, name);
        QFETCH(QString, slug);
        QFETCH(QString, html);
        QFETCH(int, check);
        LivePageFields f;
        f.name = name;
        f.slug = slug;
        f.htmlCode = html;
        // The enum crosses the table as an int, so both sides are cast.
        QCOMPARE(int(LivePageForm::exportCheck(f)), check);
    }

    void saveProblem_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("problem");
        // Each failing row breaks exactly one field, so the message shows which check fired.
        QTest::newRow("blank name") << "  "
                                    << "s"
                                    << "<p>"
                                    << "请输入名称";
        QTest::newRow("no slug") << "N"
                                 << ""
                                 << "<p>"
                                 << "请输入 slug";
        QTest::newRow("slug Abc") << "N"
                                  << "Abc"
                                  << "<p>"
                                  << "Slug 只能包含小写字母、数字、下划线、连字符";
        QTest::newRow("slug with dot") << "N"
                                       << "a.b"
                                       << "<p>"
                                       << "Slug 只能包含小写字母、数字、下划线、连字符";
        QTest::newRow("no html") << "N"
                                 << "s"
                                 << ""
                                 << "请输入 HTML 代码";
        // The slug is checked after trimming: " 0-_ " becomes "0-_", which also shows that it may
        // start with a digit.
        QTest::newRow("valid, slug trimmed") << "N"
                                             << " 0-_ "
                                             << "<p>"
                                             << "";
    }
    void saveProblem() {
        QFETCH(QString, name);
        QFETCH(QString, slug);
        QFETCH(QString, html);
        QFETCH(QString, problem);
        LivePageFields f;
        f.name = name;
        f.slug = slug;
        f.htmlCode = html;
        // No problem comes back as an empty optional, which the table writes as "".
        QCOMPARE(LivePageForm::saveProblem(f).value_or(QString()), problem);
    }

    void currentConfig() {
        LivePageFields f;
        f.name = QStringLiteral("N");
        f.dataDemo = QStringLiteral("not json");
        // Same keys and order as the export, and the same fallback of unparsable text to a string.
        // An empty definition becomes null.
        QCOMPARE(dumpJson(LivePageForm::currentConfig(f)),
                 QStringLiteral(R"({"name":"N","slug":"","icon":"","showIcon":true,"htmlCode":"",)"
                                R"("dataDefine":null,"dataDemo":"not json","note":""})"));
        f.name = QStringLiteral(" N ");
        f.dataDefine = QStringLiteral("{\"a\":1}");
        const Json c = LivePageForm::currentConfig(f);
        // The export trims the name, but this record passes it on as typed.
        QCOMPARE_JSON(c["name"], Json(" N ")); // untrimmed
        QCOMPARE_JSON(c["dataDefine"], Json::parse(R"({"a":1})"));
        // A name is enough to count as filled. The generation request uses the modifier template
        // for such a form.
        QVERIFY(LivePageForm::isFilled(f));
        QVERIFY(!LivePageForm::isFilled(LivePageFields{}));
    }

    void tagText() {
        LivePageFields f;
        f.slug = QStringLiteral(" s ");
        // The slug is trimmed. An empty sample still leaves its own line, hence the two line
        // breaks.
        QCOMPARE(LivePageForm::tagText(f), QStringLiteral("<LivePage slug=\"s\">\n\n</LivePage>"));
        // The blank before and the line break after the sample go, so the tag keeps exactly one
        // break on each side.
        f.dataDemo = QStringLiteral(" {\"a\":1}\n");
        QCOMPARE(LivePageForm::tagText(f), QStringLiteral("<LivePage slug=\"s\">\n{\"a\":1}\n</LivePage>"));
    }

    void previewData_data() {
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("warned");
        // Shown whenever the sample gives no object.
        const QString fallback = QStringLiteral(R"({"preview":true,"message":"This is a preview"})");
        // Nothing was entered, so the fallback appears without a warning. The next two rows have
        // content that cannot be used and do warn; "[1]" is valid JSON but no object.
        QTest::newRow("empty") << "  " << fallback << false;
        QTest::newRow("array") << "[1]" << fallback << true;
        QTest::newRow("not json") << "{x" << fallback << true;
        QTest::newRow("object") << R"( {"hp":3} )"
                                << R"({"hp":3})" << false;
    }
    void previewData() {
        QFETCH(QString, sample);
        QFETCH(QString, data);
        QFETCH(bool, warned);
        const LivePageForm::PreviewData got = LivePageForm::previewData(sample);
        QCOMPARE(dumpJson(got.data), data);
        QCOMPARE(got.warned, warned);
    }

    void fromAnswer_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("showIcon");
        QTest::addColumn<QString>("note");
        // The line breaks just inside the tags are not part of the value. Fields without a tag
        // keep their defaults: empty texts and the icon switch on.
        QTest::newRow("only html") << "<KovraLivePageHtmlCode>\n<p>h</p>\n</KovraLivePageHtmlCode>"
                                   << ""
                                   << "<p>h</p>" << true << "";
        // The text before the answer and the outer fence are ignored, but the fence inside the
        // HTML belongs to the value and must survive, its closing marks included.
        QTest::newRow("fenced, explained")
            << "Here it is:\n```xml\n<KovraLivePageName>A</KovraLivePageName>\n<KovraLivePageHtmlCode>```js\nx\n```"
               "</KovraLivePageHtmlCode>\n<KovraLivePageNote>n</KovraLivePageNote>\n```"
            << "A"
            << "```js\nx\n```" << true << "n";
        // Tag names are case-sensitive, so this name is never closed and is dropped. Reading goes
        // on after it, and the note is still found.
        QTest::newRow("closing tag of another case") << "<KovraLivePageName>a</KovraLivePagename>"
                                                        "<KovraLivePageNote>n</KovraLivePageNote>"
                                                     << ""
                                                     << "" << true << "n";
        // With a repeated tag the last one wins.
        QTest::newRow("two names") << "<KovraLivePageName>a</KovraLivePageName><KovraLivePageName>b</KovraLivePageName>"
                                   << "b"
                                   << "" << true << "";
        QTest::newRow("TRUE") << "<KovraLivePageShowIcon>TRUE</KovraLivePageShowIcon>"
                              << ""
                              << "" << true << "";
        // An unknown word leaves the switch on. Only "false" turns it off, in any case and with
        // blanks around it, as the next row shows.
        QTest::newRow("no") << "<KovraLivePageShowIcon>no</KovraLivePageShowIcon>"
                            << ""
                            << "" << true << "";
        QTest::newRow("False") << "<KovraLivePageShowIcon> False </KovraLivePageShowIcon>"
                               << ""
                               << "" << false << "";
        // A reply cut off inside the HTML gives no HTML at all rather than half a page, while the
        // finished name is kept.
        QTest::newRow("cut in html") << "<KovraLivePageName>A</KovraLivePageName><KovraLivePageHtmlCode><div>"
                                     << "A"
                                     << "" << true << "";
    }
    void fromAnswer() {
        QFETCH(QString, answer);
        QFETCH(QString, name);
        QFETCH(QString, html);
        QFETCH(bool, showIcon);
        QFETCH(QString, note);
        const std::optional<LivePageFields> f = LivePageForm::fromAnswer(answer);
        // Must come before the fields are read: QVERIFY leaves the test when there is no form.
        QVERIFY(f);
        QCOMPARE(f->name, name);
        QCOMPARE(f->htmlCode, html);
        QCOMPARE(f->showIcon, showIcon);
        QCOMPARE(f->note, note);
        // No row has a slug tag, so the slug stays empty throughout.
        QCOMPARE(f->slug, QString());
    }
    void answerWithoutTag() {
        // Without any known tag there is no form, rather than an empty one that could overwrite
        // the user's input.
        QVERIFY(!LivePageForm::fromAnswer(QStringLiteral("Sorry, I cannot.")));
        QVERIFY(!LivePageForm::fromAnswer(QString()));
    }
    void allEightTags() {
        QString answer;
        const char *names[] = {"Name", "Slug", "Icon", "ShowIcon", "HtmlCode", "DataDefine", "DataDemo", "Note"};
        const char *values[] = {"N", "s", "📊", "false", "<p>", "{}", "{\"a\":1}", "note"};
        // The two arrays are read in step, so entry i of one belongs to entry i of the other, and
        // the bound must follow their length. The first round gives
        // <KovraLivePageName>N</KovraLivePageName>. Both arguments go into one arg() call, so a
        // value is not searched for place markers.
        for (int i = 0; i < 8; ++i)
            answer += QStringLiteral("<KovraLivePage%1>%2</KovraLivePage%1>\n")
                          .arg(QLatin1String(names[i]), QString::fromUtf8(values[i]));
        const std::optional<LivePageFields> f = LivePageForm::fromAnswer(answer);
        QVERIFY(f);
        // Filled by position, so the values depend on the order in which LivePageFields declares
        // its members. The text "false" has become a bool by then.
        LivePageFields want{
            QStringLiteral("N"),   QStringLiteral("s"),  QStringLiteral("📊"),         false,
            QStringLiteral("<p>"), QStringLiteral("{}"), QStringLiteral("{\"a\":1}"), QStringLiteral("note")};
        QVERIFY(*f == want);
    }
};

KOVRA_TEST_MAIN(TestLivePageForm)
#include "tst_livepage_form.moc"
