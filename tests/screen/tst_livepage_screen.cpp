// The LivePage screens in both languages: the empty list, a list with an icon card, a
// show-icon-off card and a card with a note, the delete dialog, the AI tab (create, edit with
// two pictures), the manual tab, the export dialog, both settings tabs and the paste dialog.
#include "LivePageTestUtil.h"
#include "ScreenShots.h"
#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/input/TextareaWithFullScreen.h"

#include <QImage>
#include <QPainter>
#include <QTabBar>

using namespace LivePageTest;

// One long test per language walks through the screens in an order that matters: the empty list
// comes before the first page is created, the delete dialog needs the list with its cards, and the
// editor works on the page that the dialog was told not to delete. The dialogs wait for an answer,
// so they are started with fireAndForget() and the test answers them after the picture.
class TestLivePageScreen : public QObject {
    Q_OBJECT
    QString m_home;

    bool shootWindow(WidgetTestHost &host, const QString &name) {
        return ScreenShots::shoot(host.window.get(), QStringLiteral("livepage_") + name, 200, 20);
    }
    // A null dialog gives false here, which fails the caller's check, and is not passed on to
    // shoot().
    bool shootDialog(const QString &dialogName, const QString &name) {
        QDialog *d = dialog(dialogName);
        return d && ScreenShots::shoot(d, QStringLiteral("livepage_") + name, 200, 10);
    }
    void pictures(QStringList &out) {
        for (int i = 0; i < 2; ++i) {
            QImage image(320, 200, QImage::Format_RGB32);
            QPainter p(&image);
            QLinearGradient g(0, 0, 320, 200);
            g.setColorAt(0, i ? QColor(60, 160, 220) : QColor(240, 160, 60));
            g.setColorAt(1, QColor(90, 40, 140));
            p.fillRect(image.rect(), g);
            // The painter is ended by hand, because the image is saved while the painter object
            // still exists.
            p.end();
            const QString path = m_home + QStringLiteral("/pic%1.png").arg(i);
            image.save(path);
            out << path;
        }
    }

private slots:
    void initTestCase() { ScreenShots::setUp(); }
    void init() { m_home = TestKit::freshHome(); }

