/*
 * Shows and edits the cache settings for speech, video and images, with all access to the services
 * going through a replaceable set of functions. The widgets are made once; after that, each change
 * goes into the member fields and rebuild() copies them to the screen. Loading, image saving and
 * clearing are coroutines that may outlive the page, so they work on copies of the backends and
 * check a QPointer before touching members after a wait. Speech settings are written directly from
 * the slider callbacks, while image settings pass through a timer that the destructor flushes.
 */
#include "pages/speech_cache/SpeechCacheSettingsPage.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Timers.h"
#include "services/media/ImageCacheService.h"
#include "services/media/VideoCacheService.h"
#include "services/voice/SpeechService.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/SliderOptions.h"
#include "widgets/layout/FormScreen.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/SettingsEntries.h"
#include "widgets/progress/Spinner.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kImageSaveDelayMs = 500;
constexpr qint64 kMegabyte = 1024 * 1024;
// One past the longest expiry that can be chosen, 90 days; this last position stands for no
// expiry.
constexpr int kNeverSliderPosition = 91;

QString clearingText() { return L("清理中...", "Clearing..."); }

// These messages reach both toasts and the log, so they go through redactSecrets() first.
QString errorText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

// Gives a statistic as text, whether the service stored it as a string or a number. A missing key,
// or a value of another type, gives an empty string, and the line then shows its label with no
// figure.
QString valueOf(const Json &stats, const char *key) {
    if (!stats.is_object() || !stats.contains(key)) return {};
    const Json &v = stats[key];
    if (v.is_string()) return toQString(v.get<std::string>());
    // Integers are tested first because is_number() is true for them too. The double form keeps
    // six significant digits: 12.345678 becomes "12.3457", and a large integer sent that way would
    // turn into exponent notation.
    if (v.is_number_integer()) return QString::number(v.get<qint64>());
    if (v.is_number()) return QString::number(v.get<double>());
    return {};
}

QLabel *note(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont f = label->font();
    // A little smaller than the normal text: 10 pt becomes 9 pt.
    f.setPointSizeF(f.pointSizeF() * 0.9);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return label;
}

QPushButton *button(const QString &name, const QString &text, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

// The panel of statistics lines, hidden while empty.
QWidget *statsPanel(const QString &name, QVBoxLayout *&lines, QWidget *parent) {
    auto *panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameShape(QFrame::StyledPanel);
    // Handed back through the reference parameter for fillStats() to use; the panel owns the
    // layout, so the pointer is good only as long as the panel lives.
    lines = new QVBoxLayout(panel);
    lines->setContentsMargins(12, 8, 12, 8);
    panel->hide();
    return panel;
}

} // namespace

// Each function only wraps a service call, so nothing is read or written until the page calls it.
// The speech settings are plain calls, while the statistics, the image settings and all clearing
// return tasks to await.
CacheSettingsBackends CacheSettingsBackends::real() {
    CacheSettingsBackends b;
    b.clearProbability = [] { return SpeechService::getCacheClearProbability(); };
    b.clearDays = [] { return SpeechService::getCacheClearDays(); };
    b.setClearProbability = [](double p) { SpeechService::setCacheClearProbability(p); };
    b.setClearDays = [](int d) { SpeechService::setCacheClearDays(d); };
    b.clearSpeech = [] { return SpeechService::clearAllCacheFiles(); };
    b.videoStats = [] { return VideoCacheService::getCacheStats(); };
    b.clearVideo = [] { return VideoCacheService::clearAllCache(); };
    b.clearExpiredVideo = [] { return VideoCacheService::clearExpiredCache(); };
    b.imageStats = [] { return ImageCacheService::getCacheStats(); };
    b.imageMaxSize = [] { return ImageCacheService::getMaxCacheSize(); };
    b.imageExpiryDays = [] { return ImageCacheService::getCacheExpiryDays(); };
    b.setImageMaxSize = [](qint64 bytes) { return ImageCacheService::setMaxCacheSize(bytes); };
    b.setImageExpiryDays = [](int days) { return ImageCacheService::setCacheExpiryDays(days); };
    b.clearImages = [] { return ImageCacheService::clearAllCache(); };
    b.clearExpiredImages = [] { return ImageCacheService::clearExpiredCache(); };
    return b;
}

