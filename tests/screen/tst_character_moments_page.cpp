// The role's moments feed: its layout (empty feed, pictures, typing line, title), the time
// format and header address, the actions on moments and comments with their toasts, the
// screenshot share and the clearing, with screenshots in English and Chinese.

#include "MomentsTestUtil.h"
#include "StorageTestUtil.h"

#include "Fakes.h"
#include "ScreenShots.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "http/FakeHttpServer.h"
#include "pages/moments/CharacterMomentsPage.h"
#include "pages/moments/MomentImageGrid.h"
#include "pages/moments/MomentImageViewer.h"
#include "pages/moments/MomentItem.h"
#include "pages/moments/MomentPicture.h"
#include "pages/moments/MomentsHeader.h"
#include "pages/roles/RoleListPage.h"
#include "platform/DataRoot.h"
#include "services/moments/MomentsManager.h"
#include "services/storage/StorageService.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/navigation/PageBar.h"

#include "widgets/rows/LazyRowList.h"
#include "widgets/share/ShareUtils.h"
#include <QPlainTextEdit>

#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <memory>

using namespace MomentsTest;

namespace {

// Encodes a 40 by 40 square of one colour as PNG in memory, to serve as a picture body. PNG is
// lossless, so a test can compare the painted colour with the one passed in exactly.
QByteArray pngBytes(const QColor &colour) {
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has to be open for writing before save() is called; it writes straight into
    // bytes, so the array is complete when the function returns.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Records what was shared; files fail when asked.
struct Shared {
    // One entry per successful file share, holding the paths of that call's items, so the outer
    // size counts calls and not files.
    QList<QStringList> files;
    QList<std::pair<QString, QString>> texts; // text, subject
    // Checked before anything is recorded, so a refused share leaves the files list as it was.
    bool failFiles = false;
};

// Stands in for the platform's share sheet. ShareUtils takes ownership of the backend, so the
// record lives in a separate Shared object that the test holds too and can read without reaching
// the backend.
class RecordingShare : public ShareBackend {
public:
    explicit RecordingShare(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    QCoro::Task<ShareResult> shareFiles(QList<Item> items, QString, QString) override {
        // The function is a coroutine because of its co_return, so this exception is kept in the
        // task and comes out where the task is awaited, not at the call itself.
        if (m_shared->failFiles) throw std::runtime_error("no file share");
        QStringList paths;
        for (const Item &item : items) paths << item.path;
        m_shared->files << paths;
        co_return ShareResult{ShareResultStatus::success};
    }
    QCoro::Task<ShareResult> shareText(QString text, QString subject) override {
        m_shared->texts.append({text, subject});
        co_return ShareResult{ShareResultStatus::success};
    }

private:
    std::shared_ptr<Shared> m_shared;
};

// Gives an empty string when the value is no object, lacks the key or holds something other than a
// string. The checks run before j[key] because indexing a const Json with a missing key is
// undefined. A caller can therefore pass the null result of stored() straight in.
QString text(const Json &j, const char *key) {
    return j.is_object() && j.contains(key) && j[key].is_string() ? toQString(j[key].get<std::string>()) : QString();
}

} // namespace

// Qt Test runs init() and cleanup() around each test function, and around each data row of one, so
// rows share no page, server or script. Tests seed the store first, then open the feed, then call
// the page's methods directly and check the toast, the widgets and the stored rows.
class TestCharacterMomentsPage : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    std::shared_ptr<AIScript> m_script;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<TestKit::FakeHttpServer> m_server;
    QString m_lang;

    // Builds the page, hands it to the navigator and returns it once its first load has ended.
    // Returns null if loading doesn't end in time, so callers check the result before use. Moments
    // that should be in the first load have to be seeded before this call.
    CharacterMomentsPage *openFeed(Json role = roleLia(), std::function<void(const Json &)> onUpdate = {}) {
        auto *page = new CharacterMomentsPage(std::move(role), std::move(onUpdate));
        m_host->nav->push(page, QStringLiteral("/character_moments"));
        if (!TestKit::waitFor([&] { return !page->controller()->isLoading(); })) return nullptr;
        TestKit::flushEvents();
        return page;
    }
    QStringList toasts;
    // Looks at each widget of that name and skips hidden ones, so it is false both when none
    // exists and when those that exist are hidden. isVisibleTo() asks about visibility relative to
    // root, whether or not root itself is on screen.
    static bool visible(QWidget *root, const QString &name) {
        for (QWidget *w : root->findChildren<QWidget *>(name))
            if (w->isVisibleTo(root)) return true;
        return false;
    }
    // The language is part of the name, so the English and Chinese rows of one test don't
    // overwrite each other's picture. QVERIFY here returns only from this helper: a failed shot
    // marks the test as failed, but the caller goes on.
    void shot(QWidget *w, const QString &name) {
        QVERIFY(ScreenShots::shoot(w, QStringLiteral("moments_feed_%1_%2").arg(name, m_lang), 150, 8));
    }
    // Waits for the moment's row, since rows are built lazily and may not exist right after the
    // page opens. Returns null when the wait runs out. Use page->itemFor() directly where the row
    // must already be there.
    MomentItem *item(CharacterMomentsPage *page, const QString &id) {
        MomentItem *found = nullptr;
        TestKit::waitFor([&] { return (found = page->itemFor(id)) != nullptr; });
        return found;
    }
    // Reads the moment back through a new StorageService instead of the page's controller, so a
    // test sees what was really written. Searches role r1 only, and gives a null Json when the id
    // isn't found, as after a deletion.
    Json stored(const QString &id) {
        StorageService storage(Preferences::instance());
        for (const Json &m : wait(storage.moments().getRoleMoments(QStringLiteral("r1"), 100, 0)))
            if (text(m, "id") == id) return m;
        return Json();
    }

private slots:
    void initTestCase() { ScreenShots::setUp(QColor(0x6750A4)); }
    void init() {
        TestKit::freshHome();
        // Set again for each run, because a Chinese row before this one leaves "zh" behind. shot()
        // puts this value in its file names, so it must match the language switched to.
        m_lang = QStringLiteral("en");
        QVERIFY(TestKit::switchLanguage("en"));
        // Pins the test clock, so code that asks it for the time gets the same answer on every
        // run.
        TestKit::clock().setLocal(QDateTime(QDate(2025, 3, 7), QTime(12, 0)));
        m_script = std::make_shared<AIScript>();
        // The one scripted answer of the role. commentFlow() counts on it: the user's comment plus
        // this reply make two stored comments.
        m_script->replies = {QStringLiteral("thanks")};
        useScript(m_script);
        storeJson("api_configs", Json::array({apiConfig()}));
        storeJson("role_configs", Json::array({roleLia()}));
        // Replaces the controller's pauses with a task that finishes at once, so tests don't sit
        // through them.
        MomentsFeedController::setSleepForTests([](int) -> QCoro::Task<> { co_return; });
        // The record must exist before the backend is made, since the backend copies the pointer
        // when constructed.
        m_shared = std::make_shared<Shared>();
        ShareUtils::replaceBackend(std::make_unique<RecordingShare>(m_shared));
        m_server = std::make_unique<TestKit::FakeHttpServer>();
        QVERIFY(m_server->start());
        // The prefix "/" matches any path, so whatever picture a test asks this server for comes
        // back as the same blue PNG. Tests can invent paths such as /h.png freely.
        m_server->onPrefix("GET", QStringLiteral("/"),
                           TestKit::Response::text(pngBytes(QColor(0x3366aa)), 200, "image/png"));
        // Taken from the server once it runs, so placeholder headers are fetched locally and not
        // from a public host.
        CharacterMomentsPage::setPlaceholderHostForTests(m_server->baseUrl().toString());
        // The fixed window size matters to the tests that measure: it decides how many rows fit in
        // view and how wide the picture grid is.
        m_host = std::make_unique<WidgetTestHost>(QSize(520, 900));
        // A home page under the screens, so that a pop leaves them.
        m_host->nav->push(new QWidget, QStringLiteral("/"));
    }
    // Undoes what init() replaced, since these hooks are static and would carry over into the next
    // test. It also runs after a failed check, which is why the resets belong here and not at the
    // end of each test.
    void cleanup() {
        // The window and its pages go first, while the server, the share backend and the managers
        // they use still exist.
        m_host.reset();
        MomentsFeedController::setSleepForTests({});
        AIServiceFactory::replaceInstanceBuilder({});
        ShareUtils::replaceBackend(nullptr);
        CharacterMomentsPage::setPlaceholderHostForTests(QString());
        // A manager can outlive the page that used it and would keep its loaded moments, so the
        // instances are let go before the next test starts with a fresh home.
        MomentsManager::releaseInstance(QStringLiteral("r1"));
        MomentsManager::releaseInstance(QStringLiteral("unknown"));
        m_server.reset();
    }

    void timeFormat_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        // A time without a zone is taken as local and shown unchanged, with the year and the
        // seconds dropped: 2024-03-07T09:05 becomes 03-07 09:05.
        QTest::newRow("local") << "2024-03-07T09:05:00.000"
                               << "03-07 09:05";
        // Text that is no date is passed through as it stands, so the row shows something instead
        // of a blank.
        QTest::newRow("word") << "yesterday"
                              << "yesterday";
    }
    void timeFormat() {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QCOMPARE(MomentItem::formatMomentTime(stored), shown);
    }
    // A trailing Z marks UTC, which is converted to local time before it is shown. Shanghai is
    // eight hours ahead, so 09:05 becomes 17:05.
    void timeFormatUtc() {
        const QByteArray old = qgetenv("TZ");
        qputenv("TZ", "Asia/Shanghai");
        // The C library reads TZ only when told to, so each change of the variable is followed by
        // tzset().
        tzset();
        const QString shown = MomentItem::formatMomentTime(QStringLiteral("2024-03-07T09:05:00Z"));
        // The zone is put back before the comparison, because a failing QCOMPARE returns at once
        // and would leave later tests in Shanghai time. qgetenv() gives an empty array for an
        // unset variable, hence the unset.
        if (old.isEmpty()) qunsetenv("TZ");
        else qputenv("TZ", old);
        tzset();
        QCOMPARE(shown, QStringLiteral("03-07 17:05"));
    }

