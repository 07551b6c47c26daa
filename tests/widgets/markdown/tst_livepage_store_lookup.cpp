// LivePage tags looked up in the store itself: an unknown slug stays not found after such a
// page is stored, until the caches are cleared; then the card gets the stored page.

#include "TaskWait.h"
#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/markdown/LivePageLookup.h"
#include "widgets/markdown/LivePageSlot.h"
#include "widgets/markdown/MarkdownBubbleText.h"

#include <QLabel>
#include <memory>

// Checks LivePage lookups against the real storage service, with no loader replaced. Three message
// texts name the same slug in turn: before the page is stored, after it is stored, and after the
// caches are cleared. The order matters, since the first text has to leave a remembered miss for
// the second to meet. The card factory records its arguments, which shows what reached the card.
class TestLivePageStoreLookup : public QObject {
    Q_OBJECT

private slots:
    void storedPagesAfterAClear() {
        TestKit::freshHome();
        MarkdownBubbleText::clearLivePageCache();
        QList<LivePageCardArgs> cards;
        LivePageLookup::setCardFactory([&cards](const LivePageCardArgs &args, QWidget *parent) {
            cards << args;
            return new QLabel(args.name, parent);
        });
        QWidget window;
        const QString tag = QStringLiteral("<LivePage slug=\"gauge\">{\"v\":2}</LivePage>");
        auto *first = new MarkdownBubbleText(tag, {}, &window);
        auto *slot = qobject_cast<LivePageSlot *>(first->segmentWidgets().value(0));
        QVERIFY(slot);
        // The lookup has to finish before the page is saved, or it could find the page and no miss
        // would be remembered.
        QVERIFY(TestKit::waitFor([&] { return slot->state() == LivePageSlot::State::NotFound; }));
        QCOMPARE(slot->text(), QStringLiteral("LivePage \"gauge\" not found"));

        StorageService storage(Preferences::instance());
        Json page{{"id", "p1"},
                  {"name", "Gauge"},
                  {"slug", "gauge"},
                  {"icon", "G"},
                  {"show_icon", 1},
                  {"html_code", "<p>x</p>"},
                  {"data_define", nullptr},
                  {"data_demo", nullptr},
                  {"note", nullptr},
                  {"created_at", 1700000000000LL},
                  {"updated_at", 1700000000000LL}};
        QVERIFY(TestKit::runTask(storage.livePages().saveLivePage(page)));
        auto *second = new MarkdownBubbleText(tag + QStringLiteral(" "), {}, &window);
        // Read at once, without waiting: the remembered miss answers during construction, so no
        // loading state appears.
        QCOMPARE(qobject_cast<LivePageSlot *>(second->segmentWidgets().value(0))->state(), LivePageSlot::State::NotFound);

        MarkdownBubbleText::clearLivePageCache();
        auto *third = new MarkdownBubbleText(tag, {}, &window);
        auto *found = qobject_cast<LivePageSlot *>(third->segmentWidgets().value(0));
        QVERIFY(TestKit::waitFor([&] { return found->state() == LivePageSlot::State::Card; }));
        // One card in total means neither of the first two texts called the factory.
        QCOMPARE(cards.size(), 1);
        QCOMPARE(cards.first().name, QStringLiteral("Gauge"));
        QCOMPARE(cards.first().htmlCode, QStringLiteral("<p>x</p>"));
        QVERIFY(cards.first().data == Json({{"v", 2}}));
        // The factory holds a reference to the local list, so it is removed before that list goes
        // out of scope.
        LivePageLookup::setCardFactory(nullptr);
    }
};

KOVRA_TEST_MAIN(TestLivePageStoreLookup)
#include "tst_livepage_store_lookup.moc"