SpeechCacheSettingsPage::SpeechCacheSettingsPage(CacheSettingsBackends backends, QWidget *parent)
    : QWidget(parent), m_backends(std::move(backends)), m_saveTimer(std::make_unique<OneShotTimer>()) {
    setObjectName(QStringLiteral("SpeechCacheSettingsPage"));
    // The order matters: rebuild() uses the widgets that build() makes, and loadSettings() calls
    // rebuild() itself before its first wait. As m_loading starts as true, the spinner is what
    // shows first.
    build();
    rebuild();
    fireAndForget(loadSettings());
}

SpeechCacheSettingsPage::~SpeechCacheSettingsPage() {
    // A change still waiting for its debounce is written now rather than lost.
    if (m_saveTimer->isActive()) {
        m_saveTimer->stop();
        // Copied out of the page, because the writes may finish after its members are gone.
        const CacheSettingsBackends b = m_backends;
        const qint64 bytes = qint64(m_imageMb) * kMegabyte;
        const int days = m_imageExpiry;
        // The values are passed as parameters and not captured: a coroutine keeps its parameters
        // in its own frame, whereas captures live in the lambda object, which is destroyed at the
        // end of this statement while the task may still be waiting. With no page left to report
        // to, a failure only goes to the log.
        fireAndForget([](CacheSettingsBackends b, qint64 bytes, int days) -> QCoro::Task<> {
            try {
                co_await b.setImageMaxSize(bytes);
                co_await b.setImageExpiryDays(days);
            } catch (const std::exception &e) {
                qWarning().noquote() << "SpeechCacheSettingsPage - the image cache settings were not saved:"
                                     << errorText(e);
            }
        }(b, bytes, days));
    }
}

int SpeechCacheSettingsPage::expiryFromSlider(int position) {
    // Position 90 gives 90 days; 91 and above give kNeverExpires. rebuild() does the reverse when
    // it places the slider.
    return position >= kNeverSliderPosition ? ImageCacheService::kNeverExpires : position;
}

QString SpeechCacheSettingsPage::expiryText(int days) {
    return days == ImageCacheService::kNeverExpires ? L("永不过期", "Never expire") : daysText(days);
}

QString SpeechCacheSettingsPage::daysText(int days) { return QString::number(days) + L("天", " days"); }

