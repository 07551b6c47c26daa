// The colour picker: it starts at the given colour, reports every change, keeps alpha
// only when asked, and reads a typed hexadecimal colour.

#include "TestKit.h"
#include "widgets/input/ColorPicker.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <memory>

class TestColorPicker : public QObject {
    Q_OBJECT
private slots:
    void startsAtTheGivenColour() {
        // The two flags switch on the alpha slider and the hexadecimal field. With both off, the
        // accessors return null, so callers must check them first.
        ColorPicker picker({QColor(0xFF6750A4), false, false});
        QCOMPARE(picker.color().rgba(), 0xFF6750A4u);
        QVERIFY(!picker.alphaSlider());
        QVERIFY(!picker.hexField());
        // The channels are shown in decimal: 0x67 is 103, 0x50 is 80 and 0xA4 is 164.
        QVERIFY(picker.valuesText().startsWith(QStringLiteral("RGB 103, 80, 164")));
        QVERIFY(picker.valuesText().contains(QStringLiteral("HSV")));
        QVERIFY(picker.valuesText().contains(QStringLiteral("HSL")));
    }
    void hueChangesAreReported() {
        ColorPicker picker({QColor(Qt::red), false, false});
        QSignalSpy spy(&picker, &ColorPicker::colorChanged);
        // Red has hue 0, so 120 is a real change. One move must give one signal, even if the
        // picker updates its other controls in response.
        picker.hueSlider()->setValue(120);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(picker.color().hsvHue(), 120);
        QCOMPARE(picker.color().alpha(), 255);
    }
    void alphaAndHex() {
        ColorPicker picker({QColor(Qt::red), true, true});
        QVERIFY(picker.alphaSlider());
        picker.alphaSlider()->setValue(128);
        QCOMPARE(picker.color().alpha(), 128);
        QTest::keyClicks(picker.hexField(), QString()); // focus only
        // Emptied first so that the typed text does not add to the colour already shown.
        picker.hexField()->clear();
        QTest::keyClicks(picker.hexField(), QStringLiteral("#00FF00"));
        // rgb() leaves alpha out of the comparison, which the slider has set to 128 above.
        QCOMPARE(picker.color().rgb(), QColor(Qt::green).rgb());
        // Opaque alpha without the alpha slider.
        ColorPicker opaque({QColor(0x80112233), false, false});
        QCOMPARE(opaque.color().alpha(), 255);
    }
};

KOVRA_TEST_MAIN(TestColorPicker)
#include "tst_color_picker.moc"
