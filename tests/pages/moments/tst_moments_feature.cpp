// Moments joined to the application: the chat pipeline's moment placeholders read the role's
// shared manager through the registered provider, start-up registers the headless entry, and
// the background log page has its route.

#include "PipelineFakes.h"

#include "../../services/moments/MomentsTestUtil.h"
#include "Fakes.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/moments/MomentsFeature.h"
#include "services/app/StartupSequence.h"
#include "services/moments/MomentsManager.h"
#include "widgets/navigation/AppNavigator.h"

#include <QTest>

using namespace MomentsTest;

class TestMomentsFeature : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(TestKit::switchLanguage("en"));
    }
    void init() {
        TestKit::freshHome();
        TestKit::clock().setLocal(QDateTime(QDate(2025, 3, 7), QTime(12, 0)));
        ChatPipelineLinks::resetForTests();
        StartupHooks::headlessTask() = nullptr;
        useScript(std::make_shared<AIScript>());
    }
    void cleanup() {
        AIServiceFactory::replaceInstanceBuilder({});
        ChatPipelineLinks::resetForTests();
        MomentsManager::releaseInstance(QStringLiteral("r1"));
        AppNavigator::unregisterRoute(QStringLiteral("/moments_auto_log"));
    }

    void placeholderReadsTheRolesNewestMoments() {
        MomentsFeature::registerFeature();
        QVERIFY(bool(StartupHooks::headlessTask()));
        QVERIFY(AppNavigator::hasRoute(QStringLiteral("/moments_auto_log")));
        seedMoments(QStringLiteral("r1"), 4, 2);
        seedMoments(QStringLiteral("r2"), 2);
        Json injected = J(R"({"id":"m","name":"m","content":"Moments:\n{{moment_items_3}}","role":"system",
                             "position":"chat_history","depth":1,"enableStatus":"global"})");
        storeJson("injected_prompts", Json::array({injected}));

        Json record = J(R"({"id":"chat-1","enable_time_prompt":false,"role_play_enabled":true})");
        record["role"] = roleLia();
        record["api"] = apiConfig();
        PipelineRig rig(record);
        wait(rig.pipeline->initServices());
        // The pipeline holds the shared manager of its role; its first page is read.
        const auto manager = MomentsManager::instance(QStringLiteral("r1"));
        wait(manager->refreshMoments());

        const auto out = wait(rig.pipeline->getContextMessages(record, {msg("user", "now")}));
        const QString expected =
            QStringLiteral(
                "Moments:\n1. post 3(Published time: %1)[Contains 2 images]\n2. post 2(Published time: %2)[Contains 2 images]\n"
                "3. post 1(Published time: %3)[Contains 2 images]")
                .arg(seededTime(3), seededTime(2), seededTime(1));
        QVERIFY2(contents(out).contains(expected), qPrintable(contents(out).join(QStringLiteral("\n---\n"))));

        // A moment added through the shared manager (the feed, the scheduler) is seen at once.
        wait(manager->addMoment(J(R"({"role_name":"Lia","content":"fresh"})")));
        const auto again = wait(rig.pipeline->getContextMessages(record, {msg("user", "now")}));
        QVERIFY(contents(again).join(QLatin1Char('\n')).contains(QStringLiteral("1. fresh(Published time: ")));
    }
};

KOVRA_TEST_MAIN(TestMomentsFeature)
#include "tst_moments_feature.moc"
