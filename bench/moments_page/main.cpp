// The moments feed of 1,000 loaded moments (Markdown, 1 to 12 pictures, 10 comments each):
// the time to the first frame (after a first small feed of the process, see below), the cost of 1,000 px scroll steps
// (mean and 95th percentile), one like's row update, and the screenshot's capture and PNG encoding of a 900 x 1000 view
// with the longest event-loop stall while it encodes. `--moments N` changes the 1,000.

#include "BenchKit.h"
#include "BenchTask.h"
#include "StallMeter.h"
#include "pages/moments/CharacterMomentsPage.h"
#include "pages/moments/MomentItem.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/moments/MomentsManager.h"
#include "widgets/capture/ShareCapture.h"
#include "widgets/logo/AppLogo.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/theme/AppTheme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

void seed(const QString &roleId, int count) {
    DbService db;
    SqlConnectionPtr c = BenchKit::run(db.database());
    c->transaction([&] {
        for (int i = 0; i < count; ++i) {
            const QString id = roleId + QStringLiteral("_%1").arg(i, 4, 10, QLatin1Char('0'));
            const QString time = QDateTime(QDate(2024, 1, 1), QTime(0, 0))
                                     .addSecs(qint64(i) * 60)
                                     .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
            c->execute("INSERT INTO moments (id, role_id, role_name, role_avatar, content, timestamp, created_at, "
                       "updated_at, related_chat_records) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {id, roleId, QStringLiteral("Lia"), QString(),
                        QStringLiteral("**Post %1** by the sea, with `code` and a [link](https://example.com)\n\n"
                                       "- one\n- two")
                            .arg(i),
                        time, time, time, QStringLiteral("[]")});
            const int pictures = 1 + i % 12;
            for (int k = 0; k < pictures; ++k)
                c->execute("INSERT INTO moment_images (moment_id, image_url, image_order, created_at) VALUES (?, ?, ?, ?)",
                           {id, QStringLiteral("http://127.0.0.1:9/%1/%2.jpg").arg(i).arg(k), k, time});
            for (int k = 0; k < 10; ++k)
                c->execute("INSERT INTO moment_comments (moment_id, user_name, content, created_at) VALUES (?, ?, ?, ?)",
                           {id, k % 2 ? QStringLiteral("Lia") : QStringLiteral("ME"),
                            QStringLiteral("comment %1 on post %2").arg(k).arg(i), time});
        }
    });
}

// Opens the feed of a role whose manager holds its loaded moments, and returns the time to
// its first frame (the page shown, its events handled, painted).
double openFeed(const Json &role, std::unique_ptr<CharacterMomentsPage> &page) {
    QElapsedTimer open;
    open.start();
    page = std::make_unique<CharacterMomentsPage>(role, CharacterMomentsPage::RoleUpdated{});
    page->resize(900, 1000);
    page->show();
    while (page->controller()->isLoading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QCoreApplication::processEvents();
    page->repaint();
    return double(open.nsecsElapsed()) / 1e6;
}

void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char *argv[]) {
    BenchKit::privateHome();
    QApplication app(argc, argv);
    AppTheme::apply(app, QColor(0xFFD4AF37));
    // As the main window does at start-up: the logo (the avatar of a role without one) is
    // decoded then, not by the first page that shows it.
    app.setWindowIcon(AppLogo::windowIcon());
    const int moments = std::max(1, BenchKit::intOption("moments", 1000));
    seed(QStringLiteral("r0"), 3);
    seed(QStringLiteral("r1"), moments);
    // The feeds' pages all loaded (for r1 50 pages of 20) before a page is timed, as another
    // holder of the managers (the scheduler, a chat's moment card) keeps them.
    auto loadAll = [](const QString &key) {
        auto manager = MomentsManager::instance(key);
        BenchKit::run(manager->refreshMoments());
        while (manager->hasMore()) BenchKit::run(manager->loadMoreMoments());
    };
    loadAll(QStringLiteral("r0"));
    loadAll(QStringLiteral("r1"));

    // The process's first page pays for what a running application has done before (styles,
    // fonts, icons, the Markdown and LivePage patterns): a feed of 3 moments, then closed.
    std::unique_ptr<CharacterMomentsPage> warm;
    BenchKit::report(QStringLiteral("first frame of the process's first feed (3 moments)"),
                     {openFeed(Json{{"id", "r0"}, {"name", "Mia"}}, warm)});
    settle(200);
    warm.reset();
    settle(50);

    std::unique_ptr<CharacterMomentsPage> opened;
    BenchKit::report(QStringLiteral("first frame of %1 moments").arg(BenchKit::countText(moments)),
                     {openFeed(Json{{"id", "r1"}, {"name", "Lia"}}, opened)});
    CharacterMomentsPage &page = *opened;
    if (page.controller()->moments().size() < moments) {
        std::fprintf(stderr, "the feed shows %lld moments\n",
                     static_cast<long long>(page.controller()->moments().size()));
        return 1;
    }
    settle(200);

    LazyRowList *list = page.list();
    std::vector<double> steps;
    for (int i = 0; i < 60 && list->scrollOffset() < list->maxScrollOffset(); ++i) {
        QElapsedTimer t;
        t.start();
        list->scrollTo(list->scrollOffset() + 1000);
        QCoreApplication::processEvents();
        list->viewport()->repaint();
        steps.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(steps.begin(), steps.end());
    double sum = 0;
    for (double s : steps) sum += s;
    std::printf("scroll step of 1000 px: mean %.2f ms, p95 %.2f ms (%zu steps)\n", sum / double(steps.size()),
                steps[size_t(double(steps.size() - 1) * 0.95)], steps.size());
    BenchKit::figure(QStringLiteral("scroll step of 1000 px, p95"), steps[size_t(double(steps.size() - 1) * 0.95)]);

    // One like: the manager's change and the row updated in place.
    list->scrollTo(0);
    settle(100);
    const QString first = toQString(page.controller()->moments().front().value("id", std::string()));
    std::vector<double> likes;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        BenchKit::run(page.toggleLike(first));
        settle(0);
        QCoreApplication::processEvents();
        likes.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    BenchKit::report(QStringLiteral("like with row update"), likes);

    // The screenshot of the 900 x 1000 page's viewport at ratio 3, and the event loop meanwhile.
    QElapsedTimer cap;
    cap.start();
    const QImage image = ShareCapture::render(list->viewport());
    const double captureMs = double(cap.nsecsElapsed()) / 1e6;
    const QString path = QDir::tempPath() + QStringLiteral("/bench_moments_page.png");
    BenchKit::StallMeter stall;
    QElapsedTimer enc;
    enc.start();
    BenchKit::run(ShareCapture::writePng(image, path));
    std::printf("screenshot %dx%d: capture %.1f ms, encode %.1f ms, longest stall while encoding %lld ms\n",
                image.width(), image.height(), captureMs, double(enc.nsecsElapsed()) / 1e6,
                static_cast<long long>(stall.longest()));
    BenchKit::figure(QStringLiteral("screenshot capture"), captureMs);
    BenchKit::figure(QStringLiteral("screenshot, longest stall while encoding"), double(stall.longest()));
    QFile::remove(path);
    return 0;
}
