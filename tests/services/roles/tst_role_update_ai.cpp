// The AI role update's logic without a window: decoding the model's answer and the
// comparison of both sides, small ones at once and large ones on a worker thread.
#include "TaskWait.h"
#include "TestKit.h"
#include "core/Json.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/roles/RolePictures.h"
#include "services/roles/RoleUpdateAI.h"

#include <QTest>

// Checks two independent steps of the role update. The parsing rows pair a reply with the object
// expected from it, and the comparison rows choose sizes on either side of the background
// threshold, so that both ways of running are held to the same result.
class TestRoleUpdateAI : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }

    void parseReply_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("object"); // compact JSON, or empty for a format error
        // The key "b" stays before "a": the order of the reply must survive parsing.
        QTest::newRow("plain") << "{\"b\":1,\"a\":[true]}"
                               << "{\"b\":1,\"a\":[true]}";
        QTest::newRow("fenced json") << "```json\n{\"name\":\"Mia\"}\n```"
                                     << "{\"name\":\"Mia\"}";
        QTest::newRow("reasoning first") << "<think>plan</think>\n{\"name\":\"Mia\"}"
                                         << "{\"name\":\"Mia\"}";
        // Leading reasoning in think tags is dropped, but other text before the object is a format
        // error.
        QTest::newRow("text before") << "Sure: {\"name\":\"Mia\"}"
                                     << "";
        // This is valid JSON, yet only an object is accepted at the top level.
        QTest::newRow("array") << "[{\"name\":\"Mia\"}]"
                               << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void parseReply() {
        QFETCH(QString, reply);
        QFETCH(QString, object);
        try {
            const Json got = RoleUpdateAI::parseReply(reply);
            // Reaching this line with an empty expectation means that a bad reply was accepted;
            // the message shows what was made of it.
            QVERIFY2(!object.isEmpty(), qPrintable(dumpJson(got)));
            QCOMPARE(dumpJson(got), object);
        } catch (const RoleError &e) {
            // The reverse case: an error is right only for rows that expect no object.
            QVERIFY2(object.isEmpty(), e.what());
            QVERIFY(RoleUpdateAI::errorText(e).startsWith(QStringLiteral("Exception: AI return data format incorrect: ")));
        }
    }

    void compare_data() {
        QTest::addColumn<int>("fieldSize");
        QTest::newRow("small, at once") << 100;
        QTest::newRow("large, on a worker thread") << 20000;
    }
    void compare() {
        QFETCH(int, fieldSize);
        Json base = Json::object();
        Json modified = Json::object();
        for (int i = 0; i < 4; ++i) {
            const std::string text(size_t(fieldSize), char('a' + i));
            base["f" + std::to_string(i)] = text + " 猫 🌸";
            // Only f2 differs between the sides, and "added" exists on the modified side alone, so
            // the result holds both equal and changed parts.
            modified["f" + std::to_string(i)] = (i == 2 ? "changed " : "") + text + " 猫 🌸";
        }
        modified["added"] = "新的";
        const QString baseText = RoleUpdateAI::comparisonText(base);
        // Makes sure that each row takes the intended path. Both texts count together: four fields
        // of 100 characters on two sides give roughly 800, those of 20000 roughly 160000.
        QCOMPARE(baseText.size() + RoleUpdateAI::comparisonText(modified).size() >= TextDiff::kBackgroundThreshold,
                 fieldSize > 1000);
        const std::vector<DiffSegment> segments = TestKit::wait(RoleUpdateAI::compare(base, modified));
        // Joining the segments of one side must give back its exact text, so nothing is lost or
        // invented, whichever thread did the work.
        QCOMPARE(TextDiff::baseText(segments), baseText);
        QCOMPARE(TextDiff::modifiedText(segments), RoleUpdateAI::comparisonText(modified));
        QVERIFY(segments.size() >= 3);
    }
};

KOVRA_TEST_MAIN(TestRoleUpdateAI)
#include "tst_role_update_ai.moc"
