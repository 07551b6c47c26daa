// The Story tab's list at scale, offscreen: 1,000 story files, 100 of them carrying 2 MB of
// inline pictures in their cast. Prints the first load (every file read and parsed), a reload
// with nothing changed, a reload after one file changed, one keystroke of the search on the
// shown list page (the list filtered and drawn again), and the import of a 2 MB story file
// from its read to the reloaded list (where the toast shows). `--stories N` and `--picture-mb N`
// change the sizes.

#include "BenchKit.h"
#include "BenchTask.h"
#include "pages/stories/StoryListPage.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "services/storage/StoryStore.h"
#include "services/stories/StoryImport.h"
#include "services/stories/StoryLibrary.h"
#include "widgets/theme/AppTheme.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

// About `bytes` of PNG noise as a data URL (noise stays large as PNG, as photographs do).
std::string inlinePicture(qsizetype bytes, quint32 seed) {
    const int side = int(std::sqrt(double(bytes) / 3.0)) + 1;
    QImage image(side, side, QImage::Format_RGB888);
    quint32 state = seed;
    for (int y = 0; y < side; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < side * 3; ++x) {
            state = state * 1664525u + 1013904223u;
            line[x] = uchar(state >> 24);
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return "data:image/png;base64," + png.toBase64().toStdString();
}

Json story(int i, const std::string &picture) {
    Json doc = Json::object();
    doc["meta"] = {{"id", std::to_string(i)},
                   {"name", "Story " + std::to_string(i)},
                   {"detail", "A story told in many talks, number " + std::to_string(i)},
                   {"author", "bench"}};
    Json roles = Json::array();
    for (int r = 0; r < 3; ++r)
        roles.push_back({{"id", "r" + std::to_string(r)},
                         {"name", "Role " + std::to_string(r)},
                         {"base64", r == 0 ? picture : std::string()},
                         {"ismain", r == 0}});
    doc["roles"] = roles;
    Json talks = Json::array();
    for (int t = 0; t < 40; ++t)
        talks.push_back({{"id", "t" + std::to_string(t)},
                         {"type", "dialogue"},
                         {"role_id", "r0"},
                         {"text", "A line of talk that is long enough to look like one, number " + std::to_string(t)}});
    doc["talks"] = talks;
    doc["last_read_index"] = 0;
    return doc;
}

void store(int i, const Json &doc) {
    Json entry = Json::object();
    entry["id"] = std::to_string(i);
    entry["content"] = doc.dump();
    StorageService storage(Preferences::instance());
    BenchKit::run(storage.stories().addStoryConfig(entry));
}

// The main thread's processor time of `body`, median of n runs: the machine's load (other
// processes) stretches wall time, not this.
void measureCpu(const char *name, int n, const std::function<void()> &body) {
    std::vector<double> samples;
    for (int i = 0; i < n; ++i) {
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        body();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        samples.push_back(double(b.tv_sec - a.tv_sec) * 1e3 + double(b.tv_nsec - a.tv_nsec) / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    std::printf("%s: median %.3f ms processor time (n=%d)\n", name, samples[samples.size() / 2], n);
    BenchKit::figure(QString::fromUtf8(name) + QStringLiteral(", processor time"), samples[samples.size() / 2]);
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchKit::privateHome();
    AppTheme::apply(app, QColor(0x6750A4));

    const int stories = std::max(2, BenchKit::intOption("stories", 1000));
    const int pictureMb = std::max(1, BenchKit::intOption("picture-mb", 2));
    const std::string big = inlinePicture(pictureMb * 1024 * 1024 * 3 / 4, 7); // the size once in Base64
    for (int i = 1; i <= stories; ++i) store(i, story(i, i % 10 == 0 ? big : std::string()));
    std::printf("%d stories written (%d with a %.1f MB picture)\n", stories, stories / 10,
                double(big.size()) / 1048576.0);

    StoryLibrary library;
    QElapsedTimer timer;
    timer.start();
    BenchKit::run(library.load());
    std::printf("first load: %.1f ms (%d files parsed)\n", double(timer.nsecsElapsed()) / 1e6, StoryStore::parseCount());
    BenchKit::figure(QStringLiteral("first load"), double(timer.nsecsElapsed()) / 1e6);

    BenchKit::measure("reload, nothing changed", 15, [&] { BenchKit::run(library.load()); });
    BenchKit::measure("  of which the store's listing", 15, [&] {
        StorageService storage(Preferences::instance());
        (void)BenchKit::run(storage.stories().listStories());
    });
    measureCpu("reload, nothing changed", 15, [&] { BenchKit::run(library.load()); });
    int changed = 0;
    BenchKit::measure("reload after one change", 15, [&] {
        store(stories / 2, story(stories / 2 + stories * ++changed, std::string()));
        BenchKit::run(library.load());
    });

    // The page's own list, shown, then one keystroke after another.
    StoryListPage page;
    page.resize(720, 900);
    page.show();
    while (!page.library()->isLoaded()) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    page.showSearch();
    auto *field = page.findChild<QLineEdit *>(QStringLiteral("StorySearchField"));
    const QStringList keys{QStringLiteral("S"),       QStringLiteral("St"),       QStringLiteral("Sto"),
                           QStringLiteral("Stor"),    QStringLiteral("Story"),    QStringLiteral("Story "),
                           QStringLiteral("Story 1"), QStringLiteral("Story 12"), QStringLiteral("Story 1"),
                           QStringLiteral("Story ")};
    int k = 0;
    BenchKit::measure("search keystroke (filter and rows rebuilt)", 40, [&] { field->setText(keys[k++ % keys.size()]); });
    measureCpu("search keystroke (filter and rows rebuilt)", 40, [&] { field->setText(keys[k++ % keys.size()]); });
    BenchKit::measure("search keystroke (filter, rows and paint)", 40, [&] {
        field->setText(keys[k++ % keys.size()]);
        page.repaint();
    });

    // A story file with the picture imported: read, saved, the list reloaded.
    Json importDoc = story(5 * stories, big);
    const QString file = BenchKit::privateHome() + QStringLiteral("/import.json");
    {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        const std::string text = importDoc.dump();
        f.write(text.data(), qint64(text.size()));
    }
    int n = 0;
    BenchKit::measure(QStringLiteral("import of a %1 MB story file to its toast").arg(pictureMb), 9, [&] {
        Json doc = StoryImport::readFile(file);
        doc["meta"]["id"] = std::to_string(6 * stories + n++);
        BenchKit::run(StoryImport::save(std::move(doc), {}));
        BenchKit::run(page.library()->load());
    });
    return 0;
}
