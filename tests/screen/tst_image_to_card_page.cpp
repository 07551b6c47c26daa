// The image-to-card page: the button and hint without a vision model, the summary from the
// page text (none for blank text), the editor opened with the answer, the save that closes
// the page, the add sheet's entry and the route; screenshots without a vision model and
// while the picture is analysed, in both languages.
#include "Fakes.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "http/FakeHttpServer.h"
#include "pages/image_to_card/ImageToCardPage.h"
#include "pages/roles/RoleListDialogs.h"
#include "pages/roles/RoleListPage.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/toast/ToastUtils.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {
// Draws a gradient and encodes it in memory. The same bytes serve as the picked file in init() and
// as the server's picture in the route test.
QByteArray pngBytes() {
    QImage image(320, 240, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 320, 240);
    g.setColorAt(0, QColor(240, 160, 60));
    g.setColorAt(1, QColor(90, 40, 140));
    p.fillRect(image.rect(), g);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file suffix to tell it from.
    image.save(&buffer, "PNG");
    return bytes;
}
// Builds a chat completion reply around the content. The text is assigned to the parsed body
// instead of being pasted into the JSON, so dump() escapes it: {"name":"Ada"} arrives as a string
// holding JSON, not as a nested object. A delay keeps the request pending for that many
// milliseconds.
Response answer(const QString &content, int delayMs = 0) {
    Json body = Json::parse(R"({"choices":[{"message":{"role":"assistant","content":""}}]})");
    body["choices"][0]["message"]["content"] = fromQString(content);
    return Response::json(QByteArray::fromStdString(body.dump())).delayed(delayMs);
}
} // namespace

// Drives the page against a local fake HTTP server and real storage in a fresh home. A test
// usually stores an API config with useConfig(), builds a host, opens the page through open() and
// then checks its widgets, the requests or the stored roles. The server lives as long as the whole
// class, while the home, the picture, the routes and the editor hook are reset in init().
class TestImageToCardPage : public QObject {
    Q_OBJECT
    FakeHttpServer m_server;
    QString m_home;
    QString m_picture;

    // Stores a single active config pointing at the fake server, so it must run before the page is
    // opened. The chat model is set in both cases; without vision the visionModel key is left out
    // altogether, which lets the summary tests work while card creation stays disabled.
    void useConfig(bool vision) {
        Json c = Json::object();
        c["id"] = "c1";
        c["isActive"] = "true";
        c["apiKey"] = "k";
        c["apiBaseUrl"] = fromQString(m_server.url(QStringLiteral("/v1")).toString());
        c["chatModel"] = "chat-1";
        if (vision) c["visionModel"] = "v";
        StorageService storage(Preferences::instance());
        TestKit::wait(storage.apiConfigs().saveApiConfigs(Json::array({c})));
    }
    // Pushes the page first and then waits for its start-up task, so callers can check the
    // description and the requests straight away. The inputs are taken by value, so one set can
    // open several pages.
    ImageToCardPage *open(WidgetTestHost &host, ImageToCard::Inputs in) {
        auto *page = new ImageToCardPage(std::move(in));
        host.nav->push(page, QStringLiteral("/image_to_card"));
        TestKit::wait(page->started());
        return page;
    }
    ImageToCard::Inputs local() const {
        ImageToCard::Inputs in;
        in.localPicturePath = m_picture;
        return in;
    }

private slots:
    void initTestCase() {
        ScreenShots::setUp();
        QVERIFY(m_server.start());
    }
    // The picture is written by a local QFile, which flushes and closes when this method returns,
    // so the file is complete before the test body reads it.
    void init() {
        m_home = TestKit::freshHome();
        QVERIFY(WidgetTestHost::language("en"));
        m_server.clearRoutes();
        m_server.clearRequests();
        m_picture = m_home + QStringLiteral("/pick.png");
        QFile f(m_picture);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(pngBytes());
        // The hook is static and outlives a test, while the lambdas set below capture that test's
        // locals by reference; clearing it keeps a later test from calling into a dead frame.
        ImageToCardPage::setEditorForTests({});
    }

    void withoutVisionModel_data() { ScreenShots::bothLanguages("lang"); }
    void withoutVisionModel() {
        QFETCH(QString, lang);
        QVERIFY(WidgetTestHost::language(lang));
        useConfig(false);
        WidgetTestHost host;
        ImageToCardPage *page = open(host, local());
        auto *button = page->findChild<QPushButton *>(QStringLiteral("ImageToCardCreate"));
        QVERIFY(!button->isEnabled());
        auto *hint = page->findChild<QLabel *>(QStringLiteral("ImageToCardHint"));
        QVERIFY(hint->isVisible());
        // The exact wording is checked in English only; the Chinese row still checks the disabled
        // button, the visible hint and the screenshot.
        if (lang == QLatin1String("en")) {
            QCOMPARE(button->text(), QStringLiteral("Please configure vision model"));
            QCOMPARE(hint->text(), QStringLiteral("Please configure vision model to use this feature"));
        }
        QVERIFY(ScreenShots::shoot(host.window.get(), QStringLiteral("image_to_card_no_vision_") + lang, 150, 20));
    }