    void headerAddress() {
        const QString host = m_server->baseUrl().toString();
        // An empty headerImage counts as none, so the placeholder address is built from the role's
        // id.
        QCOMPARE(CharacterMomentsPage::headerImageUrl(Json({{"id", "r1"}, {"headerImage", ""}})),
                 host + QStringLiteral("/seed/r1/400/280"));
        // A role without an id gets the word null in the path instead of an empty segment.
        QCOMPARE(CharacterMomentsPage::headerImageUrl(Json({{"name", "x"}})),
                 host + QStringLiteral("/seed/null/400/280"));
        // An address of the role's own is returned untouched, without the placeholder host.
        QCOMPARE(CharacterMomentsPage::headerImageUrl(Json({{"id", "r1"}, {"headerImage", "http://h/a.png"}})),
                 QStringLiteral("http://h/a.png"));
        // With no placeholder host there is nothing to fetch, and the result is an empty address
        // rather than a bare path. init() sets the host again for the next test.
        CharacterMomentsPage::setPlaceholderHostForTests(QString());
        QCOMPARE(CharacterMomentsPage::headerImageUrl(Json({{"id", "r1"}})), QString());
    }

    void screenshotNames() {
        // Role names are free text. A slash left in the name would turn it into a path and could
        // place the file outside its directory.
        const QString name = CharacterMomentsPage::screenshotFileName(QStringLiteral("../x/y"), 1700000000123);
        QVERIFY(!name.contains('/'));
        QVERIFY(name.startsWith(QStringLiteral("kovra_moments_")));
        QVERIFY(name.endsWith(QStringLiteral("_1700000000123.png")));
        // 300 characters of three UTF-8 bytes each make 900 bytes, far above what common file
        // systems allow for one name. The limit has to be applied in bytes, and the cut must spare
        // the time stamp and extension at the end.
        const QString longName = CharacterMomentsPage::screenshotFileName(QString(300, QChar(0x4E2D)), 1);
        QVERIFY(longName.toUtf8().size() <= 200);
        QVERIFY(longName.endsWith(QStringLiteral("_1.png")));
    }

