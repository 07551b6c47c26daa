/*
 * Checks which language the application's texts come out in and how exactly they are worded. The
 * choice passes from the faked system locale and the stored preference through LocaleService to
 * T::current() and L(). These services are shared by the whole process, so a test sets the system
 * name and the preference first, then initializes LocaleService, and lets queued events run before
 * it reads a result. The tests of lookup, wording and date format call the text classes directly
 * and need none of these steps.
 */
#include "Fakes.h"
#include "TestKit.h"
#include "l10n/AppLocalizationsEn.h"
#include "l10n/AppLocalizationsLookup.h"
#include "l10n/AppLocalizationsZh.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/L.h"
#include "l10n/LocaleService.h"
#include "platform/Preferences.h"

#include <QSignalSpy>

class TestLocalizations : public QObject {
    Q_OBJECT

    static void useSystem(const QString &name) {
        // The lambda copies the name because it is called after this function has returned. The
        // replacement stays in force until the next call, so a test that depends on the system
        // language sets it first.
        LocaleService::setSystemLocaleNameForTests([name] { return name; });
    }
    // Lets the queued publications arrive.
    static void settle() { QVERIFY(TestKit::flushEvents()); }

private slots:
    // Runs before every data row as well. The row "nothing stored" writes no preference and relies
    // on none being left from an earlier row.
    void init() {
        TestKit::freshHome();
        GlobalLocalizationService::instance().initialize();
    }

    // Both "system" and a missing preference follow the system: any Chinese form gives zh, French
    // gives en. A stored en or zh overrides it.
    void systemLanguage_data() {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("texts");
        QTest::newRow("french follows to english") << "fr_FR"
                                                   << "system"
                                                   << "en";
        QTest::newRow("traditional chinese") << "zh_TW"
                                             << "system"
                                             << "zh";
        // A name with hyphens and a script part must be recognised just like the underscore form.
        QTest::newRow("script form") << "zh-Hant-HK"
                                     << "system"
                                     << "zh";
        QTest::newRow("nothing stored") << "zh_CN"
                                        << ""
                                        << "zh";
        QTest::newRow("explicit english") << "zh_CN"
                                          << "en"
                                          << "en";
        QTest::newRow("explicit chinese") << "en_US"
                                          << "zh"
                                          << "zh";
        // An unknown stored code does not fall back to the system language: the system is Chinese
        // here, yet the texts are English.
        QTest::newRow("unknown stored code") << "zh_CN"
                                             << "de"
                                             << "en";
    }
    void systemLanguage() {
        QFETCH(QString, system);
        QFETCH(QString, stored);
        QFETCH(QString, texts);
        useSystem(system);
        // An empty column means that no preference is written at all, which is not the same as
        // storing an empty string.
        if (!stored.isEmpty()) Preferences::instance().setString(QStringLiteral("selected_locale"), stored);
        LocaleService::instance().initialize();
        settle();
        QCOMPARE(T::current().localeName(), texts);
        // L() returns its first argument in Chinese and its second in English. Comparing two truth
        // values covers both languages in one line: for "en" both sides are false.
        QCOMPARE(L("中", "en") == QStringLiteral("中"), texts == QLatin1String("zh"));
    }

    void setLocalePublishesEveryCallAndRunsHooks() {
        useSystem(QStringLiteral("en_US"));
        LocaleService::instance().initialize();
        settle();
        // Created after the first publication has been delivered, so it counts only the calls
        // below.
        QSignalSpy spy(&LocaleService::instance(), &LocaleService::localeChanged);
        int hookCalls = 0;
        const int id = LocaleService::instance().addLocaleSetHook([&] { ++hookCalls; });
        LocaleService::instance().setLocale(QStringLiteral("en"));
        LocaleService::instance().setLocale(QStringLiteral("en"));
        settle();
        // Setting the language already in use is not skipped: two equal calls give two signals and
        // two hook runs.
        QCOMPARE(spy.size(), 2);
        QCOMPARE(hookCalls, 2);
        QCOMPARE(Preferences::instance().getString(QStringLiteral("selected_locale")), QStringLiteral("en"));
        LocaleService::instance().setLocale(QStringLiteral("zh"));
        settle();
        QCOMPARE(T::current().localeName(), QStringLiteral("zh"));
        LocaleService::instance().setLocale(QStringLiteral("system"));
        settle();
        // "system" is not kept as a language code. The current locale becomes empty, the signal
        // carries an empty string, and the texts return to the system's en_US.
        QVERIFY(!LocaleService::instance().currentLocale().has_value());
        QCOMPARE(spy.last().first().toString(), QString());
        QCOMPARE(T::current().localeName(), QStringLiteral("en"));
        // The hook refers to a local counter while the service lives on, so it must be gone before
        // the function returns.
        LocaleService::instance().removeLocaleSetHook(id);
    }

