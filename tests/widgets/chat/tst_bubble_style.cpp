// Colour rules of bubbles, the synced test of messages, and the status bar's items.

#include "TestKit.h"
#include "widgets/chat/BubbleStyle.h"
#include "widgets/chat/ChatStatusBar.h"
#include "widgets/theme/AppTheme.h"

// Feeds hand-built JSON records through BubbleAppearance::fromRecord into the colour functions of
// BubbleRules and compares the results as #aarrggbb text, so one string checks colour and alpha
// together. Each table-driven test is a pair: the _data function fills the rows and the slot of
// the same name fetches them. Json is registered as a metatype because the rows carry it in typed
// columns. The synced test and the status bar items use the same pattern, with describe()
// flattening an item list into one string, and a last test drives a ChatStatusBar widget directly.
Q_DECLARE_METATYPE(Json)

namespace {
// Labelled items come out as [label]text and any other kind as its bare text. The separator
// between two fields is an item too, so HP 10 and MP 5 read "HP: 10,·,MP: 5".
QString describe(const std::vector<StatusBarItem> &items) {
    QStringList out;
    for (const StatusBarItem &i : items) {
        if (i.kind == StatusBarItem::Kind::Labelled) out << QStringLiteral("[%1]%2").arg(i.label, i.text);
        else out << i.text;
    }
    return out.join(QLatin1Char(','));
}
// HexArgb puts the alpha first. The default name() format leaves the alpha out, and the opacity
// rules could not be told apart.
QString rgba(const QColor &c) { return c.name(QColor::HexArgb); }
} // namespace

class TestBubbleStyle : public QObject {
    Q_OBJECT

private slots:
    void backgrounds_data() {
        QTest::addColumn<Json>("record");
        QTest::addColumn<bool>("user");
        QTest::addColumn<QString>("expected");
        // Colours are stored as 0xAARRGGBB. The expected alpha is the opacity times 255: 0.6 gives
        // 153, which is 0x99, and the 0.2 of the next row gives 51, which is 0x33.
        QTest::newRow("opaque custom user colour at the default 0.6")
            << Json{{"use_custom_user_bubble_color", true}, {"user_bubble_color", 0xFF112233}} << true << "#99112233";
        QTest::newRow("opaque custom user colour at its opacity") << Json{{"use_custom_user_bubble_color", true},
                                                                          {"user_bubble_color", 0xFF112233},
                                                                          {"user_bubble_opacity", 0.2}}
                                                                  << true << "#33112233";
        // The opacity is applied only to an opaque colour. Here the stored alpha 0x40 stays and
        // the 0.9 has no effect.
        QTest::newRow("translucent custom keeps its alpha") << Json{{"use_custom_user_bubble_color", true},
                                                                    {"user_bubble_color", 0x40112233},
                                                                    {"user_bubble_opacity", 0.9}}
                                                            << true << "#40112233";
        QTest::newRow("user switch off: black at 0.6") << Json{{"user_bubble_color", 0xFF112233}} << true << "#99000000";
        // Switch and colour are both needed. With either one missing the result is the same black
        // at 0.6.
        QTest::newRow("user switch on without colour: switch-off colour")
            << Json{{"use_custom_user_bubble_color", true}} << true << "#99000000";
        // The switch has to be a JSON boolean; the text "true" does not turn it on, so the colour
        // beside it is ignored.
        QTest::newRow("switch as text counts as off")
            << Json{{"use_custom_user_bubble_color", "true"}, {"user_bubble_color", 0xFF112233}} << true << "#99000000";
        // With user false the role_ keys are read, and their default opacity is 0.8: 204 of 255,
        // or 0xcc.
        QTest::newRow("role custom at 0.8")
            << Json{{"use_custom_role_bubble_color", true}, {"role_bubble_color", 0xFF445566}} << false << "#cc445566";
    }
    void backgrounds() {
        QFETCH(Json, record);
        QFETCH(bool, user);
        QFETCH(QString, expected);
        QCOMPARE(rgba(BubbleRules::bubbleBackground(BubbleAppearance::fromRecord(record), user)), expected);
    }

    // These fallbacks come from the theme, so the expected colours are built from AppTheme instead
    // of being written out. The alpha 204 is the role's default 0.8 of 255, while simpleBackground
    // is expected fully opaque.
    void roleSwitchOffIsPrimaryContainer() {
        QColor expected = AppTheme::colors().primaryContainer;
        expected.setAlpha(204);
        QCOMPARE(rgba(BubbleRules::bubbleBackground(BubbleAppearance::fromRecord(Json::object()), false)),
                 rgba(expected));
        QColor system = AppTheme::colors().onSurfaceVariant;
        system.setAlpha(255);
        QCOMPARE(rgba(BubbleRules::simpleBackground(BubbleAppearance::fromRecord(Json::object()), true)), rgba(system));
    }

