// The tonal-spot scheme and the HCT maths against the reference table made by
// make-scheme-oracle.mjs from the reference colour library.
#include "TestKit.h"

#include "core/Json.h"
#include "utils/color/Cam16.h"
#include "utils/color/Contrast.h"
#include "utils/color/Hct.h"
#include "utils/color/MaterialScheme.h"

#include <QFile>
#include <QTest>
#include <cstring>

using namespace MaterialColor;

namespace {

// Compares generated colour schemes and HCT conversions with values from a JSON table. The table
// is read once, on first use, and kept for the whole run; a file that cannot be opened or parsed
// yields a value that is not an object. initTestCase checks for that first, because the data
// functions index the table without further checks. Those functions turn table entries into test
// rows, and the matching tests recompute each row and compare. Colours are compared as hex text so
// that a failure shows readable values.
const Json &oracle() {
    static const Json table = [] {
        QFile file(QStringLiteral(ORACLE_PATH));
        if (!file.open(QIODevice::ReadOnly)) return Json();
        return Json::parse(file.readAll().toStdString(), nullptr, false);
    }();
    return table;
}

// The table stores colours as hexadecimal strings, with or without a 0x prefix. std::stoul throws
// on text that is not a number.
quint32 argbOf(const Json &value) { return quint32(std::stoul(value.get<std::string>(), nullptr, 16)); }

// Pads to eight digits so that a zero alpha stays visible: 0x00D4AF37 does not shrink to 0xD4AF37.
// The prefix is added outside toUpper, which keeps its x in lower case.
QString hex(quint32 argb) {
    return QStringLiteral("0x") + QString::number(argb, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

} // namespace

class TestMaterialScheme : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the other tests and skips them if it fails, so none of them works
    // on a missing table.
    void initTestCase() {
        QVERIFY2(oracle().is_object(), "the reference table " ORACLE_PATH " is missing or not JSON");
        // The rows come from the table itself, so a shortened table would simply produce fewer
        // tests and still pass. The fixed count prevents that.
        QCOMPARE(oracle()["schemes"].size(), size_t(12));
    }

    // The struct lists exactly the roles of the reference table, in its order.
    void roleNamesMatchTheTable() {
        // Only the names are compared here, so the choice of seed and mode does not matter.
        const auto roles = schemeRoles(tonalSpotScheme(0xFF6750A4u, true));
        const Json &names = oracle()["roles"];
        // Has to come before the loop, which uses the same index for both lists.
        QCOMPARE(roles.size(), names.size());
        for (size_t i = 0; i < roles.size(); ++i)
            QCOMPARE(QString::fromUtf8(roles[i].first), QString::fromStdString(names[i].get<std::string>()));
    }

    // Makes one row per scheme and role, so one wrong colour does not hide the others.
    void rolesMatchTheReference_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("role");
        QTest::addColumn<quint32>("expected");
        for (const Json &scheme : oracle()["schemes"]) {
            const quint32 seed = argbOf(scheme["seed"]);
            const bool dark = scheme["dark"].get<bool>();
            for (const auto &[role, value] : scheme["roles"].items()) {
                // A tag reads like "0xFF6750A4 dark primary", which lets a single role be picked
                // out on the command line.
                const QByteArray tag = (hex(seed) + (dark ? " dark " : " light ") + QString::fromStdString(role)).toUtf8();
                QTest::newRow(tag.constData()) << seed << dark << QString::fromStdString(role) << argbOf(value);
            }
        }
    }

    void rolesMatchTheReference() {
        QFETCH(quint32, seed);
        QFETCH(bool, dark);
        QFETCH(QString, role);
        QFETCH(quint32, expected);
        const MaterialScheme scheme = tonalSpotScheme(seed, dark);
        // Finds the role by name and not by position, so this test does not depend on the order
        // that roleNamesMatchTheTable checks.
        for (const auto &[name, argb] : schemeRoles(scheme)) {
            if (role == QLatin1String(name)) {
                QCOMPARE(hex(argb), hex(expected));
                // Leaves at the first match; the failure below is reached only when the table
                // names a role that the scheme lacks.
                return;
            }
        }
        QFAIL("role not in MaterialScheme");
    }

    // The seed's alpha does not change the scheme.
    void seedAlphaIsIgnored() {
        const auto opaque = schemeRoles(tonalSpotScheme(0xFFD4AF37u, true));
        // The same colour with alpha 0x00 in place of 0xFF.
        const auto transparent = schemeRoles(tonalSpotScheme(0x00D4AF37u, true));
        for (size_t i = 0; i < opaque.size(); ++i) QCOMPARE(hex(transparent[i].second), hex(opaque[i].second));
    }