    void lookupIsStrict() {
        QCOMPARE(lookupAppLocalizations(QStringLiteral("zh_TW"))->localeName(), QStringLiteral("zh"));
        // The lookup accepts a regional form of a known language but throws for an unknown one.
        // Falling back to English, as for a French system, has to happen before it is called.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, lookupAppLocalizations(QStringLiteral("fr")));
    }

    void texts_data() {
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("zh");
        // The two text classes are used without any service, so the language currently set has no
        // influence on the rows.
        const AppLocalizationsEn e;
        const AppLocalizationsZh z;
        QTest::newRow("results") << e.knowledgeBaseSearchResultsFunc(QStringLiteral("b"), 3, 0.5)
                                 << z.knowledgeBaseSearchResultsFunc(QStringLiteral("b"), 3, 0.5);
        // The threshold is passed as a whole number and must still be printed with one decimal, as
        // 1.0.
        QTest::newRow("whole threshold") << e.knowledgeBaseSearchResultsNotFoundFunc(1)
                                         << z.knowledgeBaseSearchResultsNotFoundFunc(1);
        QTest::newRow("row") << e.knowledgeBaseSearchResultsRowFunc(2, QStringLiteral("p"), 0.25)
                             << z.knowledgeBaseSearchResultsRowFunc(2, QStringLiteral("p"), 0.25);
        QTest::newRow("read") << e.knowledgeBaseReadSuccessFunc(QStringLiteral("b"), 4)
                              << z.knowledgeBaseReadSuccessFunc(QStringLiteral("b"), 4);
        QTest::newRow("memory") << e.persistentMemoryFoundResultsFunc(5) << z.persistentMemoryFoundResultsFunc(5);
        QTest::newRow("time") << e.currentTimeFunc(QStringLiteral("T")) << z.currentTimeFunc(QStringLiteral("T"));
    }
    void texts() {
        static const QMap<QString, QPair<QString, QString>> expected{
            {QStringLiteral("results"),
             {QStringLiteral("Found 3 related records in knowledge base \"b\" (similarity threshold: 0.5)"),
              QStringLiteral("在知识库\"b\"中找到3条相关资料（相似度阈值: 0.5)")}},
            {QStringLiteral("whole threshold"),
             {QStringLiteral(
                  "No relevant knowledge base content found (possibly need to lower the similarity threshold, current threshold: 1.0)"),
              QStringLiteral("未找到与问题足够相关的知识库内容（可能需要调低相似度阈值，当前阈值：1.0)")}},
            {QStringLiteral("row"),
             {QStringLiteral("   Query result #2: similarity=0.25, content preview=p"),
              QStringLiteral("  查询结果 #2: 相似度=0.25, 内容预览=p")}},
            {QStringLiteral("read"),
             {QStringLiteral("Read 4 records from knowledge base \"b\""),
              QStringLiteral("已读取知识库\"b\"，包含4条资料")}},
            {QStringLiteral("memory"),
             {QStringLiteral("Found 5 related history conversations from persistent memory"),
              QStringLiteral("从永久记忆中找到5条相关历史对话")}},
            {QStringLiteral("time"), {QStringLiteral("Current time: T"), QStringLiteral("当前时间: T")}},
        };
        QFETCH(QString, en);
        QFETCH(QString, zh);
        // The row's name is the key into the table. A row without an entry there gets a pair of
        // empty strings and so fails the comparison.
        const auto want = expected.value(QString::fromUtf8(QTest::currentDataTag()));
        QCOMPARE(en, want.first);
        QCOMPARE(zh, want.second);
    }

    void dateTimePromptFormat() {
        // Month, day, hour and minute all have one digit, which makes missing zero padding
        // visible. The Chinese format ends at the hour, so the 7 minutes appear only in the
        // English text.
        const QDateTime t(QDate(2024, 3, 5), QTime(9, 7));
        QCOMPARE(t.toString(AppLocalizationsEn().dateTimePromptFormat()), QStringLiteral("2024/03/05 09:07"));
        QCOMPARE(t.toString(AppLocalizationsZh().dateTimePromptFormat()), QStringLiteral("2024年03月05日09点"));
    }
};

KOVRA_TEST_MAIN(TestLocalizations)
#include "tst_localizations.moc"