    void emptyFeed_data() { ScreenShots::bothLanguages("lang"); }
    void emptyFeed() {
        QFETCH(QString, lang);
        m_lang = lang;
        // Switched before the page opens, so its texts are built in the row's language from the
        // start.
        QVERIFY(TestKit::switchLanguage(lang.toLatin1().constData()));
        CharacterMomentsPage *page = openFeed();
        QVERIFY(page);
        QCOMPARE(page->bar()->title(), lang == "en" ? QStringLiteral("Lia's moments") : QStringLiteral("Lia的朋友圈"));
        auto *empty = page->findChild<QLabel *>(QStringLiteral("MomentsEmptyText"));
        QVERIFY(empty);
        QCOMPARE(empty->text(), lang == "en" ? QStringLiteral("No moments now") : QStringLiteral("暂无朋友圈动态"));
        auto *button = page->findChild<QPushButton *>(QStringLiteral("MomentsGenerateButton"));
        QVERIFY(button);
        QCOMPARE(button->text(), lang == "en" ? QStringLiteral("Refresh moments") : QStringLiteral("刷新动态"));
        // This accepts a chip that exists but is hidden, while the next two checks demand that the
        // widgets don't exist at all.
        QVERIFY(!visible(page, QStringLiteral("MomentsRefreshChip")));
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("MomentsLoadMore")));
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("MomentsBottom")));
        // The placeholder header is asked for by the role's id.
        QVERIFY(m_server->waitForRequests(1));
        QCOMPARE(m_server->lastRequest().path, QStringLiteral("/seed/r1/400/280"));
        // The condition is never true, so this simply runs the event loop for 150 ms, giving the
        // header picture time to arrive and be painted before the shot.
        TestKit::waitFor([&] { return false; }, 150);
        shot(page, QStringLiteral("empty"));
    }

    // The feed's reasoning log opens under its own title and heading.
    void thinkingLogTexts_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("heading");
        QTest::newRow("en") << "en"
                            << "Moments logs"
                            << "Moments generation and comment reasoning";
        QTest::newRow("zh") << "zh" << QString::fromUtf8("朋友圈推理日志")
                            << QString::fromUtf8("朋友圈生成和评论推理过程");
    }
    void thinkingLogTexts() {
        QFETCH(QString, lang);
        QFETCH(QString, title);
        QFETCH(QString, heading);
        QVERIFY(TestKit::switchLanguage(lang.toLatin1().constData()));
        CharacterMomentsPage *page = openFeed();
        QVERIFY(page);
        // Started without waiting for its end, so the test can go on and inspect the log while it
        // is open.
        fireAndForget(page->showThinkingLog());
        QLabel *pill = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            // Searched from the window and not from the page, as the log needn't be a child of the
            // page.
            pill = m_host->window->findChild<QLabel *>(QStringLiteral("ThinkingLogTitle"));
            return pill && pill->isVisible();
        }));
        QCOMPARE(pill->text(), title);
        QCOMPARE(m_host->window->findChild<QLabel *>(QStringLiteral("ThinkingLogHeading"))->text(), heading);
        // Closes the log, so the task started above isn't left with an open view when cleanup()
        // takes the window down.
        m_host->nav->pop();
    }

    void unknownRoleTitle() {
        // An empty object has neither name nor id; the page must still open and finish loading.
        CharacterMomentsPage *page = openFeed(Json::object());
        QVERIFY(page);
        QCOMPARE(page->bar()->title(), QStringLiteral("Unknown role's moments"));
        QVERIFY(TestKit::switchLanguage("zh"));
        TestKit::flushEvents();
        // titleFor() is asked directly, which checks the text for the new language without
        // depending on whether the open page's bar has been redrawn.
        QCOMPARE(CharacterMomentsPage::titleFor(Json::object()), QStringLiteral("未知角色的朋友圈"));
    }

    void pictures_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("cells");
        QTest::addColumn<int>("columns");
        // The columns value isn't used for a single picture: the test checks the size of its cell
        // instead.
        QTest::newRow("1") << 1 << 1 << 1;
        QTest::newRow("3") << 3 << 3 << 2;
        QTest::newRow("6") << 6 << 6 << 3;
        // Twelve pictures still give only nine cells, three rows of three; the other three are
        // reached through the viewer.
        QTest::newRow("12") << 12 << 9 << 3;
    }
    void pictures() {
        QFETCH(int, count);
        QFETCH(int, cells);
        QFETCH(int, columns);
        // The numbers after the role are the count of moments, then the pictures, likes and
        // comments of each. Ids are the role's id and an index, so this makes r1_0 without
        // pictures; the loop adds them with addresses on the local server, so that they really
        // load.
        seedMoments(QStringLiteral("r1"), 1, 0, 0, 0);
        for (int k = 0; k < count; ++k)
            connection()->execute(
                "INSERT INTO moment_images (moment_id, image_url, image_order, created_at) VALUES (?, ?, ?, ?)",
                {QStringLiteral("r1_0"), m_server->url(QStringLiteral("/p/%1.png").arg(k)).toString(), k, seededTime(0)});
        CharacterMomentsPage *page = openFeed();
        QVERIFY(page);
        MomentItem *it = item(page, QStringLiteral("r1_0"));
        QVERIFY(it);
        auto *grid = it->findChild<MomentImageGrid *>();
        QVERIFY(grid);
        const int w = grid->width();
        // Computed from the grid's real width, so the expected cells follow the layout and not a
        // fixed number of pixels.
        const auto rects = MomentImageGrid::cellRects(count, w);
        QCOMPARE(int(rects.size()), cells);
        // The whole grid shows: no row of cells is cut off.
        QVERIFY(grid->height() >= rects.back().bottom() + 1);
        if (count == 1) {
            QCOMPARE(rects[0].height(), 120);
            // A lone picture takes 60 percent of the width, cut to a whole number: a grid 301 wide
            // gives 180.6, so 180.
            QCOMPARE(rects[0].width(), int(0.6 * w));
        } else {
            QCOMPARE(MomentImageGrid::columnsFor(count), columns);
            // Equal tops show that the second cell stands beside the first and not under it.
            QCOMPARE(rects[1].top(), rects[0].top());
        }
        // The grid's width is the feed's width less 88.
        QCOMPARE(w, it->width() - MomentItem::kColumnInset);
        TestKit::waitFor([&] { return false; }, 200);
        shot(page, QStringLiteral("pictures_%1").arg(count));
    }

    void typingLine_data() { emptyFeed_data(); }
    void typingLine() {
        QFETCH(QString, lang);
        m_lang = lang;
        QVERIFY(TestKit::switchLanguage(lang.toLatin1().constData()));
        seedMoments(QStringLiteral("r1"), 2, 0, 1, 1);
        // Set before the reply is asked for, so the script keeps its answer back and the typing
        // line stays up long enough to inspect.
        m_script->hold = true;
        CharacterMomentsPage *page = openFeed();
        QVERIFY(page);
        // Not awaited: the task can't finish while the script holds the answer, so waiting here
        // would block the test.
        fireAndForget(page->controller()->generateAIReply(QStringLiteral("r1_1"), QStringLiteral("hi")));
        QLabel *typing = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            // The row is looked up again on each try, since a pointer kept from an earlier try
            // might belong to a row that has since been replaced.
            MomentItem *it = page->itemFor(QStringLiteral("r1_1"));
            typing = it ? it->findChild<QLabel *>(QStringLiteral("MomentTyping")) : nullptr;
            return typing != nullptr;
        }));
        QCOMPARE(typing->text(), lang == "en" ? QStringLiteral("Lia is typing") : QStringLiteral("Lia正在输入"));
        // The likes and comments box sits under the time and chips.
        TestKit::flushEvents();
        MomentItem *it = page->itemFor(QStringLiteral("r1_1"));
        QVERIFY(it);
        QWidget *box = typing->parentWidget();
        QWidget *time = it->findChild<QWidget *>(QStringLiteral("MomentTime"));
        // Geometry is relative to the parent widget, so the two positions can be compared only
        // because both share one parent.
        QVERIFY(box && time && box->parentWidget() == time->parentWidget());
        QVERIFY(box->geometry().top() > time->geometry().bottom());
        shot(page, QStringLiteral("typing"));
        // The answer is released and waited for, so no reply is still running when cleanup()
        // destroys the page.
        m_script->hold = false;
        QVERIFY(TestKit::waitFor([&] { return !page->controller()->isReplying(QStringLiteral("r1_1")); }));
    }

    // A role whose manager another holder keeps loaded (the scheduler, a chat's moment card):
    // the feed's first frame shows those moments, only the rows in view built, before the
    // start-up and its refresh; the refresh then brings a change made meanwhile into the same
    // row, and writes wait for the start-up.
    void loadedMomentsShowBeforeTheRefresh() {
        seedMoments(QStringLiteral("r1"), 45, 2, 1, 3);
        // Holding this pointer to the end of the test keeps the manager and its moments loaded
        // while the page is built.
        auto kept = MomentsManager::instance(QStringLiteral("r1"));
        wait(kept->refreshMoments());
        while (kept->hasMore()) wait(kept->loadMoreMoments());
        QCOMPARE(kept->moments().size(), 45);
        const QString newest = text(kept->moments().front(), "id");
        // Written straight to the database behind the manager's back: the manager still holds
        // "post 44", and only a refresh can bring in the new text.
        connection()->execute("UPDATE moments SET content = ? WHERE id = ?",
                              {QStringLiteral("edited elsewhere"), newest});

        auto *page = new CharacterMomentsPage(roleLia(), {});
        // Not loading and not initialised is the state under test: there are moments to show, but
        // the start-up hasn't run.
        QVERIFY(!page->controller()->isLoading());
        QVERIFY(!page->controller()->isInitialized());
        QCOMPARE(page->controller()->moments().size(), 45);
        m_host->nav->push(page, QStringLiteral("/character_moments"));
        // Shown: the rows in view are there at once, the rest follow turn by turn.
        MomentItem *first = page->itemFor(newest);
        QVERIFY(first);
        QVERIFY(!page->controller()->isInitialized());
        const int atOnce = page->list()->builtRowCount();
        // A range and not an exact count, because the number depends on font and row heights. The
        // upper bound shows that only a few of the 45 rows were built.
        QVERIFY2(atOnce >= 2 && atOnce <= 8, qPrintable(QString::number(atOnce)));
        for (int i : page->list()->builtRows())
            QVERIFY(page->list()->rowRect(i).top() < page->list()->scrollOffset() + page->list()->viewport()->height());
        auto *content = first->findChild<MarkdownBubbleText *>(QStringLiteral("MomentContent"));
        QVERIFY(content);
        QCOMPARE(content->content(), QStringLiteral("post 44"));
        // Before the start-up ends a like changes nothing.
        wait(page->toggleLike(newest));
        // 45 moments with one like each make 45 rows; a like that had gone through would have
        // changed the count.
        QCOMPARE(rowCount("moment_likes"), 45);

        QVERIFY(TestKit::waitFor([&] { return page->controller()->isInitialized(); }));
        // content was found before the refresh, so new text in that same widget proves the row was
        // updated in place and not built anew.
        QVERIFY(TestKit::waitFor([&] { return content->content() == QStringLiteral("edited elsewhere"); }));
        QCOMPARE(page->itemFor(newest), first);
        QVERIFY(page->list()->builtRowCount() > atOnce);
    }

    // A picture asks the loader on the next turn: an address replaced within the turn (a row
    // updated as it is built) is never fetched. The loaded picture paints with its corners.
    void pictureFetchesOnlyItsLatestAddress() {
        MomentPicture picture;
        picture.resize(80, 60);
        picture.setRadius(4);
        picture.show();
        m_server->clearRequests();
        picture.setUrl(m_server->url(QStringLiteral("/old.png")).toString());
        picture.setUrl(m_server->url(QStringLiteral("/new.png")).toString());
        // Loading is reported as soon as an address is set, although the request itself goes out
        // only later.
        QCOMPARE(picture.state(), MomentPicture::State::Loading);
        QVERIFY(TestKit::waitFor([&] { return picture.state() == MomentPicture::State::Loaded; }));
        QStringList paths;
        for (const auto &request : m_server->requests()) paths << request.path;
        // Compares the whole list, so a second fetch of the new address would fail here just as a
        // fetch of the old one would.
        QCOMPARE(paths, QStringList{QStringLiteral("/new.png")});
        TestKit::waitFor([&] { return false; }, 100); // the scaled copy, made off the event loop
        const QImage shown = picture.grab().toImage();
        // The centre of an 80 by 60 picture lies well away from the rounded corners, so the served
        // colour appears there unblended.
        QCOMPARE(shown.pixelColor(40, 30).rgb(), QColor(0x3366aa).rgb());
    }

    void noInteractionBox() {
        seedMoments(QStringLiteral("r1"), 1);
        CharacterMomentsPage *page = openFeed();
        QVERIFY(page);
        MomentItem *it = item(page, QStringLiteral("r1_0"));
        QVERIFY(it);
        QVERIFY(!visible(it, QStringLiteral("MomentInteraction")));
        // The chip and the bottom line are the counterpart of emptyFeed(): one moment is enough to
        // bring up both.
        QVERIFY(visible(page, QStringLiteral("MomentsRefreshChip")));
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("MomentsBottom")));
    }

    void likeTwice() {
        seedMoments(QStringLiteral("r1"), 1);
        CharacterMomentsPage *page = openFeed();
        QVERIFY(page);
        wait(page->toggleLike(QStringLiteral("r1_0")));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Like success"));
        TestKit::flushEvents();
        auto *chip = item(page, QStringLiteral("r1_0"))->findChild<QPushButton *>(QStringLiteral("MomentLikeChip"));
        // Polled, since the row may take up the new state a little after the toast has appeared.
        QVERIFY(TestKit::waitFor([&] { return chip->property("liked").toBool(); }));
        wait(page->toggleLike(QStringLiteral("r1_0")));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Like canceled"));
        QVERIFY(TestKit::waitFor([&] {
            MomentItem *it = page->itemFor(QStringLiteral("r1_0"));
            return it && !it->findChild<QPushButton *>(QStringLiteral("MomentLikeChip"))->property("liked").toBool();
        }));
    }

    void commentFlow() {
        seedMoments(QStringLiteral("r1"), 2);
        CharacterMomentsPage *page = openFeed();
        QVERIFY(page);
        // Blank: a warning, nothing stored.
        page->toggleCommentInput(QStringLiteral("r1_1"));
        wait(page->submitComment(QStringLiteral("r1_1")));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Please enter comment content"));
        QCOMPARE(rowCount("moment_comments"), 0);
        // A's text stays while B's input is open.
        auto field = [&](const QString &id) -> TextareaWithFullScreen * {
            TextareaWithFullScreen *f = nullptr;
            TestKit::waitFor([&] {
                MomentItem *it = page->itemFor(id);
                f = it ? it->findChild<TextareaWithFullScreen *>(QStringLiteral("MomentCommentField")) : nullptr;
                return f && f->isVisibleTo(it);
            });
            return f;
        };
        TextareaWithFullScreen *a = field(QStringLiteral("r1_1"));
        QVERIFY(a);
        a->field()->setPlainText(QStringLiteral("draft A"));
        page->toggleCommentInput(QStringLiteral("r1_0"));
        QVERIFY(field(QStringLiteral("r1_0")));
        // Opening r1_1 again must bring back its own draft, which shows that drafts are kept per
        // moment and not in one shared field.
        page->toggleCommentInput(QStringLiteral("r1_1"));
        QCOMPARE(field(QStringLiteral("r1_1"))->text(), QStringLiteral("draft A"));
        // Publish: stored as ME, input closed, then the role answers.
        field(QStringLiteral("r1_1"))->field()->setPlainText(QStringLiteral("nice"));
        wait(page->submitComment(QStringLiteral("r1_1")));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Comment published success"));
        // An empty id means that no input is open.
        QCOMPARE(page->activeCommentMomentId(), QString());
        const Json comments = stored(QStringLiteral("r1_1"))["comments"];
        // At least one and not exactly one, because the role's reply may already be stored by now.
        // The user's comment comes first either way.
        QVERIFY(comments.size() >= 1);
        QCOMPARE(text(comments[0], "user"), QStringLiteral("ME"));
        QCOMPARE(text(comments[0], "content"), QStringLiteral("nice"));
        QVERIFY(TestKit::waitFor([&] { return stored(QStringLiteral("r1_1"))["comments"].size() == 2; }));
    }

    void deleteMomentSwipe() {
        seedMoments(QStringLiteral("r1"), 2, 2, 1, 1);
        CharacterMomentsPage *page = openFeed();
        QVERIFY(page);
        // The answer is set ahead under the dialog's object name, so the coming call gets it
        // without a click. It serves one dialog, so the second call needs its own.
        DialogAwait::setNextAnswer(QStringLiteral("MomentDeleteDialog"), QDialog::Rejected);
        QVERIFY(!wait(page->confirmDeleteMoment(QStringLiteral("r1_0"))));
        QCOMPARE(rowCount("moments"), 2);
        DialogAwait::setNextAnswer(QStringLiteral("MomentDeleteDialog"), QDialog::Accepted);
        QVERIFY(wait(page->confirmDeleteMoment(QStringLiteral("r1_0"))));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Moment deleted success"));
        QCOMPARE(rowCount("moments"), 1);
        // Two moments with two pictures, one like and one comment each started with 4, 2 and 2
        // rows. Half of each must remain: the deletion takes its dependent rows along and spares
        // the other moment's.
        QCOMPARE(rowCount("moment_images"), 2);
        QCOMPARE(rowCount("moment_likes"), 1);
        QCOMPARE(rowCount("moment_comments"), 1);
        QVERIFY(TestKit::waitFor([&] { return page->controller()->moments().size() == 1; }));
    }

    void editMoment() {
        seedMoments(QStringLiteral("r1"), 1);
        CharacterMomentsPage *page = openFeed();
        QVERIFY(page);
        // Spaces alone count as empty: the warning shows and the stored text stays "post 0".
        wait(page->saveEditedMoment(QStringLiteral("r1_0"), QStringLiteral("  ")));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Please enter moment content..."));
        QCOMPARE(text(stored(QStringLiteral("r1_0")), "content"), QStringLiteral("post 0"));
        // Through the dialog.
        fireAndForget(page->editMoment(QStringLiteral("r1_0")));
        QDialog *dialog = WidgetTestHost::dialog(QStringLiteral("MomentEditDialog"));
        QVERIFY(dialog);
        auto *f = dialog->findChild<TextareaWithFullScreen *>(QStringLiteral("MomentEditField"));
        QCOMPARE(f->text(), QStringLiteral("post 0"));
        f->setText(QStringLiteral("new"));
        QVERIFY(WidgetTestHost::click(dialog, "MomentEditSave"));
        QVERIFY(TestKit::waitFor([&] { return WidgetTestHost::toast() == QStringLiteral("Moment edited success"); }));
        QCOMPARE(text(stored(QStringLiteral("r1_0")), "content"), QStringLiteral("new"));
    }

    void commentEditOfDeletedMoment() {
        seedMoments(QStringLiteral("r1"), 1, 0, 0, 1);
        CharacterMomentsPage *page = openFeed();
        QVERIFY(page);
        // Deleted through the manager, not the page, as if another holder had removed the moment
        // while this feed was open.
        wait(page->controller()->manager()->deleteMoment(QStringLiteral("r1_0")));
        // Clears earlier toasts, so the text read next can only come from the edit below.
        ToastUtils::clearSnackBars();
        wait(page->saveEditedComment(QStringLiteral("r1_0"), 0, QStringLiteral("x")));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Comment edited failed, please try again"));
        wait(page->deleteComment(QStringLiteral("r1_0"), 0));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Comment deleted failed, please try again"));
    }

    void headerPicture() {
        Json updated;
        // The callback is how the page passes a changed role back to whoever opened it; the test
        // keeps the last one to compare.
        CharacterMomentsPage *page = openFeed(roleLia(), [&](const Json &role) { updated = role; });
        QVERIFY(page);
        // The selector's callback is what the choice runs; the header follows at once.
        const QString address = m_server->url(QStringLiteral("/h.png")).toString();
        fireAndForget(page->showHeaderImageEditDialog());
        QWidget *selector = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            selector = m_host->nav->findChild<QWidget *>(QStringLiteral("ImageSelectorDialog"));
            return selector && selector->isVisible();
        }));
        auto *url = selector->findChild<QLineEdit *>(QStringLiteral("ImageSelectorUrl"));
        QVERIFY(url);
        url->setText(address);
        auto *confirm = selector->findChild<QPushButton *>(QStringLiteral("ImageSelectorConfirm"));
        // The button stays disabled until the dialog accepts the address, and clicking a disabled
        // button does nothing, so this wait comes first.
        QVERIFY(TestKit::waitFor([&] { return confirm->isEnabled(); }));
        confirm->click();
        QVERIFY(TestKit::waitFor([&] { return text(updated, "headerImage") == address; }));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Background image updated success"));
        // The controller's own copy of the role must change too, not just the one given to the
        // callback.
        QCOMPARE(text(page->controller()->currentRoleConfig(), "headerImage"), address);
    }

    void attachmentPicture() {
        seedMoments(QStringLiteral("r1"), 1, 4);
        CharacterMomentsPage *page = openFeed();
        QVERIFY(page);
        const QString address = m_server->url(QStringLiteral("/a.png")).toString();
        fireAndForget(page->showImageEditDialog(QStringLiteral("r1_0"), {}));
        QWidget *selector = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            selector = m_host->nav->findChild<QWidget *>(QStringLiteral("ImageSelectorDialog"));
            return selector && selector->isVisible();
        }));
        selector->findChild<QLineEdit *>(QStringLiteral("ImageSelectorUrl"))->setText(address);
        auto *confirm = selector->findChild<QPushButton *>(QStringLiteral("ImageSelectorConfirm"));
        QVERIFY(TestKit::waitFor([&] { return confirm->isEnabled(); }));
        confirm->click();
        QVERIFY(TestKit::waitFor(
            [&] { return WidgetTestHost::toast() == QStringLiteral("Attachment image updated success"); }));
        // The moment had four pictures and ends with one, so the choice replaces the whole set
        // instead of adding to it.
        QCOMPARE(rowCount("moment_images"), 1);
    }

    void viewer_data() {
        QTest::addColumn<bool>("imageSwitch");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("edit");
        // Editing needs both the image switch and an access key; the two rows below each take one
        // of them away.
        QTest::newRow("on with key") << true << "K" << true;
        QTest::newRow("on without key") << true << "" << false;
        QTest::newRow("off") << false << "K" << false;
    }
    void viewer() {
        QFETCH(bool, imageSwitch);
        QFETCH(QString, key);
        QFETCH(bool, edit);
        seedMoments(QStringLiteral("r1"), 1, 12);
        CharacterMomentsPage *page = openFeed();
        QVERIFY(page);
        MomentsFeedController::Settings s = page->controller()->settings();
        s.enableImageGeneration = imageSwitch;
        s.unsplashAccessKey = key;
        page->controller()->setSettings(s);
        // Twelve pictures have indexes 0 to 11, so 10 opens on the eleventh and leaves exactly one
        // to page to.
        fireAndForget(page->showImageGallery(QStringLiteral("r1_0"), 10));
        MomentImageViewer *viewer = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (viewer = m_host->nav->findChild<MomentImageViewer *>()) != nullptr; }));
        TestKit::flushEvents();
        QCOMPARE(viewer->index(), 10);
        auto *editButton = viewer->findChild<QToolButton *>(QStringLiteral("MomentViewerEdit"));
        // Holds whether the button is left out or merely hidden, so the test doesn't tie the
        // viewer to either way.
        QCOMPARE(editButton != nullptr && editButton->isVisibleTo(viewer), edit);
        // Paging reaches the twelfth picture and stops there; the share keeps the tapped one.
        viewer->showIndex(11);
        viewer->showIndex(12);
        QCOMPARE(viewer->index(), 11);
        wait(viewer->share());
        QCOMPARE(m_shared->texts.size(), 1);
        QCOMPARE(m_shared->texts[0].first, QStringLiteral("Share image: https://img/0/10"));
        QCOMPARE(m_shared->texts[0].second, QStringLiteral("Moments image share"));
    }

    void rolesTabOpensFeed() {
        // The roles page doesn't open the feed itself but calls this hook, so the test supplies
        // one that opens the real page.
        RoleListPage::setMomentsOpener([](QWidget *context, const Json &role, std::function<void(const Json &)> onUpdate) {
            CharacterMomentsPage::open(context, role, std::move(onUpdate));
        });
        auto *roles = new RoleListPage;
        m_host->nav->push(roles, QStringLiteral("/roles"));
        QVERIFY(TestKit::waitFor([&] { return roles->isLoaded(); }));
        TestKit::flushEvents();
        QToolButton *button = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            // Cards may exist without being shown, so only a button visible within the page is
            // taken for the click.
            for (auto *b : roles->findChildren<QToolButton *>(QStringLiteral("roleCardMoments")))
                if (b->isVisibleTo(roles)) button = b;
            return button != nullptr;
        }));
        QVERIFY(button->isEnabled());
        QCOMPARE(button->toolTip(), QStringLiteral("Moments"));
        button->click();
        CharacterMomentsPage *page = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (page = m_host->nav->findChild<CharacterMomentsPage *>()) != nullptr; }));
        QVERIFY(TestKit::waitFor([&] { return !page->controller()->isLoading(); }));
        // The hook is static and cleanup() doesn't touch it, so it is cleared here.
        RoleListPage::setMomentsOpener({});
    }

    void screenshotShare() {
        seedMoments(QStringLiteral("r1"), 3);
        Json role = roleLia();
        // The name that would break a file path serves the whole flow: the file must land flat in
        // the temporary directory, while the shared text still shows the name as written.
        role["name"] = "../x/y";
        // Sharing the file throws, which drives the page to its fallback of sharing text; the
        // success toast is still expected.
        m_shared->failFiles = true;
        CharacterMomentsPage *page = openFeed(role);
        QVERIFY(page);
        fireAndForget(page->shareScreenshot());
        fireAndForget(page->shareScreenshot()); // the second click does nothing
        QVERIFY(TestKit::waitFor([&] { return !page->isSharingScreenshot(); }));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Moments screenshot saved and shared"));
        const QStringList files =
            QDir(DataRoot::temporaryRoot()).entryList({QStringLiteral("kovra_moments_*.png")}, QDir::Files);
        // Exactly one file shows that the second call was turned away while the first was running.
        QCOMPARE(files.size(), 1);
        QImage png(DataRoot::temporaryRoot() + QLatin1Char('/') + files.first());
        // The picture is rendered at three times the width of the view, so a view 500 wide gives
        // 1500 pixels.
        QCOMPARE(png.width(), page->list()->viewport()->width() * 3);
        QCOMPARE(m_shared->texts.size(), 1);
        QCOMPARE(m_shared->texts[0].first, QStringLiteral("Screenshot from Kovra: ../x/y"));
        QCOMPARE(m_shared->texts[0].second, QStringLiteral("Kovra screenshot"));
    }

    void screenshotClosedMidShare() {
        CharacterMomentsPage *page = openFeed();
        QVERIFY(page);
        fireAndForget(page->shareScreenshot());
        ToastUtils::clearSnackBars();
        // The page closes while its share is still under way; the task must notice this and
        // neither use the page nor report on it.
        m_host->nav->pop();
        // Runs the event loop long enough for a late toast to appear, since checking at once would
        // prove nothing.
        TestKit::waitFor([&] { return false; }, 600);
        QCOMPARE(WidgetTestHost::toast(), QString());
    }

    void clearAll() {
        seedMoments(QStringLiteral("r1"), 1050);
        CharacterMomentsPage *page = openFeed();
        QVERIFY(page);
        // The loading state may come and go between two polls, so it is latched from the changed
        // signal. Connecting before the clearing starts makes sure no change is missed.
        bool spinner = false;
        connect(page->controller(), &MomentsFeedController::changed, this,
                [&] { spinner = spinner || page->controller()->isLoading(); });
        fireAndForget(page->clearAllMoments());
        QVERIFY(TestKit::waitFor([&] { return !page->controller()->isLoading(); }, TestKit::kPatienceMs));
        // Without this check the wait above would also pass if loading had never begun.
        QVERIFY(spinner);
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Moments cleared"));
        QCOMPARE(rowCount("moments"), 0);
        TestKit::flushEvents();
        QVERIFY(TestKit::waitFor([&] { return page->findChild<QWidget *>(QStringLiteral("MomentsEmpty")) != nullptr; }));
    }

    void failingSecureStore() {
        CharacterMomentsPage *page = openFeed();
        QVERIFY(page);
        auto vault = std::make_unique<StorageTest::MemoryVault>();
        vault->failWrites = true;
        // Swapped in after the page has opened, so only the saving meets the failing store and not
        // the start-up.
        KeyVault::replace(std::move(vault));
        MomentsFeedController::Settings s = page->controller()->settings();
        s.unsplashAccessKey = QStringLiteral("K");
        QVERIFY(!wait(page->saveSettings(s)));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Operation failed, please try again"));
        // Drops the failing vault, so tests after this one don't inherit it.
        KeyVault::replace(nullptr);
    }

    void settingsChoiceServesNextGeneration() {
        // Replaces the single config from init(), and has to come before the page opens. Config b
        // is marked inactive, so it can become the current one only through the explicit choice
        // below.
        storeJson("api_configs",
                  Json::array({apiConfig("{\"id\":\"a\"}"),
                               apiConfig("{\"id\":\"b\",\"isActive\":\"false\",\"summaryModel\":\"sb\"}")}));
        CharacterMomentsPage *page = openFeed();
        QVERIFY(page);
        MomentsFeedController::Settings s = page->controller()->settings();
        s.selectedApiId = QStringLiteral("b");
        QVERIFY(wait(page->saveSettings(s)));
        QCOMPARE(toQString((*page->controller()->currentApiConfig())["id"].get<std::string>()), QStringLiteral("b"));
        // The choice must also reach the preferences, or it would be lost with the controller.
        QCOMPARE(Preferences::instance().getString(QStringLiteral("moments_selected_api_id")), QStringLiteral("b"));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the generated .moc has to be included after it;
// without that the meta-object code is missing at link time.
KOVRA_TEST_MAIN(TestCharacterMomentsPage)
#include "tst_character_moments_page.moc"