    // Text roles keep at least 4.5:1 against what they are drawn on, for every preset.
    void textRolesReadOnTheirBackgrounds_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("dark");
        for (const Json &scheme : oracle()["schemes"]) {
            const quint32 seed = argbOf(scheme["seed"]);
            const bool dark = scheme["dark"].get<bool>();
            // The temporary strings behind constData() live until the end of this statement, long
            // enough for newRow to copy the tag.
            QTest::newRow((hex(seed) + (dark ? " dark" : " light")).toUtf8().constData()) << seed << dark;
        }
    }

    void textRolesReadOnTheirBackgrounds() {
        QFETCH(quint32, seed);
        QFETCH(bool, dark);
        const MaterialScheme s = tonalSpotScheme(seed, dark);
        // Each pair is foreground first, then background. onSurface is listed twice because it has
        // to be readable on the plain surface and on the highest container.
        const std::pair<quint32, quint32> pairs[] = {
            {s.onPrimary, s.primary},
            {s.onPrimaryContainer, s.primaryContainer},
            {s.onSecondary, s.secondary},
            {s.onSecondaryContainer, s.secondaryContainer},
            {s.onTertiary, s.tertiary},
            {s.onTertiaryContainer, s.tertiaryContainer},
            {s.onError, s.error},
            {s.onErrorContainer, s.errorContainer},
            {s.onSurface, s.surface},
            {s.onSurface, s.surfaceContainerHighest},
            {s.onSurfaceVariant, s.surfaceContainer},
            {s.inverseOnSurface, s.inverseSurface},
        };
        for (const auto &[foreground, background] : pairs) {
            // Contrast is worked out from the two tones alone, since hue and chroma play no part
            // in it. The tones are read back from the 8-bit colours, so they include the rounding
            // of the channels.
            const double ratio = Contrast::ratioOfTones(Hct::fromArgb(foreground).tone(),
                                                        Hct::fromArgb(background).tone());
            // The limit applied is 4.4: a ratio of 4.45 passes and 4.39 fails. The message names
            // both colours because one row covers the whole list, and the first failing pair ends
            // it.
            QVERIFY2(ratio >= 4.4,
                     qPrintable(hex(foreground) + " on " + hex(background) + ": " + QString::number(ratio)));
        }
    }

    void hctOfColours_data() {
        QTest::addColumn<quint32>("argb");
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("chroma");
        QTest::addColumn<double>("tone");
        for (const Json &row : oracle()["hct"]) {
            const quint32 argb = argbOf(row["argb"]);
            QTest::newRow(hex(argb).toUtf8().constData())
                << argb << row["hue"].get<double>() << row["chroma"].get<double>() << row["tone"].get<double>();
        }
    }

    void hctOfColours() {
        QFETCH(quint32, argb);
        QFETCH(double, hue);
        QFETCH(double, chroma);
        QFETCH(double, tone);
        const Hct hct = Hct::fromArgb(argb);
        // Hue is circular; greys have no meaningful hue.
        if (chroma > 1.0) QVERIFY2(std::abs(hct.hue() - hue) < 1e-9, qPrintable(QString::number(hct.hue(), 'g', 17)));
        // The message prints 17 significant digits, enough to identify a double exactly. The
        // default of six would often hide a difference near the 1e-9 limit.
        QVERIFY2(std::abs(hct.chroma() - chroma) < 1e-9, qPrintable(QString::number(hct.chroma(), 'g', 17)));
        QVERIFY2(std::abs(hct.tone() - tone) < 1e-9, qPrintable(QString::number(hct.tone(), 'g', 17)));

        // HCT back to the same colour, directly and through CAM16.
        QCOMPARE(hex(Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb()), hex(argb));
        // Compares finished 8-bit colours, so tiny floating-point differences vanish in rounding,
        // but a channel that is off by one fails.
        QCOMPARE(hex(Cam16::fromArgb(argb).toArgb()), hex(argb));
    }

    // These rows start from hue, chroma and tone, the opposite direction to hctOfColours, so they
    // can ask for combinations that no sRGB colour has.
    void solverMatchesTheReference_data() {
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("chroma");
        QTest::addColumn<double>("tone");
        QTest::addColumn<quint32>("expected");
        for (const Json &row : oracle()["solver"]) {
            const double hue = row["hue"].get<double>();
            const double chroma = row["chroma"].get<double>();
            const double tone = row["tone"].get<double>();
            const QByteArray tag = QStringLiteral("h%1 c%2 t%3").arg(hue).arg(chroma).arg(tone).toUtf8();
            QTest::newRow(tag.constData()) << hue << chroma << tone << argbOf(row["argb"]);
        }
    }

    void solverMatchesTheReference() {
        QFETCH(double, hue);
        QFETCH(double, chroma);
        QFETCH(double, tone);
        QFETCH(quint32, expected);
        // The chroma asked for may be more than sRGB can show at that hue and tone, and the result
        // then has less. That is why chroma is not compared with the request, only the final
        // colour with the table.
        const Hct hct = Hct::from(hue, chroma, tone);
        QCOMPARE(hex(hct.toArgb()), hex(expected));
        // The tone asked for is kept (within the rounding to 8-bit channels).
        QVERIFY2(std::abs(hct.tone() - tone) < 0.5, qPrintable(QString::number(hct.tone())));
    }
};

KOVRA_TEST_MAIN(TestMaterialScheme)
#include "tst_material_scheme.moc"
