// The fixed-pitch face: the platform's fixed font when it is fixed-pitch, else a named family,
// else a request for fixed pitch. Uses the faces of fonts-dejavu-core and fonts-noto-cjk, which
// the setup installs.

#include "TestKit.h"
#include "widgets/theme/MonospaceFont.h"

#include <QFontDatabase>
#include <QFontInfo>

namespace {
const QString kMono = QStringLiteral("DejaVu Sans Mono");
const QString kSans = QStringLiteral("DejaVu Sans");
// What fontconfig answers for "monospace" under a Chinese locale: its Latin letters are proportional.
const QString kCjkMono = QStringLiteral("Noto Sans Mono CJK SC");
const QString kMissing = QStringLiteral("Kovra No Such Mono");
} // namespace

class TestMonospaceFont : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        for (const QString &family : {kMono, kSans, kCjkMono})
            QVERIFY2(QFontDatabase::hasFamily(family), qPrintable(family + " is missing (scripts/install-deps.sh)"));
        QVERIFY(QFontInfo(QFont(kMono)).fixedPitch());
        QVERIFY(!QFontInfo(QFont(kSans)).fixedPitch());
        QVERIFY(!QFontInfo(QFont(kCjkMono)).fixedPitch());
    }

    void pickFallsBack_data() {
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QString>("family");     // the face Qt resolves; empty: any
        QTest::addColumn<bool>("askedForFixed"); // the last resort: the request asks the matcher
        QTest::newRow("platform font is fixed-pitch")
            << kMono << QStringList{QStringLiteral("Liberation Mono")} << kMono << false;
        QTest::newRow("platform font is the CJK monospace")
            << kCjkMono << MonospaceFont::namedFamilies() << kMono << false;
        QTest::newRow("named family not installed") << kSans << QStringList{kMissing, kMono} << kMono << false;
        QTest::newRow("named family proportional") << kSans << QStringList{kCjkMono, kSans, kMono} << kMono << false;
        QTest::newRow("no candidate fits") << kSans << QStringList{kMissing, kCjkMono} << QString() << true;
    }
    void pickFallsBack() {
        QFETCH(QString, preferred);
        QFETCH(QStringList, candidates);
        QFETCH(QString, family);
        QFETCH(bool, askedForFixed);
        QFont base(preferred);
        base.setPointSize(11);
        const QFont font = MonospaceFont::pick(base, candidates);
        if (!family.isEmpty()) {
            QCOMPARE(QFontInfo(font).family(), family);
            QVERIFY(QFontInfo(font).fixedPitch());
        }
        QCOMPARE(font.fixedPitch(), askedForFixed);
        if (askedForFixed) QCOMPARE(font.styleHint(), QFont::Monospace);
        QCOMPARE(font.pointSize(), 11); // the caller's size and other properties stay
    }

    // What the screens get on this machine: a face that is fixed-pitch, at the asked size.
    void fontIsFixedPitch() {
        const QFont font = MonospaceFont::font(12);
        QVERIFY2(QFontInfo(font).fixedPitch(), qPrintable(QFontInfo(font).family()));
        QCOMPARE(font.pointSize(), 12);
        QCOMPARE(MonospaceFont::family(), QFontInfo(font).family());
        QVERIFY(QFontInfo(QFont(MonospaceFont::family())).fixedPitch());
    }
};

KOVRA_TEST_MAIN(TestMonospaceFont)
#include "tst_monospace_font.moc"