// Creates all the widgets once and connects them. Value labels and clear buttons get no text here,
// since rebuild() sets it from the fields. Each slider callback follows the same steps: bring the
// value into range, store it, redraw, then save at once (speech) or after a delay (image).
void SpeechCacheSettingsPage::build() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new PageBar(this);
    bar->setTitle(L("缓存设置", "Cache Settings"));
    outer->addWidget(bar);

    // rebuild() picks the pages by index, so the spinner must be added first (0) and the form
    // second (1).
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack, 1);
    auto *loading = new QWidget(m_stack);
    auto *loadingColumn = new QVBoxLayout(loading);
    auto *spinner = new Spinner(32, 3, palette().highlight().color(), loading);
    spinner->setObjectName(QStringLiteral("CacheLoading"));
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    loadingColumn->addStretch(1);
    m_stack->addWidget(loading);

    FormScreen::Body body = FormScreen::scrollBody(m_stack);
    m_stack->addWidget(body.scroll);
    QWidget *w = body.widget;
    QVBoxLayout *c = body.column;

    // Speech cache.
    c->addWidget(FormScreen::heading(L("语音缓存管理", "Speech Cache Management"), w));
    c->addWidget(FormScreen::caption(L("缓存清理设置", "Cache Cleaning Settings"), w));
    m_probabilityText = new QLabel(w);
    m_probabilityText->setObjectName(QStringLiteral("ClearProbabilityText"));
    c->addWidget(m_probabilityText);
    // The step of 0.05 goes 10 times into the range of 0 to 0.5; the clamp in the callback repeats
    // that range, as does the one in loadSettings(), so a new limit has to be set in all three
    // places.
    m_probabilitySlider = new EnhancedSlider(SliderOptions::real(m_probability, 0, 0.5, 10, 0.05, 2,
                                                                 [this](double v) {
                                                                     m_probability = std::clamp(v, 0.0, 0.5);
                                                                     rebuild();
                                                                     saveSettings();
                                                                 }),
                                             w);
    m_probabilitySlider->setObjectName(QStringLiteral("ClearProbabilitySlider"));
    c->addWidget(m_probabilitySlider);
    c->addWidget(note(L("注意：语音缓存文件会在语音合成时自动清理",
                        "Note: Speech cache files will be automatically cleared with a certain probability when "
                        "speech synthesis is performed"),
                      w));
    m_daysText = new QLabel(w);
    m_daysText->setObjectName(QStringLiteral("ClearDaysText"));
    c->addWidget(m_daysText);
    m_daysSlider = new EnhancedSlider(SliderOptions::count(m_days, 1, 30,
                                                           [this](double v) {
                                                               // The slider reports a double, so it is rounded to
                                                               // whole days: 6.6 becomes 7.
                                                               m_days = std::clamp(int(std::lround(v)), 1, 30);
                                                               rebuild();
                                                               saveSettings();
                                                           }),
                                      w);
    m_daysSlider->setObjectName(QStringLiteral("ClearDaysSlider"));
    c->addWidget(m_daysSlider);
    c->addWidget(note(L("注意：超过设定天数的缓存文件将在清理时被删除",
                        "Note: Cache files that exceed the set days will be deleted when cleaning"),
                      w));
    auto *speechRow = new QHBoxLayout;
    m_clearSpeech = button(QStringLiteral("ClearSpeechCache"), {}, w);
    // The second argument has no effect for speech, which has just one way of clearing.
    connect(m_clearSpeech, &QPushButton::clicked, this, [this] { fireAndForget(clear(Clearing::Speech, false)); });
    speechRow->addWidget(m_clearSpeech, 1);
    m_speechSpinner = new Spinner(16, 2, palette().highlight().color(), w);
    m_speechSpinner->hide();
    speechRow->addWidget(m_speechSpinner);
    c->addLayout(speechRow);
    c->addWidget(
        note(L("清理所有语音缓存文件，包括未过期的文件", "Clear all speech cache files, including unexpired files"), w));

    // Video cache.
    c->addSpacing(16);
    c->addWidget(FormScreen::heading(L("视频缓存管理", "Video Cache Management"), w));
    m_videoPanel = statsPanel(QStringLiteral("VideoStats"), m_videoLines, w);
    c->addWidget(m_videoPanel);
    auto *videoRow = new QVBoxLayout; // one button a line: side by side they overflow a narrow window
    m_clearExpiredVideo = button(QStringLiteral("ClearExpiredVideo"), {}, w);
    m_clearVideo = button(QStringLiteral("ClearAllVideo"), {}, w);
    connect(m_clearExpiredVideo, &QPushButton::clicked, this, [this] { fireAndForget(clear(Clearing::Video, true)); });
    connect(m_clearVideo, &QPushButton::clicked, this, [this] { fireAndForget(clear(Clearing::Video, false)); });
    videoRow->addWidget(m_clearExpiredVideo, 1);
    videoRow->addWidget(m_clearVideo, 1);
    c->addLayout(videoRow);
    c->addWidget(note(L("注意：视频缓存用于加速背景视频加载，过期时间为7天",
                        "Note: Video cache is used to accelerate background video loading, and the expiry time is 7 "
                        "days"),
                      w));

    // Image cache.
    c->addSpacing(16);
    c->addWidget(FormScreen::heading(L("图片缓存管理", "Image Cache Management"), w));
    c->addWidget(FormScreen::caption(L("图片缓存配置", "Image Cache Configuration"), w));
    m_imageSizeText = new QLabel(w);
    m_imageSizeText->setObjectName(QStringLiteral("ImageSizeText"));
    c->addWidget(m_imageSizeText);
    // The 50 and 19 at the end fit the range: 19 steps of 50 MB make 950, the distance from 50 to
    // 1000.
    m_imageSizeSlider = new EnhancedSlider(SliderOptions::count(
                                               m_imageMb, 50, 1000,
                                               [this](double v) {
                                                   m_imageMb = std::clamp(int(std::lround(v)), 50, 1000);
                                                   rebuild();
                                                   scheduleImageSave();
                                               },
                                               50, 19),
                                           w);
    m_imageSizeSlider->setObjectName(QStringLiteral("ImageSizeSlider"));
    c->addWidget(m_imageSizeSlider);
    c->addWidget(note(L("设置图片缓存的最大存储空间", "Set the maximum storage space for image cache"), w));
    m_imageExpiryText = new QLabel(w);
    m_imageExpiryText->setObjectName(QStringLiteral("ImageExpiryText"));
    c->addWidget(m_imageExpiryText);
    // Starts at a plain 30 and not at m_imageExpiry, since that field may hold kNeverExpires,
    // which is no slider position; rebuild() then sets the right one.
    m_imageExpirySlider = new EnhancedSlider(SliderOptions::count(30, 1, kNeverSliderPosition,
                                                                  [this](double v) {
                                                                      // The upper bound of 91 must stay equal to
                                                                      // kNeverSliderPosition: with a lower bound the last
                                                                      // position could never be stored as "never".
                                                                      m_imageExpiry = expiryFromSlider(
                                                                          std::clamp(int(std::lround(v)), 1, 91));
                                                                      rebuild();
                                                                      scheduleImageSave();
                                                                  }),
                                             w);
    m_imageExpirySlider->setObjectName(QStringLiteral("ImageExpirySlider"));
    c->addWidget(m_imageExpirySlider);
    c->addWidget(note(L("超过此时间的图片缓存将被视为过期，选择\"永不过期\"将保留所有缓存",
                        "Image cache older than this time will be considered expired. Selecting \"Never expire\" will "
                        "keep all cache"),
                      w));
    m_imagePanel = statsPanel(QStringLiteral("ImageStats"), m_imageLines, w);
    c->addWidget(m_imagePanel);
    auto *imageRow = new QVBoxLayout; // one button a line: side by side they overflow a narrow window
    m_clearExpiredImages = button(QStringLiteral("ClearExpiredImages"), {}, w);
    m_clearImages = button(QStringLiteral("ClearAllImages"), {}, w);
    connect(m_clearExpiredImages, &QPushButton::clicked, this, [this] { fireAndForget(clear(Clearing::Image, true)); });
    connect(m_clearImages, &QPushButton::clicked, this, [this] { fireAndForget(clear(Clearing::Image, false)); });
    imageRow->addWidget(m_clearExpiredImages, 1);
    imageRow->addWidget(m_clearImages, 1);
    c->addLayout(imageRow);
    c->addStretch(1);
}