    void analysing_data() { withoutVisionModel_data(); }
    void analysing() {
        QFETCH(QString, lang);
        QVERIFY(WidgetTestHost::language(lang));
        useConfig(true);
        // The 600 ms delay holds the page in its analysing state long enough to check the button
        // and take the picture before the answer comes.
        m_server.on("POST", "/v1/chat/completions", answer(R"({"name":"Ada"})", 600));
        QList<Json> opened;
        // Records the role and returns null, so no editor is ever on screen and the page has none
        // to wait for.
        ImageToCardPage::setEditorForTests([&](QWidget *, const Json &role, std::function<void(const Json &)>) {
            opened << role;
            return static_cast<QWidget *>(nullptr);
        });
        WidgetTestHost host;
        ImageToCardPage *page = open(host, local());
        QVERIFY(WidgetTestHost::click(page, "ImageToCardCreate"));
        QVERIFY(page->isCreating());
        auto *button = page->findChild<QPushButton *>(QStringLiteral("ImageToCardCreate"));
        QVERIFY(!button->isEnabled());
        if (lang == QLatin1String("en")) QCOMPARE(button->text(), QStringLiteral("Analyzing image, please wait..."));
        QVERIFY(ScreenShots::shoot(host.window.get(), QStringLiteral("image_to_card_analysing_") + lang, 150, 20));
        QVERIFY(TestKit::waitFor([&] { return !opened.isEmpty(); }));
        QCOMPARE(str(opened[0], "name"), QStringLiteral("Ada"));
        // Waited for separately, since the editor hook can be called before the page clears its
        // creating state.
        QVERIFY(TestKit::waitFor([&] { return !page->isCreating(); }));
    }

    // Opens three pages in one navigator: with page text, with blank text and with a failing
    // server. No vision model is configured, so the summary has to come from the chat model.
    void summaryFillsTheDescription() {
        useConfig(false);
        m_server.on("POST", "/v1/chat/completions", answer(QStringLiteral("A sailor.")));
        WidgetTestHost host;
        ImageToCard::Inputs in = local();
        in.pageContextText = QStringLiteral("about the sailor");
        ImageToCardPage *page = open(host, in);
        QCOMPARE(page->description(), QStringLiteral("A sailor."));

        // Forgets the first page's request, so the count below covers the second page alone.
        // open() has waited for the start-up by then, so zero means that blank text sends nothing.
        m_server.clearRequests();
        ImageToCard::Inputs blank = local();
        blank.pageContextText = QStringLiteral("  ");
        ImageToCardPage *second = open(host, blank);
        QCOMPARE(second->description(), QString());
        QCOMPARE(m_server.requests().size(), 0);

        // With a 500 reply the description falls back to a fixed sentence ending in the page text,
        // here "about the sailor".
        m_server.on("POST", "/v1/chat/completions", Response::withStatus(500, "down"));
        ImageToCardPage *third = open(host, in);
        QCOMPARE(third->description(), QStringLiteral("Generate role description from web info: about the sailor"));
    }

    void saveClosesThePage() {
        useConfig(true);
        WidgetTestHost host;
        ImageToCardPage *page = open(host, local());
        // A QPointer turns null when the page is destroyed, so the wait below proves that the page
        // is really gone and not just hidden.
        QPointer<ImageToCardPage> guard(page);
        TestKit::wait(page->saveRole(Json::parse(R"({"id":"n1","name":"Ada"})")));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Create role success"));
        QVERIFY(TestKit::waitFor([&] { return guard.isNull(); }));
        // Reads the roles back through a new service, so the check rests on what was stored and
        // not on the page's own state.
        StorageService storage(Preferences::instance());
        const Json roles = TestKit::wait(storage.lists().getRoleConfigs());
        QCOMPARE(roles.size(), size_t(1));
    }