    void screens_data() { ScreenShots::bothLanguages("lang"); }
    void screens() {
        QFETCH(QString, lang);
        QVERIFY(language(lang));
        useApiConfig(Json{{"id", "c1"},
                          {"isActive", "true"},
                          {"name", "Main"},
                          {"apiSpec", "openai"},
                          {"chatModel", "gpt-4o"},
                          {"visionModel", "gpt-4o"}});
        WidgetTestHost host(QSize(420, 800));
        // A plain page at the bottom of the stack. Popping a screen leads back to it, which is why
        // a depth of 1 below means that the list is gone.
        host.nav->push(new QWidget, QStringLiteral("/"));
        {
            LivePageListPage *list = openList(host);
            QVERIFY(shootWindow(host, QStringLiteral("list_empty_") + lang));
            host.nav->pop();
            QVERIFY(TestKit::waitFor([&] { return host.nav->depth() == 1; }));
            Q_UNUSED(list);
        }
        create(QStringLiteral("Status Panel"), QStringLiteral("status-panel"), QStringLiteral("📊"));
        // Moves the test clock on by a second, so that the pages do not share one creation time.
        TestKit::clock().advanceMs(1000);
        create(QStringLiteral("Quest Log"), QStringLiteral("quest_log"), QStringLiteral("📜"), false);
        TestKit::clock().advanceMs(1000);
        const QString noted = create(QStringLiteral("Shop"), QStringLiteral("shop"), std::nullopt, true,
                                     QStringLiteral("A small shop with items, prices and a buy button; the note is long "
                                                    "enough to need two lines and an ellipsis at the end of them."));
        LivePageListPage *list = openList(host);
        QVERIFY(shootWindow(host, QStringLiteral("list_cards_") + lang));
        // The pointer and the id are parameters, not captures: a coroutine keeps copies of its
        // parameters, while the lambda object is a temporary that is gone after this statement.
        // deleteLivePage() waits for the dialog, so awaiting it here would block the test.
        fireAndForget([](QPointer<LivePageListPage> l, QString id) -> QCoro::Task<> {
            if (l) co_await l->deleteLivePage(id);
        }(list, noted));
        QVERIFY(shootDialog(QStringLiteral("LivePageDeleteDialog"), QStringLiteral("delete_dialog_") + lang));
        // Answered with No, as the page has to survive: the editor opens it below.
        QVERIFY(click(dialog(QStringLiteral("LivePageDeleteDialog")), QStringLiteral("LivePageDeleteDialogNo")));
        QVERIFY(TestKit::waitFor([] { return !dialogOpen(QStringLiteral("LivePageDeleteDialog")); }));

        LivePageAiCreatePage *fresh = openEditor(host, std::nullopt);
        QVERIFY(shootWindow(host, QStringLiteral("ai_create_") + lang));
        host.nav->pop();

        LivePageAiCreatePage *edit = openEditor(host, noted);
        edit->findChild<QTabBar *>(QStringLiteral("LivePageEditorTabs"))->setCurrentIndex(0);
        QStringList pics;
        pictures(pics);
        // The answer has to be in place before selectImages() asks the file picker. It is one
        // answer that holds both paths.
        TestKit::filePicker().openAnswers = {pics};
        edit->selectImages();
        edit->findChild<TextareaWithFullScreen *>(QStringLiteral("LivePageDescription"))
            ->setText(L("边框改为深红色", "Change the border to dark red"));
        // The labels alone are not enough for the picture. The wait also wants a pixmap in each of
        // the two, since a label without one would show an empty thumbnail.
        QVERIFY(TestKit::waitFor([edit] {
            const QList<QLabel *> thumbs = edit->findChildren<QLabel *>(QStringLiteral("LivePageThumbnail"));
            return thumbs.size() == 2 &&
                   std::all_of(thumbs.begin(), thumbs.end(), [](QLabel *t) { return !t->pixmap().isNull(); });
        }));
        QVERIFY(shootWindow(host, QStringLiteral("ai_edit_pictures_") + lang));
        edit->findChild<QTabBar *>(QStringLiteral("LivePageEditorTabs"))->setCurrentIndex(1);
        QVERIFY(shootWindow(host, QStringLiteral("manual_") + lang));

        fireAndForget(edit->exportLivePage());
        QVERIFY(shootDialog(QStringLiteral("LivePageExportDialog"), QStringLiteral("export_dialog_") + lang));
        // QDialog::Accepted is 1, so this closes the dialog with 6, a result that is neither
        // Accepted nor Rejected.
        dialog(QStringLiteral("LivePageExportDialog"))->done(QDialog::Accepted + 5);
        QVERIFY(TestKit::waitFor([] { return !dialogOpen(QStringLiteral("LivePageExportDialog")); }));

        fireAndForget(edit->showPasteDialog());
        QVERIFY(shootDialog(QStringLiteral("LivePagePasteDialog"), QStringLiteral("paste_dialog_") + lang));
        dialog(QStringLiteral("LivePagePasteDialog"))->reject();
        QVERIFY(TestKit::waitFor([] { return !dialogOpen(QStringLiteral("LivePagePasteDialog")); }));
        host.nav->pop();
        Q_UNUSED(fresh);

        // Stored before the settings page is created, so that the page finds the two variables
        // when it loads.
        Preferences::instance().setString(QStringLiteral("livepage_env_variables"),
                                          QStringLiteral(R"({"PLAYER":"Mia","THEME":"dark"})"));
        auto *settings = new LivePageSettingsPage;
        host.nav->push(settings, QStringLiteral("/livepage_settings"));
        QVERIFY(TestKit::waitFor([settings] { return settings->isLoaded(); }));
        QVERIFY(shootWindow(host, QStringLiteral("settings_api_") + lang));
        settings->findChild<QTabBar *>(QStringLiteral("LivePageSettingsTabs"))->setCurrentIndex(1);
        QVERIFY(shootWindow(host, QStringLiteral("settings_env_") + lang));
    }
};

KOVRA_TEST_MAIN(TestLivePageScreen)
#include "tst_livepage_screen.moc"
