/*
 * Draws icons from three icon sets in a given colour and counts the pixels that come out in it, so
 * a missing glyph or a lost tint fails the test. A name that no icon has must give a null icon.
 */
#include "TestKit.h"
#include "widgets/icons/AppIcons.h"

#include <QImage>

class TestAppIcons : public QObject {
    Q_OBJECT

    // How many pixels carry the colour (the rest is transparent).
    static int colouredPixels(const QIcon &icon, const QColor &colour) {
        // The pixel ratio of 1.0 keeps the count independent of the screen.
        const QImage image = icon.pixmap(QSize(24, 24), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Faint edge pixels are left out by the alpha limit, and each channel may be off
                // by up to 7: for red 0xD4 (212), 205 to 219 passes.
                if (c.alpha() > 200 && qAbs(c.red() - colour.red()) < 8 && qAbs(c.green() - colour.green()) < 8 &&
                    qAbs(c.blue() - colour.blue()) < 8)
                    ++count;
            }
        return count;
    }

private slots:
    void drawnInTheColour_data() {
        QTest::addColumn<int>("set");
        QTest::addColumn<QString>("name");
        QTest::newRow("feather copy") << int(AppIcons::Set::Feather) << "copy";
        QTest::newRow("material home") << int(AppIcons::Set::Material) << "home";
        QTest::newRow("material outlined mail") << int(AppIcons::Set::MaterialOutlined) << "mail";
    }
    void drawnInTheColour() {
        QFETCH(int, set);
        QFETCH(QString, name);
        const QColor colour(0xD4, 0xAF, 0x37);
        const QIcon icon = AppIcons::icon(AppIcons::Set(set), name, colour);
        QVERIFY(!icon.isNull());
        QVERIFY(colouredPixels(icon, colour) > 10);
    }
    void unknownNameGivesNullIcon() { QVERIFY(AppIcons::feather(QStringLiteral("no-such-icon"), Qt::white).isNull()); }
};

KOVRA_TEST_MAIN(TestAppIcons)
#include "tst_app_icons.moc"
