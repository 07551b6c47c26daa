// Screenshots of the Roles tab, its dialogs, the role editor and the crop dialogs, in English
// and Chinese.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "RolePageTestUtil.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "l10n/LocaleService.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/roles/RoleListDialogs.h"
#include "pages/roles/RoleListPage.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "widgets/crop/CropDialog.h"

#include <QDialog>
#include <QDir>
#include <memory>

using namespace RolePageTest;

// Photographs the role list, its dialogs, the editor and the crop dialogs by building each widget
// directly, with no navigator. Roles and pictures are written to the data folder and preferences
// first, because the list page reads them when it loads. The list steps share one page, moving
// from filled to searched to emptied; the editors and crop dialogs after it are separate top-level
// windows. Cleanup collects whatever a row that stopped early left open.
class TestRolesScreen : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host; // the window with the toast host
    QWidget *m_window = nullptr;
    QString m_lang;

    void shot(QWidget *w, const QString &name) {
        QVERIFY(ScreenShots::shoot(w, QStringLiteral("roles_") + name + QLatin1Char('_') + m_lang));
    }
    void language(const char *code) {
        m_lang = QString::fromLatin1(code);
        QVERIFY(TestKit::switchLanguage(m_lang));
    }

private slots:
    void initTestCase() { ScreenShots::setUp(QColor(0x6750A4)); }
    void init() {
        // No navigator is made, so the list page is parented to the window itself and sized by
        // hand.
        m_host = ScreenShots::freshHost(QSize(600, 900), WidgetTestHost::Navigator::Without);
        m_window = m_host->window.get();
        Preferences::instance().setBool("has_shown_swipe_help1", true);
    }
    void cleanup() {
        // A failed check returns from screens() at once and skips the later reject() or
        // deleteLater() calls, so open dialogs are swept up here. RoleConfigDialog is tested for
        // by its own type as well.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w) || qobject_cast<RoleConfigDialog *>(w)) w->deleteLater();
        // This raw pointer leads into the host, so it is cleared before the host is destroyed.
        m_window = nullptr;
        m_host.reset();
        // The deleteLater() calls above take effect only when events are processed, so this keeps
        // old windows out of the next row.
        QVERIFY(TestKit::flushEvents());
    }

    void screens_data() { ScreenShots::bothLanguages("lang"); }
    void screens() {
        QFETCH(QString, lang);
        // The temporary byte array lives until the end of this statement, and language() copies
        // the text, so no pointer outlives it.
        language(lang.toLatin1().constData());
        const QString bg = writeFile(DataRoot::documentsRoot() + "/background_1.jpg",
                                     pictureBytes(640, 360, "JPG", QColor(0x2E7D32)));
        const QString av = writeFile(DataRoot::documentsRoot() + "/avatar_1.jpg",
                                     pictureBytes(64, 64, "JPG", QColor(0xF9A825)));
        Q_UNUSED(bg);
        Q_UNUSED(av);
        // The four roles differ in how much they hold: the first has pictures and is pinned, two
        // have only a name, and role 3 has only an id. The pinned flag is the string "true", not a
        // JSON boolean.
        Preferences::instance().setString(
            "role_configs",
            "[{\"id\":\"1\",\"name\":\"Lia\",\"avatar\":\"rel://avatar_1.jpg\",\"background\":\"rel://background_1.jpg\","
            "\"is_pinned\":\"true\"},{\"id\":\"2\",\"name\":\"Mira\"},{\"id\":\"3\"},{\"id\":\"4\",\"name\":\"Zoe\"}]");
        auto *page = new RoleListPage(m_window);
        page->resize(m_window->size());
        page->show();
        QVERIFY(TestKit::waitFor([page] { return page->isLoaded(); }));
        shot(page, "tab");
        page->setSearchMode(true);
        // Of the stored names, Lia and Mira contain an "i" and Zoe does not, so the search has
        // something to leave out.
        page->setSearchText("i");
        shot(page, "search");
        page->setSearchText("nobody");
        shot(page, "search_empty");
        page->setSearchMode(false);

        page->deleteRoleLater("2");
        auto *del = waitForTopLevel<QDialog>("roleDeleteDialog");
        QVERIFY(del);
        shot(del, "delete_dialog");
        // Rejecting closes the question without confirming the deletion.
        del->reject();

        page->handleAddRole();
        auto *menu = waitForTopLevel<RoleAddMenu>("roleAddMenu");
        QVERIFY(menu);
        shot(menu, "add_menu");
        menu->reject();

        Preferences::instance().setString("role_configs", "[]");
        // Changing the preference does not by itself alter the page already open, so its storage
        // is initialised again and the task awaited before the picture.
        TestKit::wait(page->initStorageService());
        shot(page, "empty");

        // Passing no role opens the editor for a new one, and without a parent it is a window of
        // its own.
        auto *created = new RoleConfigDialog(std::nullopt, {}, nullptr);
        created->resize(700, 1000);
        created->show();
        shot(created, "editor_new");
        created->deleteLater();

        auto *edited = new RoleConfigDialog(Json{{"id", "1"},
                                                 {"name", "Lia"},
                                                 {"avatar", "rel://avatar_1.jpg"},
                                                 {"background", "rel://background_1.jpg"},
                                                 {"desp", "A travelling bard."},
                                                 {"alternate_greetings", "Hello|||Welcome back"},
                                                 {"idle_video", "https://v/a.mp4"}},
                                            {}, nullptr);
        // The height of 2600, against 1000 for the new role, makes room for the three sections
        // opened below.
        edited->resize(700, 2600);
        edited->show();
        edited->setAdvancedOpen(true);
        edited->setKnowledgeOpen(true);
        edited->setRegexOpen(true);
        shot(edited, "editor_edit");
        edited->deleteLater();

        QImage picture(800, 500, QImage::Format_RGB32);
        picture.fill(QColor(0x455A64));
        // Both crop dialogs live on the stack and are shown without blocking, so they are gone
        // when the method returns, before cleanup looks for leftovers.
        CropDialog avatar(picture, lang == "zh" ? QStringLiteral("裁剪头像") : QStringLiteral("Crop Avatar"), 1.0, true);
        avatar.resize(700, 700);
        avatar.show();
        shot(&avatar, "crop_avatar");
        // The ratio is written with decimals because 9 / 16 in integers would be 0 instead of
        // 0.5625.
        CropDialog background(picture,
                              lang == "zh" ? QStringLiteral("裁剪背景图片") : QStringLiteral("Crop background image"),
                              9.0 / 16.0, false);
        background.resize(700, 900);
        background.show();
        shot(&background, "crop_background");
    }
};

KOVRA_TEST_MAIN(TestRolesScreen)
#include "tst_roles_screen.moc"
