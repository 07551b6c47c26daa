// What read-aloud costs on a cache hit, from speak() to the published playing state, on the
// service's own libmpv core (audio output "null"): the first speak of a service (its core is
// made then) and later ones on a warm service. And the clearing of a speech cache of 10,000
// files (half of them expired): its duration and the longest stall of the event loop meanwhile,
// since the folder is walked off the loop. `--files N` changes the cache's 10,000 files.

#include "BenchKit.h"
#include "BenchTask.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/app/AudioBackend.h"
#include "services/voice/SpeechService.h"
#include "utils/files/PathUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QByteArray fixture() {
    QFile f(QStringLiteral(VOICE_FIXTURES "/speech.mp3"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void spinFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Milliseconds from speak() to the published true.
double timeToPlaying(SpeechService &service, const Json &api) {
    bool playing = false;
    const auto connection = QObject::connect(&service, &SpeechService::playingStateChanged,
                                             [&](bool on) { playing = playing || on; });
    QElapsedTimer t;
    t.start();
    BenchKit::run(service.speak(QStringLiteral("Hello there"), api, Json::object(), QStringLiteral("outside_brackets")));
    while (!playing && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    QObject::disconnect(connection);
    return ms;
}

void writeCache(const QString &folder, int count) {
    const QDateTime old = Clock::now().addDays(-30);
    for (int i = 0; i < count; ++i) {
        QFile f(folder + QStringLiteral("/%1.mp3").arg(i, 64, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly)) continue;
        f.write("x");
        f.flush(); // else closing writes the byte, and the time, after the time was set
        if (i % 2 == 0) f.setFileTime(old, QFileDevice::FileModificationTime);
    }
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    BenchKit::privateHome();
    PathUtils::init();
    AudioBackend::setAudioOutputForTests(QStringLiteral("null"));
    AudioBackend::initialize();
    SpeechService::setCacheClearProbability(0.0);

    const Json api{{"speechModel", "tts-1"}, {"apiBaseUrl", "http://127.0.0.1:9/v1"}, {"apiKey", "none"}};
    const QString folder = PathUtils::speechCachePath();
    const QString name = SpeechService::cacheFileName(QStringLiteral("Hello there"), api, Json::object());
    QFile cached(folder + QLatin1Char('/') + name);
    if (!cached.open(QIODevice::WriteOnly) || cached.write(fixture()) <= 0) {
        std::fprintf(stderr, "bench_speech_cache: cannot write the cached speech\n");
        return 1;
    }
    cached.close();

    std::vector<double> first;
    for (int i = 0; i < 5; ++i) {
        SpeechService service;
        first.push_back(timeToPlaying(service, api));
        BenchKit::run(service.stop());
    }
    BenchKit::report(QStringLiteral("speak to playing, cache hit, new service (its core made)"), first);

    std::vector<double> warm;
    SpeechService service;
    timeToPlaying(service, api);
    for (int i = 0; i < 10; ++i) {
        BenchKit::run(service.stop());
        spinFor(900); // past the 800 ms in which a stop holds back playing reports
        warm.push_back(timeToPlaying(service, api));
    }
    BenchKit::run(service.stop());
    BenchKit::report(QStringLiteral("speak to playing, cache hit, warm service"), warm);

    const int files = std::max(2, BenchKit::intOption("files", 10000));
    const int expired = (files + 1) / 2; // every other file
    std::vector<double> clearing;
    std::vector<double> stalls;
    for (int run = 0; run < 5; ++run) {
        writeCache(folder, files);
        QElapsedTimer tick;
        double longest = 0;
        QTimer beat;
        beat.setInterval(1);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            longest = std::max(longest, double(tick.nsecsElapsed()) / 1e6);
            tick.restart();
        });
        QElapsedTimer t;
        t.start();
        tick.start();
        beat.start();
        const int deleted = BenchKit::run(SpeechService::clearCacheFiles());
        beat.stop();
        clearing.push_back(double(t.nsecsElapsed()) / 1e6);
        stalls.push_back(longest);
        if (deleted != expired) std::fprintf(stderr, "bench_speech_cache: %d deleted, not %d\n", deleted, expired);
        BenchKit::run(SpeechService::clearAllCacheFiles());
    }
    BenchKit::report(QStringLiteral("clearCacheFiles, %1 files, %2 expired").arg(files).arg(expired), clearing);
    BenchKit::report(QStringLiteral("longest event-loop stall during that clearing"), stalls);
    Preferences::instance().flush();
    AudioBackend::shutdown();
    return 0;
}
