// What a group bubble shows: names, avatars, the loading form, the sender's role and the
// voice tag.

#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/group_chat/GroupBubbleRules.h"

#include <QTest>

class TestGroupBubbleRules : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        // The language is fixed because the table compares shown names such as "ME" with constant
        // text.
        QVERIFY(TestKit::switchLanguage("en"));
    }

    void look_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("avatar"); // "-" for the 1 px spacer
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("voice");
        QTest::addColumn<QString>("filter");
        // A record with a speech model. The voice button needs this and a sender whose role has a
        // voice: Alice gets it with this record, but not with "{}", and Bob, who has no voice,
        // does not.
        const QString voiced = R"({"api":{"speechModel":"tts-1"}})";
        QTest::newRow("user without mask") << R"({"role":"user","content":"hi"})"
                                           << "{}"
                                           << "ME"
                                           << "-" << false << false << "outside_brackets";
        QTest::newRow("user with mask") << R"({"role":"user","content":"hi"})"
                                        << R"({"mask":{"name":"Lin","avatar":"rel://m.png"}})"
                                        << "Lin"
                                        << "rel://m.png" << false << false << "outside_brackets";
        // An assistant message with empty content is one still being written, so it loads. Without
        // a sender_avatar in the message the avatar is an empty text, which is not the same as the
        // user's missing one.
        QTest::newRow("empty reply loads") << R"({"role":"assistant","content":"","sender":"Bob"})" << voiced << "Bob"
                                           << "" << true << false << "outside_brackets";
        // The avatar comes from the message, the voice and the filter from the role of the same
        // name.
        QTest::newRow("voiced role") << R"({"role":"assistant","content":"x","sender":"Alice","sender_avatar":"a.png"})"
                                     << voiced << "Alice"
                                     << "a.png" << false << true << "inside_brackets";
        QTest::newRow("no speech model") << R"({"role":"assistant","content":"x","sender":"Alice"})"
                                         << "{}"
                                         << "Alice"
                                         << "" << false << false << "inside_brackets";
        // Zed is in no role, so neither a voice nor a filter is found and the filter falls back to
        // "outside_brackets".
        QTest::newRow("unknown sender") << R"({"role":"assistant","content":"x","sender":"Zed"})" << voiced << "Zed"
                                        << "" << false << false << "outside_brackets";
        // Without a sender the name falls back to "AI", which matches no role either.
        QTest::newRow("no sender") << R"({"role":"assistant","content":"x"})" << voiced << "AI"
                                   << "" << false << false << "outside_brackets";
    }
    void look() {
        QFETCH(QString, message);
        QFETCH(QString, record);
        QFETCH(QString, name);
        QFETCH(QString, avatar);
        QFETCH(bool, loading);
        QFETCH(bool, voice);
        QFETCH(QString, filter);
        // Alice has a voice and a filter of her own; Bob has just a name, so his rows show the
        // defaults.
        const std::vector<Json> roles{
            Json::parse(R"({"name":"Alice","language_params":{"voice":"v"},"speech_content_filter":"inside_brackets"})"),
            Json::parse(R"({"name":"Bob"})")};
        const GroupBubbleRules::Look look = GroupBubbleRules::look(Json::parse(message.toStdString()),
                                                                   Json::parse(record.toStdString()), roles);
        QCOMPARE(look.senderName, name);
        // "-" stands for an avatar without a value. An empty text in the table must still be a
        // value, so presence is compared first and the content afterwards.
        QCOMPARE(look.avatar.has_value(), avatar != QLatin1String("-"));
        if (look.avatar) QCOMPARE(*look.avatar, avatar);
        QCOMPARE(look.isLoading, loading);
        QCOMPARE(look.showVoiceButton, voice);
        QCOMPARE(look.speechContentFilter, filter);
    }
};

KOVRA_TEST_MAIN(TestGroupBubbleRules)
#include "tst_group_bubble_rules.moc"
