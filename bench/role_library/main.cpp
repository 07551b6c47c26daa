// The Roles tab over a large library: 1,000 roles, 100 of them with 60 KB inline avatars and
// 200 with background pictures. Prints the time from a refresh to the first painted frame,
// the cost of one pin (read, change, write of the whole list) and the resident memory.
#include "BenchKit.h"
#include "BenchTask.h"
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
#include <QTextStream>
#include <cstdio>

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

long residentKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QString home = BenchKit::privateHome();
    PathUtils::init();

    // A 60 KB inline avatar: noise JPEG grown to about 60 KB of Base64.
    QByteArray avatar = noisePicture(160, 160, 7, "JPG");
    const std::string inlineAvatar = "data:image/jpeg;base64," + avatar.toBase64().toStdString();
    const QByteArray background = noisePicture(1280, 720, 3, "JPG");
    Json roles = Json::array();
    for (int i = 0; i < 1000; ++i) {
        Json r = Json::object();
        r["id"] = "role-" + std::to_string(i);
        r["name"] = "Role " + std::to_string(1000 - i);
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
    for (int run = 0; run < 5; ++run) {
        page->list()->viewport()->installEventFilter(&watch);
        watch.painted = false;
        QElapsedTimer t;
        t.start();
        page->refreshTab();
        while (!(page->isLoaded() && watch.painted && page->list()->builtRowCount() > 0))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        firstFrame.push_back(t.nsecsElapsed() / 1e6);
        page->list()->viewport()->removeEventFilter(&watch);
        page->list()->viewport()->update();
    }
    BenchKit::report(QStringLiteral("refreshTab to first painted frame"), firstFrame);
    std::printf("rows built: %d of %d\n", page->list()->builtRowCount(), page->list()->rowCount());

    StorageService storage(Preferences::instance());
    BenchKit::measure(QStringLiteral("one pin (read, change, write)"), 20, [&] {
        BenchKit::run(RoleLibrary::updateStored(storage, [](std::vector<Json> &list) {
            return RoleLibrary::togglePin(list, QStringLiteral("role-500")).has_value();
        }));
    });
    std::printf("resident memory: %.1f MB\n", residentKb() / 1024.0);
    return 0;
}