    // The editor the page opens may save many times (its auto-saves too): every save is
    // stored, the page stays under the editor, and it leaves with its route once the editor
    // is gone.
    void everySaveOfItsEditorIsKept() {
        useConfig(true);
        m_server.on("POST", "/v1/chat/completions", answer(R"({"name":"Ada"})"));
        // Keeps the page's save callback, so the test can play the editor and call it as often as
        // it likes.
        std::function<void(const Json &)> save;
        QPointer<QWidget> editor;
        ImageToCardPage::setEditorForTests(
            [&](QWidget *context, const Json &, std::function<void(const Json &)> onSave) -> QWidget * {
                save = std::move(onSave);
                editor = new QWidget;
                // Pushes onto the navigator that holds the page, which puts the editor above it as
                // a route of its own.
                AppNavigator::of(context)->push(editor, QStringLiteral("role_config"));
                return editor;
            });
        WidgetTestHost host;
        // A bottom route, so that something is left to show once both the editor and the page have
        // gone.
        host.nav->push(new QWidget, QStringLiteral("/"));
        QPointer<ImageToCardPage> page = open(host, local());
        QVERIFY(WidgetTestHost::click(page, "ImageToCardCreate"));
        QVERIFY(TestKit::waitFor([&] { return bool(save); }));
        StorageService storage(Preferences::instance());
        // Waits for the success toast and clears it, so the next call can't be satisfied by the
        // old one. Then there must be exactly one role, carrying the given name.
        const auto savedOnce = [&](const QString &name) {
            if (!TestKit::waitFor([] { return WidgetTestHost::toast() == QStringLiteral("Create role success"); }))
                return false;
            ToastUtils::clearSnackBars();
            const Json roles = TestKit::wait(storage.lists().getRoleConfigs());
            return roles.size() == 1 && str(roles[0], "name") == name;
        };
        save(Json{{"id", "n1"}, {"name", "Ada"}});
        QVERIFY(savedOnce(QStringLiteral("Ada")));
        // Gives a page that wanted to close after the first save the chance to do so, which the
        // two checks below would catch.
        QVERIFY(TestKit::flushEvents());
        QVERIFY(page);
        QCOMPARE(host.nav->routeNames(), (QStringList{"/", "/image_to_card", "role_config"}));
        // Same id with a new name: the stored role is replaced, so the list still holds one entry,
        // now "Ada Lovelace".
        save(Json{{"id", "n1"}, {"name", "Ada Lovelace"}});
        QVERIFY(savedOnce(QStringLiteral("Ada Lovelace")));
        host.nav->pop(); // the editor is done
        // Popping the editor is the only thing done here; the page has to notice it and take its
        // own route away, leaving just "/".
        QVERIFY(TestKit::waitFor([&] { return page.isNull(); }));
        QCOMPARE(host.nav->routeNames(), QStringList{"/"});
        QVERIFY(host.nav->currentPage());
    }

    // The Roles tab's add sheet offers the entry once registered; a picked picture opens the
    // page over the tab with that picture, a cancelled pick opens nothing.
    void addSheetOpensThePage() {
        // Registered here and in the route test as well, so either can run on its own.
        ImageToCardPage::registerFeature();
        useConfig(false);
        WidgetTestHost host;
        auto *roles = new RoleListPage;
        host.nav->push(roles, QStringLiteral("/roles"));
        QVERIFY(TestKit::waitFor([&] { return roles->isLoaded(); }));
        // The cancelled pick goes first: once the picked one has opened a page, the check that
        // none exists could no longer hold.
        for (const bool cancel : {true, false}) {
            roles->handleAddRole();
            auto *menu = WidgetTestHost::dialog<RoleAddMenu>(QStringLiteral("roleAddMenu"));
            QVERIFY(menu);
            // The entry is enabled even though no vision model is configured; the page itself
            // deals with that.
            QVERIFY(menu->findChild<QWidget *>(QStringLiteral("roleAddEntry_image_to_card"))->isEnabled());
            // The answer is queued before the entry is chosen, because the picker takes it from
            // there; an empty list stands for a cancelled pick.
            TestKit::filePicker().openAnswers << (cancel ? QStringList() : QStringList{m_picture});
            menu->choose(QStringLiteral("image_to_card"));
            if (cancel) {
                // Not a condition wait: a cancelled pick must open no page.
                QTest::qWait(100);
                QVERIFY(!host.nav->findChild<ImageToCardPage *>());
                continue;
            }
            QVERIFY(TestKit::waitFor([&] { return host.nav->findChild<ImageToCardPage *>() != nullptr; }));
        }
        auto *page = host.nav->findChild<ImageToCardPage *>();
        TestKit::wait(page->started());
        QCOMPARE(page->inputs().localPicturePath, m_picture);
    }

    // Opens the page by route name with JSON arguments instead of Inputs. The picture is served by
    // the fake server, and its route is set before the push so that it is ready when the page asks
    // for it.
    void routeTakesItsArguments() {
        ImageToCardPage::registerFeature();
        useConfig(false);
        WidgetTestHost host;
        Json arguments = Json::object();
        arguments["pictureUrl"] = fromQString(m_server.url("/p.png").toString());
        arguments["sourcePageUrl"] = "https://s.example/p";
        m_server.on("GET", "/p.png", Response::text(pngBytes(), 200, "image/png"));
        // The cast gives null if the name leads to no page or to one of another type.
        auto *page = qobject_cast<ImageToCardPage *>(host.nav->pushNamed(QStringLiteral("/image_to_card"), arguments));
        QVERIFY(page);
        TestKit::wait(page->started());
        QList<QLabel *> labels = page->findChildren<QLabel *>();
        bool shown = false;
        // Looks for a label whose whole text is the source page address, wherever it sits in the
        // page.
        for (QLabel *l : labels) shown = shown || l->text() == QLatin1String("https://s.example/p");
        QVERIFY(shown);
    }
};

KOVRA_TEST_MAIN(TestImageToCardPage)
#include "tst_image_to_card_page.moc"