// Replaces the lines of one statistics panel. It is called after a load and after a video or image
// clearing, and can be repeated freely because the old lines are removed first.
void SpeechCacheSettingsPage::fillStats(QWidget *panel, QVBoxLayout *lines, const Json &stats, bool video) {
    while (QLayoutItem *item = lines->takeAt(0)) {
        // A layout item does not own its widget, so the label is deleted separately, and before
        // the item that gives access to it.
        delete item->widget();
        delete item;
    }
    // Anything but an object with content hides the panel, so a service without statistics leaves
    // no empty frame.
    const bool empty = !stats.is_object() || stats.empty();
    panel->setVisible(!empty);
    if (empty) return;
    // Sizes carry their unit in both languages.
    const QString unit = QStringLiteral(" MB");
    const QStringList texts =
        video ? QStringList{L("视频缓存文件数量: ", "Video cache file count: ") + valueOf(stats, "fileCount"),
                            L("视频缓存总大小: ", "Video cache total size: ") + valueOf(stats, "totalSizeMB") + unit,
                            L("视频缓存过期数量: ", "Video cache expired count: ") + valueOf(stats, "expiredCount"),
                            L("视频缓存最大缓存大小: ", "Video cache max cache size: ") +
                                valueOf(stats, "maxCacheSizeMB") + unit}
              : QStringList{L("图片缓存文件数量: ", "Image cache file count: ") + valueOf(stats, "fileCount"),
                            L("图片缓存总大小: ", "Image cache total size: ") + valueOf(stats, "totalSizeMB") + unit,
                            L("图片缓存过期数量: ", "Image cache expired count: ") + valueOf(stats, "expiredCount"),
                            L("图片缓存最大缓存大小: ", "Image cache max cache size: ") +
                                valueOf(stats, "maxCacheSizeMB") + unit};
    for (const QString &t : texts) {
        auto *line = new QLabel(t, panel);
        line->setWordWrap(true); // a long line breaks rather than widen the screen
        lines->addWidget(line);
    }
}

