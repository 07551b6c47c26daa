#pragma once
// "Cache Settings": the read-aloud speech cache (how often and after how many days it is
// cleaned, and clearing it at once), the background-video cache (statistics, clearing) and
// the image cache (size limit, expiry, statistics, clearing). No Save button: a speech
// setting is written on every change, the image settings 500 ms after the last change (and
// at once when the page closes with a change still pending). Clearing needs no confirmation.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class EnhancedSlider;
class OneShotTimer;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class Spinner;

// What the page reads and writes; real() puts in SpeechService, VideoCacheService and
// ImageCacheService. Tests give their own.
struct CacheSettingsBackends {
    std::function<double()> clearProbability;
    std::function<int()> clearDays;
    std::function<void(double)> setClearProbability;
    std::function<void(int)> setClearDays;
    std::function<QCoro::Task<int>()> clearSpeech;

    std::function<QCoro::Task<Json>()> videoStats;
    std::function<QCoro::Task<int>()> clearVideo;
    std::function<QCoro::Task<int>()> clearExpiredVideo;

    std::function<QCoro::Task<Json>()> imageStats;
    std::function<QCoro::Task<qint64>()> imageMaxSize;
    std::function<QCoro::Task<int>()> imageExpiryDays;
    std::function<QCoro::Task<>(qint64)> setImageMaxSize;
    std::function<QCoro::Task<>(int)> setImageExpiryDays;
    std::function<QCoro::Task<int>()> clearImages;
    std::function<QCoro::Task<int>()> clearExpiredImages;

    static CacheSettingsBackends real();
};

class SpeechCacheSettingsPage : public QWidget {
    Q_OBJECT
public:
    static inline const QString kRoute = QStringLiteral("/settings/cache");

    explicit SpeechCacheSettingsPage(CacheSettingsBackends backends = CacheSettingsBackends::real(),
                                     QWidget *parent = nullptr);
    ~SpeechCacheSettingsPage() override;

    // The route and the Settings tab's "Cache Settings" row.
    static void registerFeature();

    // The image expiry the slider position stands for (91: never).
    static int expiryFromSlider(int position);
    // "Never expire", else the days with their unit ("7 days" / "7天").
    static QString expiryText(int days);
    static QString daysText(int days);

    bool isLoading() const { return m_loading; }
    double clearProbability() const { return m_probability; }
    int clearDays() const { return m_days; }
    int imageMaxMb() const { return m_imageMb; }
    int imageExpiryDays() const { return m_imageExpiry; }

signals:
    // After each load and each clearing's end (tests wait for it).
    void settled();

private:
    enum class Clearing { Speech, Video, Image };
    void build();
    void rebuild();
    QCoro::Task<> loadSettings();
    void saveSettings();
    void scheduleImageSave();
    QCoro::Task<> saveImageSettings();
    QCoro::Task<> clear(Clearing which, bool expiredOnly);
    void fillStats(QWidget *panel, QVBoxLayout *lines, const Json &stats, bool video);

    CacheSettingsBackends m_backends;
    double m_probability = 0.1;
    int m_days = 7;
    int m_imageMb = 200;
    int m_imageExpiry = 30;
    bool m_loading = true;
    bool m_clearingSpeech = false;
    bool m_clearingVideo = false;
    bool m_clearingImages = false;
    Json m_videoStats = Json::object();
    Json m_imageStats = Json::object();
    std::unique_ptr<OneShotTimer> m_saveTimer;

    QStackedWidget *m_stack = nullptr;
    QLabel *m_probabilityText = nullptr;
    EnhancedSlider *m_probabilitySlider = nullptr;
    QLabel *m_daysText = nullptr;
    EnhancedSlider *m_daysSlider = nullptr;
    QPushButton *m_clearSpeech = nullptr;
    Spinner *m_speechSpinner = nullptr;
    QWidget *m_videoPanel = nullptr;
    QVBoxLayout *m_videoLines = nullptr;
    QPushButton *m_clearExpiredVideo = nullptr;
    QPushButton *m_clearVideo = nullptr;
    QLabel *m_imageSizeText = nullptr;
    EnhancedSlider *m_imageSizeSlider = nullptr;
    QLabel *m_imageExpiryText = nullptr;
    EnhancedSlider *m_imageExpirySlider = nullptr;
    QWidget *m_imagePanel = nullptr;
    QVBoxLayout *m_imageLines = nullptr;
    QPushButton *m_clearExpiredImages = nullptr;
    QPushButton *m_clearImages = nullptr;
};
