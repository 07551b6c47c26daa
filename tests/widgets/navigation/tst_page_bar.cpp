// The page bar: the back button pops the navigator unless the page gives its own action;
// selection mode swaps the back button for the selection's close button, shows the actions
// of that mode only, and the title shows the count (in the current language) until it ends;
// a language change keeps an action the page hid hidden.

#include "TestKit.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "widgets/navigation/PageBar.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

class TestPageBar : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        QVERIFY(WidgetTestHost::language("en"));
        m_host = std::make_unique<WidgetTestHost>(QSize(480, 640));
        m_host->nav->push(new QWidget, "/");
    }
    void cleanup() {
        m_host.reset();
        QVERIFY(TestKit::flushEvents());
    }

    void backPopsTheNavigatorByDefault() {
        auto *page = new QWidget;
        auto *bar = new PageBar(page);
        bar->setTitle("Things");
        m_host->nav->push(page, "/things");
        QCOMPARE(m_host->nav->depth(), 2);
        QCOMPARE(bar->objectName(), QStringLiteral("AppBar"));
        QCOMPARE(bar->leadButton()->objectName(), QStringLiteral("BackButton"));
        QCOMPARE(bar->leadButton()->toolTip(), QStringLiteral("Back"));
        QVERIFY(WidgetTestHost::click(page, "BackButton"));
        QVERIFY(TestKit::waitFor([&] { return m_host->nav->depth() == 1; }));
    }

    void leadActionReplacesThePop() {
        auto *page = new QWidget;
        auto *bar = new PageBar(page, PageBar::Lead::Close, "ThingsClose");
        int closed = 0;
        bar->setOnLead([&] { ++closed; });
        m_host->nav->push(page, "/things");
        QVERIFY(WidgetTestHost::click(page, "ThingsClose"));
        QCOMPARE(closed, 1);
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(m_host->nav->depth(), 2);
    }

    void selectionModeSwapsLeadActionsAndTitle() {
        auto *page = new QWidget;
        auto *bar = new PageBar(page);
        bar->setTitle("Things");
        QToolButton *add = bar->addAction("ThingsAdd", "plus", "Add");
        QPushButton *done = bar->addTextAction("ThingsDone", "Done", PageBar::Shown::Selection);
        QPushButton *help = bar->addTextAction("ThingsHelp", "Help", PageBar::Shown::Always);
        int leaves = 0;
        bar->setSelectionClose("ThingsCloseSelection", [&] { ++leaves; });
        m_host->nav->push(page, "/things");
        QVERIFY(TestKit::flushEvents());

        QToolButton *close = bar->selectionCloseButton();
        QCOMPARE(close->objectName(), QStringLiteral("ThingsCloseSelection"));
        QVERIFY(bar->leadButton()->isVisible() && !close->isVisible());
        QVERIFY(add->isVisible() && !done->isVisible() && help->isVisible());
        QCOMPARE(bar->titleLabel()->text(), QStringLiteral("Things"));

        bar->setSelectionMode(true);
        bar->setSelectedCount(0);
        QVERIFY(!bar->leadButton()->isVisible() && close->isVisible());
        QVERIFY(!add->isVisible() && done->isVisible() && help->isVisible());
        QCOMPARE(bar->titleLabel()->text(), QStringLiteral("Selected 0 items"));
        bar->setSelectedCount(3);
        QCOMPARE(bar->titleLabel()->text(), QStringLiteral("Selected 3 items"));
        // A title set while selecting waits for the mode's end.
        bar->setTitle("Other things");
        QCOMPARE(bar->titleLabel()->text(), QStringLiteral("Selected 3 items"));
        QVERIFY(WidgetTestHost::language("zh"));
        QCOMPARE(bar->titleLabel()->text(), QString::fromUtf8("已选择 3 项"));
        QCOMPARE(bar->leadButton()->toolTip(), QString::fromUtf8("返回"));
        // An action the page hid (nothing to clear) stays hidden across a language change.
        help->hide();
        QVERIFY(WidgetTestHost::language("en"));
        QVERIFY(!help->isVisible() && done->isVisible());
        QVERIFY(WidgetTestHost::language("zh"));
        help->show();
        QVERIFY(WidgetTestHost::click(page, "ThingsCloseSelection"));
        QCOMPARE(leaves, 1);

        bar->setSelectionMode(false);
        QVERIFY(bar->leadButton()->isVisible() && !close->isVisible());
        QVERIFY(add->isVisible() && !done->isVisible());
        QCOMPARE(bar->titleLabel()->text(), QStringLiteral("Other things"));
        // Without a count the title stays the page's in selection mode.
        bar->setSelectionMode(true);
        QCOMPARE(bar->titleLabel()->text(), QStringLiteral("Other things"));
    }
};

KOVRA_TEST_MAIN(TestPageBar)
#include "tst_page_bar.moc"