// Copies the fields to the widgets and never the other way, so it can be called after any change
// once build() has run. Each of the three clearing flags governs its own buttons: while images are
// being cleared, speech and video can still be started.
void SpeechCacheSettingsPage::rebuild() {
    m_stack->setCurrentIndex(m_loading ? 0 : 1);
    // Rounded to a whole percentage: 0.15 shows as "15%" and 0.125 as "13%".
    const QString percent = QString::number(std::lround(m_probability * 100)) + QLatin1Char('%');
    m_probabilityText->setText(L("清理概率: ", "Clear probability: ") + percent);
    m_probabilitySlider->setValue(m_probability, percent);
    const QString daysLabel = L("缓存过期时间: ", "Cache expiry time: ") + daysText(m_days);
    m_daysText->setText(daysLabel);
    m_daysSlider->setValue(m_days, daysLabel);

    m_clearSpeech->setText(m_clearingSpeech ? clearingText() : L("立即清理所有缓存", "Clear All Cache"));
    m_clearSpeech->setEnabled(!m_clearingSpeech);
    m_speechSpinner->setVisible(m_clearingSpeech);

    m_clearExpiredVideo->setText(m_clearingVideo ? clearingText() : L("清理过期视频缓存", "Clear Expired"));
    m_clearVideo->setText(m_clearingVideo ? clearingText() : L("清理全部视频缓存", "Clear All"));
    m_clearExpiredVideo->setEnabled(!m_clearingVideo);
    m_clearVideo->setEnabled(!m_clearingVideo);

    const QString mb = QString::number(m_imageMb) + QStringLiteral("MB");
    m_imageSizeText->setText(L("最大缓存大小: ", "Max cache size: ") + mb);
    m_imageSizeSlider->setValue(m_imageMb, mb);
    const QString expiry = expiryText(m_imageExpiry);
    m_imageExpiryText->setText(L("缓存过期时间: ", "Cache expiry time: ") + expiry);
    // The marker for "never" is turned back into position 91; other values are their own position.
    m_imageExpirySlider->setValue(
        m_imageExpiry == ImageCacheService::kNeverExpires ? kNeverSliderPosition : m_imageExpiry, expiry);

    m_clearExpiredImages->setText(m_clearingImages ? clearingText() : L("清理过期图片缓存", "Clear Expired"));
    m_clearImages->setText(m_clearingImages ? clearingText() : L("清理全部图片缓存", "Clear All"));
    m_clearExpiredImages->setEnabled(!m_clearingImages);
    m_clearImages->setEnabled(!m_clearingImages);
}

