// Screenshots of the card imports in English and Chinese: the Roles tab's add sheet with Import
// and Scan QR enabled, the world-book offer, the same-name question and the paste import dialog.
#include "CardPageTestUtil.h"
#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TestKit.h"
#include "core/FireAndForget.h"
#include "pages/cards/CardDialogs.h"
#include "pages/cards/CardFeature.h"
#include "pages/cards/CardPasteDialog.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/roles/RoleListDialogs.h"
#include "pages/roles/RoleListPage.h"
#include "platform/Preferences.h"
#include "utils/files/PathUtils.h"

#include <QPlainTextEdit>
#include <memory>

using namespace RolePageTest;

class TestCardsScreen : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    QString m_lang;

    void shot(QWidget *w, const QString &name) {
        QVERIFY(ScreenShots::shoot(w, QStringLiteral("cards_") + name + QLatin1Char('_') + m_lang));
    }

private slots:
    void initTestCase() {
        ScreenShots::setUp(QColor(0x6750A4));
        CardFeature::registerFeature();
    }
    void init() { CardPageTest::openScreen(m_host, QSize(600, 900)); }
    void cleanup() { QVERIFY(CardPageTest::closeScreen(m_host)); }

    void screens_data() { ScreenShots::bothLanguages("lang"); }
    void screens() {
        QFETCH(QString, lang);
        m_lang = lang;
        QVERIFY(TestKit::switchLanguage(lang));
        Preferences::instance().setString("role_configs", R"([{"id":"M1","name":"Mira"}])");
        auto *page = new RoleListPage(m_host->window.get());
        page->resize(m_host->window->size());
        page->show();
        QVERIFY(TestKit::waitFor([page] { return page->isLoaded(); }));

        page->handleAddRole();
        auto *sheet = waitForTopLevel<RoleAddMenu>("roleAddMenu");
        QVERIFY(sheet);
        QVERIFY(sheet->findChild<QWidget *>("roleAddEntry_import")->isEnabled());
        QVERIFY(sheet->findChild<QWidget *>("roleAddEntry_scan_qr")->isEnabled());
        shot(sheet, "add_sheet");
        sheet->reject();

        fireAndForget(
            [](QWidget *parent) -> QCoro::Task<> { co_await CardDialogs::askWorldBook(parent); }(m_host->window.get()));
        auto *book = waitForTopLevel("cardWorldBookDialog");
        QVERIFY(book);
        shot(book, "world_book");
        book->reject();

        fireAndForget([](QWidget *parent) -> QCoro::Task<> {
            co_await CardDialogs::askOverwrite(parent, "Mira");
        }(m_host->window.get()));
        auto *same = waitForTopLevel("cardOverwriteDialog");
        QVERIFY(same);
        shot(same, "same_name");
        same->reject();

        fireAndForget([](QWidget *parent) -> QCoro::Task<> {
            co_await CardDialogs::showWorldBookImported(parent);
        }(m_host->window.get()));
        auto *done = waitForTopLevel("cardWorldBookDone");
        QVERIFY(done);
        shot(done, "world_book_done");
        done->reject();

        auto *editor = RoleConfigDialog::open(m_host->window.get(), Json{{"id", "M1"}, {"name", "Mira"}}, {});
        editor->triggerMenuEntry("import");
        auto *paste = waitForTopLevel("cardPasteDialog");
        QVERIFY(paste);
        paste->findChild<QPlainTextEdit *>("cardPasteField")
            ->setPlainText(R"({"spec":"chara_card_v2","data":{"name":"Mira","description":"A forest keeper."}})");
        shot(paste, "paste_import");
        paste->reject();
        editor->closeEditor();
    }
};

KOVRA_TEST_MAIN(TestCardsScreen)
#include "tst_cards_screen.moc"