    void textColours_data() {
        QTest::addColumn<Json>("record");
        QTest::addColumn<bool>("user");
        QTest::addColumn<QString>("expected");
        QTest::newRow("switch on without colour: white")
            << Json{{"use_custom_user_text_color", true}} << true << "#ffffffff";
        QTest::newRow("colour without switch: white") << Json{{"user_text_color", 0xFF00FF00}} << true << "#ffffffff";
        // 0.5 × 255 is 127.5, which rounds up to 128, or 0x80.
        QTest::newRow("colour at its opacity")
            << Json{{"use_custom_role_text_color", true}, {"role_text_color", 0xFF00FF00}, {"role_text_opacity", 0.5}}
            << false << "#8000ff00";
        // The opacity replaces the alpha of a text colour: 0x10 becomes 0xff at the default 1. A
        // translucent background behaves the other way and keeps its own alpha.
        QTest::newRow("default opacity 1")
            << Json{{"use_custom_role_text_color", true}, {"role_text_color", 0x1000FF00}} << false << "#ff00ff00";
    }
    void textColours() {
        QFETCH(Json, record);
        QFETCH(bool, user);
        QFETCH(QString, expected);
        QCOMPARE(rgba(BubbleRules::textColor(BubbleAppearance::fromRecord(record), user)), expected);
    }

    void optionalColoursAndLabel() {
        const auto a = BubbleAppearance::fromRecord(Json{{"role_italic_text_color", 0xFF010203},
                                                         {"use_custom_user_bold_text_color", true},
                                                         {"user_bold_text_color", 0xFF040506},
                                                         {"use_custom_user_nickname_background_color", true},
                                                         {"user_nickname_background_color", 0xFF070809}});
        // The record has an italic colour but no switch for it, so the optional is empty. The bold
        // colour has both and can be dereferenced below.
        QVERIFY(!BubbleRules::italicTextColor(a, false));
        QCOMPARE(rgba(*BubbleRules::boldTextColor(a, true)), QStringLiteral("#ff040506"));
        // The name label has a default opacity of 0.8, hence the cc in front, with or without a
        // custom colour.
        QCOMPARE(rgba(BubbleRules::nameLabelBackground(a, true)), QStringLiteral("#cc070809"));
        QCOMPARE(rgba(BubbleRules::nameLabelBackground(BubbleAppearance::fromRecord(Json::object()), true)),
                 QStringLiteral("#cc000000"));
    }

    void synced_data() {
        QTest::addColumn<Json>("message");
        QTest::addColumn<bool>("synced");
        QTest::newRow("1") << Json{{"is_synced", 1}} << true;
        QTest::newRow("x") << Json{{"is_synced", "x"}} << true;
        QTest::newRow("true") << Json{{"is_synced", true}} << true;
        // The key is also accepted with a capital I.
        QTest::newRow("Is_synced") << Json{{"Is_synced", 1}} << true;
        QTest::newRow("0") << Json{{"is_synced", 0}} << false;
        QTest::newRow("\"0\"") << Json{{"is_synced", "0"}} << false;
        QTest::newRow("empty") << Json{{"is_synced", ""}} << false;
        QTest::newRow("absent") << Json::object() << false;
        // The number type matters: the integer 1 counts as synced, the floating-point 1.0 does
        // not.
        QTest::newRow("real") << Json{{"is_synced", 1.0}} << false;
    }
    void synced() {
        QFETCH(Json, message);
        QFETCH(bool, synced);
        QCOMPARE(BubbleRules::isMessageSynced(message), synced);
    }

    void statusItems_data() {
        QTest::addColumn<Json>("fields");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << Json::object() << "";
        QTest::newRow("two plain") << Json{{"HP", "10"}, {"MP", "5"}} << "HP: 10,·,MP: 5";
        // A bar in the value splits it into label and text, and the field's own name, Mood, is not
        // shown.
        QTest::newRow("label and value") << Json{{"Mood", "Calm|7"}} << "[Calm]7";
        // With nothing before the bar the field's name takes the label's place, and the item is a
        // plain one.
        QTest::newRow("empty label") << Json{{"F", "|x"}} << "F: x";
        // Only the first two parts are used; the c is dropped.
        QTest::newRow("two bars") << Json{{"F", "a|b|c"}} << "[a]b";
        QTest::newRow("trimmed") << Json{{"F", " a | b "}} << "[a]b";
    }
    void statusItems() {
        QFETCH(Json, fields);
        QFETCH(QString, expected);
        QCOMPARE(describe(ChatStatusBar::items(fields)), expected);
    }

    // A widget without a parent starts hidden, so the last check proves that setFields() itself
    // shows the bar once there is a field.
    void emptyBarDrawsNothing() {
        ChatStatusBar bar;
        bar.setFields(Json::object());
        QVERIFY(bar.isHidden());
        QCOMPARE(bar.sizeHint(), QSize(0, 0));
        bar.setFields(Json{{"HP", "1"}});
        QVERIFY(!bar.isHidden());
    }
};

KOVRA_TEST_MAIN(TestBubbleStyle)
#include "tst_bubble_style.moc"