// Reads all settings and statistics into local variables and takes them over only if every read
// succeeds. After a failure the fields keep what they had, which on the load started by the
// constructor are the defaults: 0.1, 7 days, 200 MB and 30 days.
QCoro::Task<> SpeechCacheSettingsPage::loadSettings() {
    QPointer<SpeechCacheSettingsPage> self(this);
    // A copy in the coroutine's frame: the page, and m_backends with it, may be destroyed during
    // any of the waits below.
    const CacheSettingsBackends b = m_backends;
    m_loading = true;
    rebuild();
    std::optional<QString> failure;
    double probability = 0;
    int days = 0;
    Json video, image;
    qint64 bytes = 0;
    int expiry = 0;
    try {
        // The plain calls are inside the try as well, so an exception from them is reported like
        // one from a task. The reads run one after another, and the first to fail skips the rest.
        probability = b.clearProbability();
        days = b.clearDays();
        video = co_await b.videoStats();
        image = co_await b.imageStats();
        bytes = co_await b.imageMaxSize();
        expiry = co_await b.imageExpiryDays();
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // The page can have gone during a wait. From here on members are used, so this test has to
    // come first; in that case settled() is not emitted.
    if (!self) co_return;
    if (failure) {
        ToastUtils::showError(L("加载设置失败: ", "Load settings failed: ") + *failure);
    } else {
        m_probability = std::clamp(probability, 0.0, 0.5);
        m_days = std::clamp(days, 1, 30);
        m_videoStats = video.is_object() ? video : Json::object();
        m_imageStats = image.is_object() ? image : Json::object();
        // Bytes to whole megabytes, then into the slider's range: 209715200 bytes give 200, while
        // a stored limit of 10 MB shows as 50. Nothing is written back until the user moves an
        // image slider.
        m_imageMb = std::clamp(int(std::lround(double(bytes) / 1024.0 / 1024.0)), 50, 1000);
        // kNeverExpires is a marker and not a number of days, so it must get past the clamp
        // unchanged.
        m_imageExpiry = expiry == ImageCacheService::kNeverExpires ? expiry : std::clamp(expiry, 1, 91);
        fillStats(m_videoPanel, m_videoLines, m_videoStats, true);
        fillStats(m_imagePanel, m_imageLines, m_imageStats, false);
    }
    // Reached after success and failure alike, so the spinner gives way to the form in both cases.
    // The signal comes last, when fields and widgets already agree.
    m_loading = false;
    rebuild();
    emit settled();
}

// Runs on every change of either speech slider and writes both values. If the first write throws,
// the second is skipped and the error toast replaces the confirmation.
void SpeechCacheSettingsPage::saveSettings() {
    try {
        m_backends.setClearProbability(m_probability);
        m_backends.setClearDays(m_days);
        ToastUtils::showInfo(L("设置已保存", "Settings saved"));
    } catch (const std::exception &e) {
        ToastUtils::showError(L("保存设置失败: ", "Save settings failed: ") + errorText(e));
    }
}

// Holds the write back while the slider is moving: going from 200 over 250 to 300 MB with less
// than 500 ms between the moves saves 300 once. Both image sliders share this timer, so changes to
// size and expiry made close together go out as one save.
void SpeechCacheSettingsPage::scheduleImageSave() {
    m_saveTimer->start(kImageSaveDelayMs, [this] { fireAndForget(saveImageSettings()); });
}

// Started by the timer. Size and expiry are taken before the first wait, so both belong to the
// same moment, and a slider moved meanwhile starts a save of its own. The expiry is written only
// when the size write has succeeded.
QCoro::Task<> SpeechCacheSettingsPage::saveImageSettings() {
    QPointer<SpeechCacheSettingsPage> self(this);
    const CacheSettingsBackends b = m_backends;
    const qint64 bytes = qint64(m_imageMb) * kMegabyte;
    const int days = m_imageExpiry;
    std::optional<QString> failure;
    try {
        co_await b.setImageMaxSize(bytes);
        co_await b.setImageExpiryDays(days);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // The writes do not need the page, so they go on without it; just the toast is dropped.
    if (!self) co_return;
    if (failure) ToastUtils::showError(L("保存设置失败: ", "Save settings failed: ") + *failure);
    else ToastUtils::showInfo(L("设置已保存", "Settings saved"));
}

// Runs one clearing from button press to fresh statistics. The flag for the chosen cache is up for
// the whole time, which disables its buttons and turns away a second call.
QCoro::Task<> SpeechCacheSettingsPage::clear(Clearing which, bool expiredOnly) {
    QPointer<SpeechCacheSettingsPage> self(this);
    bool &flag = which == Clearing::Speech  ? m_clearingSpeech
                 : which == Clearing::Video ? m_clearingVideo
                                            : m_clearingImages;
    // Such a second call ends here without emitting settled(); the signal belongs to the run
    // already in progress.
    if (flag) co_return;
    flag = true;
    rebuild();
    const CacheSettingsBackends b = m_backends;
    std::function<QCoro::Task<int>()> run;
    // Stays empty for speech, which has no statistics panel; the test before the call below
    // depends on that.
    std::function<QCoro::Task<Json>()> stats;
    QString done, failed;
    switch (which) {
    case Clearing::Speech:
        run = b.clearSpeech;
        // The %1 is filled with the number the clearing returns: 3 gives "Cleared 3 speech cache
        // files".
        done = L("已清理语音缓存文件: %1 个", "Cleared %1 speech cache files");
        failed = L("清理语音缓存失败: ", "Failed to clear speech cache files: ");
        break;
    case Clearing::Video:
        // Both video buttons share one flag, so clearing expired files and clearing all of them
        // cannot overlap.
        run = expiredOnly ? b.clearExpiredVideo : b.clearVideo;
        stats = b.videoStats;
        done = expiredOnly ? L("已清理过期视频缓存文件: %1 个", "Cleared %1 expired video cache files")
                           : L("已清理视频缓存文件: %1 个", "Cleared %1 video cache files");
        failed = expiredOnly ? L("清理过期视频缓存失败: ", "Failed to clear expired video cache files: ")
                             : L("清理视频缓存失败: ", "Failed to clear video cache files: ");
        break;
    case Clearing::Image:
        run = expiredOnly ? b.clearExpiredImages : b.clearImages;
        stats = b.imageStats;
        done = expiredOnly ? L("已清理过期图片缓存文件: %1 个", "Cleared %1 expired image cache files")
                           : L("已清理图片缓存文件: %1 个", "Cleared %1 image cache files");
        failed = expiredOnly ? L("清理过期图片缓存失败: ", "Failed to clear expired image cache files: ")
                             : L("清理图片缓存失败: ", "Failed to clear image cache files: ");
        break;
    }
    std::optional<QString> failure;
    std::optional<Json> fresh;
    try {
        const int count = co_await run();
        // The page may be gone or covered by now, so self is tested before isVisible(), and a
        // hidden page shows no toast. The message comes before the statistics are read, so it does
        // not wait for them.
        if (self && self->isVisible()) ToastUtils::showInfo(done.arg(count));
        // Read only after the clearing, so that the panel shows what is left. If either step
        // throws, fresh stays empty and the panel keeps its earlier lines.
        if (stats) fresh = co_await stats();
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // flag refers to a member of the page, so neither it nor any other field may be touched once
    // the page is gone.
    if (!self) co_return;
    if (failure && isVisible()) ToastUtils::showError(failed + *failure);
    if (fresh) {
        if (which == Clearing::Video) {
            m_videoStats = fresh->is_object() ? *fresh : Json::object();
            // Only video and image runs can get here, as fresh is never set for speech; the else
            // branch therefore means images.
            fillStats(m_videoPanel, m_videoLines, m_videoStats, true);
        } else {
            m_imageStats = fresh->is_object() ? *fresh : Json::object();
            fillStats(m_imagePanel, m_imageLines, m_imageStats, false);
        }
    }
    bool &again = which == Clearing::Speech  ? m_clearingSpeech
                  : which == Clearing::Video ? m_clearingVideo
                                             : m_clearingImages;
    // Lowered after success and failure alike, otherwise the buttons would stay disabled.
    // rebuild() has to follow to give them back their normal text.
    again = false;
    rebuild();
    emit settled();
}

// Makes the page reachable by route and adds its Settings row. The route's factory uses the
// default arguments, so the page works on the real services. The row opens the page through the
// route and does nothing when the tab is not inside a navigator.
void SpeechCacheSettingsPage::registerFeature() {
    AppNavigator::registerRoute(kRoute, [](const Json &) { return new SpeechCacheSettingsPage(); });
    SettingsEntries::add({SettingsEntries::CacheSettings,
                          [] { return L("缓存设置", "Cache Settings"); },
                          [](QWidget *tab) {
                              if (AppNavigator *nav = AppNavigator::of(tab)) nav->pushNamed(kRoute);
                          },
                          {},
                          {}});
}
