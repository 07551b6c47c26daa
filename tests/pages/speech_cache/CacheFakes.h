#pragma once
// Cache services the test scripts: stored values, the writes they received, clearing counts,
// failures, and a clearing that can be held until the test lets it end.

#include "core/Json.h"
#include "core/Wakeup.h"
#include "pages/speech_cache/SpeechCacheSettingsPage.h"

#include <QStringList>
#include <memory>
#include <stdexcept>

namespace CacheFakes {

struct Store {
    double probability = 0.1;
    int days = 7;
    qint64 imageBytes = 209715200;
    int imageExpiry = 30;
    Json video = Json::object();
    Json image = Json::object();
    int speechFiles = 3;
    int videoFiles = 0;
    QString videoError;
    bool holdVideo = false;
    Wakeup videoGate;
    int videoStatsReads = 0;
    // "probability=0.5", "days=7", "imageBytes=…", "imageExpiry=…" in order.
    QStringList writes;
};

inline CacheSettingsBackends backends(std::shared_ptr<Store> s) {
    CacheSettingsBackends b;
    b.clearProbability = [s] { return s->probability; };
    b.clearDays = [s] { return s->days; };
    b.setClearProbability = [s](double p) { s->writes << QStringLiteral("probability=%1").arg(p); };
    b.setClearDays = [s](int d) { s->writes << QStringLiteral("days=%1").arg(d); };
    b.clearSpeech = [s]() -> QCoro::Task<int> { co_return s->speechFiles; };
    b.videoStats = [s]() -> QCoro::Task<Json> {
        ++s->videoStatsReads;
        co_return s->video;
    };
    b.clearVideo = [s]() -> QCoro::Task<int> {
        if (s->holdVideo) {
            const Wakeup w = s->videoGate;
            co_await w.wait();
        }
        if (!s->videoError.isEmpty()) throw std::runtime_error(s->videoError.toStdString());
        co_return s->videoFiles;
    };
    b.clearExpiredVideo = b.clearVideo;
    b.imageStats = [s]() -> QCoro::Task<Json> { co_return s->image; };
    b.imageMaxSize = [s]() -> QCoro::Task<qint64> { co_return s->imageBytes; };
    b.imageExpiryDays = [s]() -> QCoro::Task<int> { co_return s->imageExpiry; };
    b.setImageMaxSize = [s](qint64 bytes) -> QCoro::Task<> {
        s->writes << QStringLiteral("imageBytes=%1").arg(bytes);
        co_return;
    };
    b.setImageExpiryDays = [s](int days) -> QCoro::Task<> {
        s->writes << QStringLiteral("imageExpiry=%1").arg(days);
        co_return;
    };
    b.clearImages = [](void) -> QCoro::Task<int> { co_return 0; };
    b.clearExpiredImages = b.clearImages;
    return b;
}

// The fallback map of the video cache when its folder cannot be read.
inline Json videoFallback() {
    return Json{
        {"fileCount", 0}, {"totalSize", 0}, {"totalSizeMB", "0.00"}, {"expiredCount", 0}, {"maxCacheSizeMB", "500"}};
}

} // namespace CacheFakes
