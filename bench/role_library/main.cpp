// The Roles tab over a large library: 1,000 roles (or the count given as the first argument
// or in KOVRA_BENCH_ROLES), a tenth of them with 60 KB inline avatars and a fifth with
// background pictures. Prints the time from a refresh to the first painted frame, the
// longest UI stall of one pin made on the tab and the time until its write reached the
// preferences file, the opening read of a chat of one role and of a group chat of five (the
// record with its roles brought up to date, as the Chat tab opens it) with its longest UI
// stall, and the resident memory (before the chats are opened).
#include "BenchKit.h"
#include "BenchTask.h"
#include "StallMeter.h"
#include "core/Json.h"
#include "pages/roles/RoleListPage.h"
#include "platform/Preferences.h"
#include "services/roles/RoleLibrary.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"
#include "widgets/rows/LazyRowList.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <cstdio>
#include <optional>

namespace {

QByteArray noisePicture(int w, int h, int seed, const char *format) {
    QImage image(w, h, QImage::Format_RGB32);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            image.setPixel(i, y, x);
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Paint) painted = true;
        return false;
    }
};

int roleCount(int argc, char **argv) {
    QByteArray given = argc > 1 ? QByteArray(argv[1]) : qgetenv("KOVRA_BENCH_ROLES");
    bool ok = false;
    const int n = given.toInt(&ok);
    return ok && n > 0 ? n : 1000;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const int count = roleCount(argc, argv);
    const QString home = BenchKit::privateHome();
    PathUtils::init();

    // A 60 KB inline avatar: noise JPEG grown to about 60 KB of Base64.
    QByteArray avatar = noisePicture(160, 160, 7, "JPG");
    const std::string inlineAvatar = "data:image/jpeg;base64," + avatar.toBase64().toStdString();
    const QByteArray background = noisePicture(1280, 720, 3, "JPG");
    Json roles = Json::array();
    for (int i = 0; i < count; ++i) {
        Json r = Json::object();
        r["id"] = "role-" + std::to_string(i);
        r["name"] = "Role " + std::to_string(count - i);
        r["avatar"] = i % 10 == 0 ? inlineAvatar : "rel://avatar_" + std::to_string(i) + ".jpg";
        r["desp"] = std::string(400, 'd');
        r["is_pinned"] = i % 97 == 0 ? "true" : "false";
        if (i % 5 == 1) {
            const QString name = QStringLiteral("background_%1.jpg").arg(i);
            QFile f(home + QLatin1Char('/') + name);
            if (f.open(QIODevice::WriteOnly)) f.write(background);
            r["background"] = "rel://" + name.toStdString();
        }
        roles.push_back(r);
    }
    Preferences::instance().setString(QStringLiteral("role_configs"), dumpJson(roles));
    std::printf("role_configs: %.1f MB\n",
                Preferences::instance().getString(QStringLiteral("role_configs")).size() / 1e6);

    QWidget window;
    window.resize(600, 1000);
    auto *page = new RoleListPage(&window);
    page->resize(window.size());
    window.show();
    PaintWatch watch;
    std::vector<double> firstFrame;
    double firstStall = 0;
    for (int run = 0; run < 5; ++run) {
        page->list()->viewport()->installEventFilter(&watch);
        watch.painted = false;
        std::optional<BenchKit::StallMeter> meter(std::in_place, 1);
        QElapsedTimer t;
        t.start();
        page->refreshTab();
        while (!(page->isLoaded() && watch.painted && page->list()->builtRowCount() > 0))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        firstFrame.push_back(t.nsecsElapsed() / 1e6);
        if (run == 0) {
            firstStall = double(meter->longest());
            if (qEnvironmentVariableIsSet("KOVRA_BENCH_GAPS")) {
                std::printf("  first refresh gaps:");
                for (const auto &g : meter->gaps()) std::printf(" [%lld+%lld]", g.first, g.second - g.first);
                std::printf("\n");
            }
        }
        meter.reset();
        page->list()->viewport()->removeEventFilter(&watch);
        page->list()->viewport()->update();
    }
    std::printf("first refresh after the list was stored: %.1f ms\n", firstFrame.front());
    BenchKit::figure(QStringLiteral("first refresh after the list was stored"), firstFrame.front());
    std::printf("first refresh after the list was stored: longest UI stall %.0f ms\n", firstStall);
    BenchKit::figure(QStringLiteral("first refresh: longest UI stall"), firstStall);
    BenchKit::report(QStringLiteral("refreshTab to first painted frame"), firstFrame);
    std::printf("rows built: %d of %d\n", page->list()->builtRowCount(), page->list()->rowCount());

    // Pins made on the tab, as a click would: the longest gap of a 1 ms timer on the UI
    // thread from the click until the preferences file holds the change.
    std::vector<double> stalls, writes;
    const QString target = QStringLiteral("role-%1").arg(count / 2);
    for (int run = 0; run < 5; ++run) {
        Preferences::instance().flush();
        const int writesBefore = Preferences::instance().fileWriteCount();
        BenchKit::StallMeter meter(1);
        QElapsedTimer t;
        t.start();
        page->togglePinRole(target);
        while (Preferences::instance().fileWriteCount() == writesBefore && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        writes.push_back(t.nsecsElapsed() / 1e6);
        stalls.push_back(double(meter.longest()));
        if (qEnvironmentVariableIsSet("KOVRA_BENCH_GAPS")) {
            std::printf("  gaps:");
            for (const auto &g : meter.gaps()) std::printf(" [%lld+%lld]", g.first, g.second - g.first);
            std::printf("\n");
        }
    }
    BenchKit::report(QStringLiteral("one pin: longest UI stall"), stalls);
    BenchKit::report(QStringLiteral("one pin: written to the file after"), writes);
    std::printf("roles: %d\n", count);
    std::printf("resident memory: %.1f MiB\n", BenchKit::residentMiB());

    // A chat opened from the Chat tab: its record with the role (or the group's roles) as
    // stored now, read right after a pin and again with the list unchanged.
    StorageService storage(Preferences::instance());
    Json single = Json::object();
    single["id"] = "bench-single";
    single["title"] = "one role";
    single["role"] = roles[size_t(count / 3 + 1)];
    Json group = Json::object();
    group["id"] = "bench-group";
    group["title"] = "five roles";
    group["is_group_chat"] = true;
    group["roles"] = Json::array();
    for (int i = 1; i <= 5; ++i) group["roles"].push_back(roles[size_t(i * count / 6 + 1)]);
    BenchKit::run(storage.chats().saveChatRecord(single));
    BenchKit::run(storage.chats().saveChatRecord(group));
    std::vector<double> opens, openStalls;
    for (int run = 0; run < 6; ++run) {
        if (run % 2 == 0) page->togglePinRole(target);
        BenchKit::StallMeter meter(1);
        QElapsedTimer t;
        t.start();
        const Json one = BenchKit::run(storage.chats().getLatestChatRecordById(QStringLiteral("bench-single")));
        const Json five = BenchKit::run(storage.chats().getLatestChatRecordById(QStringLiteral("bench-group")));
        opens.push_back(t.nsecsElapsed() / 1e6);
        openStalls.push_back(double(meter.longest()));
        if (one["role"]["id"] != single["role"]["id"] || five["roles"].size() != 5) {
            std::printf("the opened chats lost their roles\n");
            return 1;
        }
    }
    BenchKit::report(QStringLiteral("open two chats: records with their roles"), opens);
    BenchKit::report(QStringLiteral("open two chats: longest UI stall"), openStalls);
    Preferences::instance().flush();
    return 0;
}
