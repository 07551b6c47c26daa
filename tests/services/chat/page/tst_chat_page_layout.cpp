// What the chat screen derives from the record: split, background layers and the input
// box's switches.

#include "TestKit.h"
#include "services/chat/page/ChatPageLayout.h"

using Kind = ChatPageLayout::BackgroundLayer::Kind;

// Each test passes literal records or values to ChatPageLayout and checks the plain result. There
// is no setup and no shared state, so the tests do not depend on their order.
class TestChatPageLayout : public QObject {
    Q_OBJECT

private slots:
    void split_data() {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("blank");
        QTest::addColumn<int>("messages");
        QTest::newRow("100") << 100.0 << 0 << 100;
        // Above 100 the blank part stops at 0, while the message part keeps the full 120.
        QTest::newRow("more than 100") << 120.0 << 0 << 120;
        QTest::newRow("50") << 50.0 << 50 << 50;
        // Both parts lose their fraction: 33.3 becomes 33 and the remaining 66.7 becomes 66. They
        // may therefore add up to 99 instead of 100.
        QTest::newRow("33.3") << 33.3 << 66 << 33;
    }
    void split() {
        QFETCH(double, ratio);
        QFETCH(int, blank);
        QFETCH(int, messages);
        const auto s = ChatPageLayout::split(ratio);
        QCOMPARE(s.blank, blank);
        QCOMPARE(s.messages, messages);
    }
    void ratioDefault() {
        QCOMPARE(ChatPageLayout::displayRatio(Json::object()), 50.0);
        // A whole number in the record is accepted and returned as a double.
        QCOMPARE(ChatPageLayout::displayRatio(Json{{"chat_display_ratio", 70}}), 70.0);
    }

    void videoReplacesPicture() {
        const Json rec = {{"background_opacity", 0.4},
                          {"role", {{"background", "bg.png"}, {"standing_video", "stand.mp4"}}}};
        // The role has both a video and a picture. They form one layer, with the picture kept as
        // its fallback, and the event image follows as a second layer. The record's opacity
        // applies to both.
        const auto layers = ChatPageLayout::backgroundLayers(rec, Json{{"backgroundImage", "event.png"}});
        QCOMPARE(layers.size(), 2);
        QCOMPARE(layers[0].kind, Kind::StandingVideo);
        QCOMPARE(layers[0].source, QStringLiteral("stand.mp4"));
        QCOMPARE(layers[0].fallbackPicture, QStringLiteral("bg.png"));
        QCOMPARE(layers[0].opacity, 0.4);
        QCOMPARE(layers[1].kind, Kind::EventImage);
        QCOMPARE(layers[1].source, QStringLiteral("event.png"));
        QCOMPARE(layers[1].opacity, 0.4);
    }
    void pictureAlone() {
        const auto layers = ChatPageLayout::backgroundLayers(Json{{"role", {{"background", "bg.png"}}}}, std::nullopt);
        QCOMPARE(layers.size(), 1);
        QCOMPARE(layers[0].kind, Kind::Image);
        // Without background_opacity the layer is fully opaque.
        QCOMPARE(layers[0].opacity, 1.0);
    }
    void idleVideoOnlyWithoutStandingKey() {
        QCOMPARE(ChatPageLayout::standingVideo(Json{{"idle_video", "i.mp4"}}), QStringLiteral("i.mp4"));
        // The presence of the standing_video key decides, not its content. An empty value still
        // keeps idle_video from being used.
        QCOMPARE(ChatPageLayout::standingVideo(Json{{"standing_video", ""}, {"idle_video", "i.mp4"}}), QString());
        // With no standing or idle video the talking video takes the layer. The empty event image
        // adds none, so the count stays at one.
        const auto layers = ChatPageLayout::backgroundLayers(
            Json{{"role", {{"talking_video", "t.mp4"}, {"background", "b.png"}}}}, Json{{"backgroundImage", ""}});
        QCOMPARE(layers.size(), 1);
        QCOMPARE(layers[0].kind, Kind::TalkingVideo);
        QVERIFY(ChatPageLayout::backgroundLayers(Json::object(), std::nullopt).isEmpty());
    }

    void inputSwitches() {
        // Role play turns the switch off unless allow_new_topic is true. Without role play, or
        // without the key, it is on.
        QCOMPARE(ChatPageLayout::newTopicSwitch(Json{{"role_play_enabled", true}}), false);
        QCOMPARE(ChatPageLayout::newTopicSwitch(Json{{"role_play_enabled", false}}), true);
        QCOMPARE(ChatPageLayout::newTopicSwitch(Json::object()), true);
        QCOMPARE(ChatPageLayout::newTopicSwitch(Json{{"role_play_enabled", true}, {"allow_new_topic", true}}), true);
        // An empty model name counts as having no vision model.
        QVERIFY(!ChatPageLayout::hasVisionModel(Json{{"api", {{"visionModel", ""}}}}));
        QVERIFY(ChatPageLayout::hasVisionModel(Json{{"api", {{"visionModel", "v"}}}}));
        QVERIFY(!ChatPageLayout::conciseMode(Json::object()));
    }
    void regenerateOnlyAfterAssistant() {
        QVERIFY(!ChatPageLayout::offersRegenerate({}));
        // Only the last message matters: an earlier assistant reply does not help when the user
        // spoke last. An empty list offers nothing.
        QVERIFY(!ChatPageLayout::offersRegenerate({Json{{"role", "assistant"}}, Json{{"role", "user"}}}));
        QVERIFY(ChatPageLayout::offersRegenerate({Json{{"role", "user"}}, Json{{"role", "assistant"}}}));
    }
    void removeImage() {
        const QStringList two = {"a.png", "b.png"};
        // An index past the end or below zero returns the list unchanged, so a late click on an
        // image already gone does no harm.
        QCOMPARE(ChatPageLayout::removeImage(two, 5), two);
        QCOMPARE(ChatPageLayout::removeImage(two, -1), two);
        QCOMPARE(ChatPageLayout::removeImage(two, 0), QStringList{"b.png"});
    }
};

KOVRA_TEST_MAIN(TestChatPageLayout)
#include "tst_chat_page_layout.moc"
