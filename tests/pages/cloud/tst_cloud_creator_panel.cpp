// The creator panel's "/creator/cloud" opens the cloud page inside the panel, not the
// panel's empty stand-in, and the page's pages open on the panel's navigator.
#include "CreatorTestUtil.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/cloud/CloudServiceSettingsPage.h"
#include "pages/creator/CreatorStandInPage.h"

#include <QTest>

using namespace CreatorTest;

class TestCloudCreatorPanel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        CreatorFeature::registerFeature();
    }
    void init() { TestKit::freshHome(); }

    void panelOpensThePage() {
        // Without the feature the name shows the stand-in.
        {
            // The braces end this shell before the feature is registered, so the second shell and
            // its panel start after the route exists.
            Shell shell(true);
            QVERIFY(shell.ready());
            FloatingPanelDialog *panel = shell.openPanel();
            QVERIFY(panel && TestKit::waitFor([panel] { return panel->hasStorage(); }));
            QVERIFY(qobject_cast<CreatorStandInPage *>(panel->openRoute(QStringLiteral("/creator/cloud"))));
        }
        CloudServiceSettingsPage::registerFeature();
        Shell shell(true);
        QVERIFY(shell.ready());
        FloatingPanelDialog *panel = shell.openPanel();
        QVERIFY(panel && TestKit::waitFor([panel] { return panel->hasStorage(); }));
        auto *page = qobject_cast<CloudServiceSettingsPage *>(panel->openRoute(QStringLiteral("/creator/cloud")));
        QVERIFY(page);
        QVERIFY(panel->isAncestorOf(page));
        QVERIFY(!panel->findChild<CreatorStandInPage *>());
        QVERIFY(TestKit::waitFor([page] { return !page->isLoading(); }));
        QCOMPARE(AppNavigator::of(page), panel->findChild<AppNavigator *>(QStringLiteral("PanelNavigator")));
        // The route table is static and outlives the shell, so the entry is taken out again for
        // whatever runs later in this process.
        AppNavigator::unregisterRoute(QStringLiteral("/creator/cloud"));
    }
};

KOVRA_TEST_MAIN(TestCloudCreatorPanel)
#include "tst_cloud_creator_panel.moc"
