// The privacy policy's headings in both languages, re-read on a language change.

#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/settings/privacy/PrivacyPolicyPage.h"

#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>

namespace {
// Labels come in the order findChildren walks the object tree, parents before their children and
// siblings in child order, and not by place on the screen. The order check and shown.last() in
// headings() rest on that. Hidden labels are listed too.
QStringList texts(QWidget *page) {
    QStringList all;
    for (auto *label : page->findChildren<QLabel *>()) all << label->text();
    return all;
}
} // namespace

// Each case builds its own page on the stack and compares the texts of its labels with fixed
// strings. headings() runs once per row of headings_data() and checks a page built in that
// language; the second case changes the language under a living page.
class TestPrivacyPolicyPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }

    void headings_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("headings");
        QTest::newRow("en") << "en" << QStringList{"Privacy Policy",
                                                   "1. Information Collection and Use",
                                                   "1.1 Local Data Storage",
                                                   "1.2 Data Transmission",
                                                   "2. Third-Party Services",
                                                   "3. Protocol Update",
                                                   "4. Contact Us"};
        QTest::newRow("zh") << "zh"
                            << QStringList{"隐私政策",      "1. 信息收集与使用", "1.1 本地数据存储", "1.2 数据传输",
                                           "2. 第三方服务", "3. 协议更新",       "4. 联系我们"};
    }
    void headings() {
        QFETCH(QString, language);
        QFETCH(QStringList, headings);
        // The switch comes before the page is built, so the texts of construction are checked
        // here, without a LanguageChange event.
        QVERIFY(TestKit::switchLanguage(language));
        PrivacyPolicyPage page;
        const QStringList shown = texts(&page);
        for (const QString &heading : headings) QVERIFY2(shown.contains(heading), qPrintable(heading));
        // In order, the footer last; no company line when the deployment names none.
        int last = -1;
        // Each search starts behind the previous hit: after a hit at 3 the next begins at 4, and a
        // heading found only earlier gives -1, which fails. Starting last at -1 lets the first
        // search begin at 0.
        for (const QString &heading : headings) {
            const int at = shown.indexOf(heading, last + 1);
            QVERIFY2(at > last, qPrintable(heading));
            last = at;
        }
        const QString footer = language == QLatin1String("zh") ? QStringLiteral("最后更新日期：2025年11月21日")
                                                               : QStringLiteral("Last updated date: Nov 21, 2025");
        QCOMPARE(shown.last(), footer);
    }

    void followsALanguageChangeAndGoesBack() {
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        PrivacyPolicyPage page;
        QVERIFY(texts(&page).contains(QStringLiteral("2. Third-Party Services")));
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        QEvent change(QEvent::LanguageChange);
        // sendEvent returns after the page has handled the event, so the labels can be read on the
        // next line.
        QCoreApplication::sendEvent(&page, &change);
        QVERIFY(texts(&page).contains(QStringLiteral("2. 第三方服务")));
        // The old heading must be gone as well: a page that added new labels beside the old ones
        // would pass the check above.
        QVERIFY(!texts(&page).contains(QStringLiteral("2. Third-Party Services")));
        QSignalSpy back(&page, &PrivacyPolicyPage::backRequested);
        QTest::mouseClick(page.findChild<QToolButton *>(QStringLiteral("BackButton")), Qt::LeftButton);
        QCOMPARE(back.count(), 1);
    }
};

KOVRA_TEST_MAIN(TestPrivacyPolicyPage)
#include "tst_privacy_policy_page.moc"
