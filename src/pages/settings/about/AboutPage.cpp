/*
 * Shows the product's name or address, its version and a link to the acknowledgements, and counts
 * quick activations of the version line to reveal a hidden settings row. The constructor lays out
 * the widgets and sets their texts; the version values follow from a zero timer, after which the
 * texts are set again. Mouse and keyboard both end in the button's clicked signal, so
 * versionTapped keeps a single count and starts showLab when it is full.
 */
#include "pages/settings/about/AboutPage.h"

#include "core/Deployment.h"
#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/layout/AnimatedGradientBackground.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/SettingsEntries.h"
#include "widgets/toast/ToastUtils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#ifndef KOVRA_BUILD_NUMBER
// Has to be a string literal, because initPackageInfo passes it to QString::fromLatin1.
#define KOVRA_BUILD_NUMBER ""
#endif

namespace {
struct Stamp {
    std::optional<QString> version, build;
};
// Created on the first call and shared by all pages of the process.
Stamp &stamp() {
    static Stamp value;
    return value;
}
} // namespace

// Affects pages whose initPackageInfo has yet to run; a page that has loaded keeps its own copies.
// Passing no value brings back the application's own.
void AboutPage::setVersionForTests(std::optional<QString> version, std::optional<QString> build) {
    stamp() = {std::move(version), std::move(build)};
}

AboutPage::AboutPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AboutPage"));
    QVBoxLayout *column = AnimatedGradientBackground::fillPage(this, &m_bar);
    QWidget *content = column->parentWidget();

    // Two equal halves, each centred.
    auto *upper = new QWidget(content);
    auto *up = new QVBoxLayout(upper);
    up->setAlignment(Qt::AlignCenter);
    const QString website = Deployment::value("website_url").trimmed();
    m_headline = new QLabel(website.isEmpty() ? QStringLiteral("Kovra") : website, upper);
    m_headline->setObjectName(QStringLiteral("AboutHeadline"));
    // Plain text makes a configured value containing markup appear literally instead of being
    // rendered.
    m_headline->setTextFormat(Qt::PlainText);
    m_headline->setAlignment(Qt::AlignCenter);
    m_headline->setWordWrap(true);
    m_headline->setStyleSheet(QStringLiteral("font-size: 24pt; font-weight: bold;"));
    up->addWidget(m_headline);
    const QString slogan = Deployment::value("slogan_en").trimmed();
    m_slogan = new QLabel(slogan, upper);
    m_slogan->setObjectName(QStringLiteral("AboutSlogan"));
    m_slogan->setTextFormat(Qt::PlainText);
    m_slogan->setAlignment(Qt::AlignCenter);
    m_slogan->setWordWrap(true);
    m_slogan->setStyleSheet(QStringLiteral("font-size: 14pt;"));
    // A blank slogan is hidden, so the layout leaves no gap for it.
    m_slogan->setVisible(!slogan.isEmpty());
    up->addWidget(m_slogan);
    m_tagline = new QLabel(upper);
    m_tagline->setObjectName(QStringLiteral("AboutTagline"));
    m_tagline->setAlignment(Qt::AlignCenter);
    // Fades the label as a whole, whatever text colour the theme gives it.
    auto *half = new QGraphicsOpacityEffect(m_tagline);
    half->setOpacity(0.5);
    m_tagline->setGraphicsEffect(half);
    up->addWidget(m_tagline);
    column->addWidget(upper, 1);

    auto *lower = new QWidget(content);
    auto *low = new QVBoxLayout(lower);
    low->setAlignment(Qt::AlignCenter);
    m_version = new QPushButton(lower);
    m_version->setObjectName(QStringLiteral("AboutVersion"));
    m_version->setFlat(true);
    // A line of text that takes focus, not a raised button.
    m_version->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; padding: 4px 8px; }"
                                            "QPushButton:focus { text-decoration: underline; }"));
    m_version->setFocusPolicy(Qt::StrongFocus);
    m_version->setAutoDefault(false);
    m_version->installEventFilter(this);
    connect(m_version, &QPushButton::clicked, this, [this] { versionTapped(); });
    low->addWidget(m_version, 0, Qt::AlignHCenter);
    m_acknowledgements = new QPushButton(lower);
    m_acknowledgements->setObjectName(QStringLiteral("AboutAcknowledgements"));
    m_acknowledgements->setIcon(AppIcons::material(QStringLiteral("favorite"), QColor(0xFFE53935), 20));
    connect(m_acknowledgements, &QPushButton::clicked, this, [this] {
        if (AppNavigator *nav = AppNavigator::of(this)) nav->pushNamed(QStringLiteral("/settings/acknowledgements"));
    });
    low->addWidget(m_acknowledgements, 0, Qt::AlignHCenter);
    column->addWidget(lower, 1);

    retranslate();
    // Loaded a turn later, as the platform's version information would be.
    QTimer::singleShot(0, this, [this] { initPackageInfo(); });
}

// An override wins over the application's value, separately for version and build. Overriding the
// version with 1.2 alone still shows the build number compiled in. versionLoaded is emitted after
// the label is updated, so its receivers see the final text.
void AboutPage::initPackageInfo() {
    m_versionValue = stamp().version.value_or(QCoreApplication::applicationVersion());
    m_buildValue = stamp().build.value_or(QString::fromLatin1(KOVRA_BUILD_NUMBER));
    retranslate();
    emit versionLoaded();
}

QString AboutPage::versionText() const {
    return L("版本", "Version") + QLatin1Char(' ') + m_versionValue + QStringLiteral(" (") + m_buildValue +
           QLatin1Char(')');
}

// Runs at construction, after the version is loaded and on a language change, so it must set texts
// only. Headline and slogan come from the deployment values and do not depend on the language.
void AboutPage::retranslate() {
    m_bar->setTitle(L("关于", "About"));
    m_tagline->setText(L("zezidaRAzu", "Truly your AI friend"));
    m_version->setText(versionText());
    m_version->setToolTip(L("连续点击五次，在设置中显示Kovra实验室", "Click five times to show Kovra Lab in Settings"));
    m_acknowledgements->setText(L("致谢", "Acknowledgements"));
}

void AboutPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

bool AboutPage::eventFilter(QObject *watched, QEvent *event) {
    // Enter activates the flat button as Space and a click do.
    if (watched == m_version && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // click() emits clicked just as the mouse does, so Enter adds to the same count.
            m_version->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The gap is measured from the previous tap, not from the first. Taps at 0, 1400, 2800, 4200 and
// 5600 ms count as 1 to 5 and show the lab, although the run lasts longer than 1500 ms. A gap of
// exactly 1500 ms still counts; 1501 ms starts again at 1.
void AboutPage::versionTapped() {
    const qint64 now = Clock::nowMillis();
    m_taps = (m_taps > 0 && now - m_lastTapMs <= kLabTapGapMs) ? m_taps + 1 : 1;
    m_lastTapMs = now;
    if (m_taps < kLabTaps) return;
    // Reset before the task starts, so a sixth quick tap begins a new run.
    m_taps = 0;
    fireAndForget(showLab());
}

// Uses no member of the page after a wait, so it can finish even if the page is closed meanwhile;
// any later use of one would need a QPointer check.
QCoro::Task<> AboutPage::showLab() {
    StorageService storage(Preferences::instance());
    const bool shown = co_await storage.settings().isLabEnabled();
    if (shown) {
        ToastUtils::showInfo(L("Kovra实验室已在设置中显示", "Kovra Lab is already shown in Settings"));
        co_return;
    }
    co_await storage.settings().setLabEnabled(true);
    ToastUtils::showInfo(L("Kovra实验室已显示在设置中", "Kovra Lab is now shown in Settings"));
    // Announced only after the write has been awaited, so listeners that rebuild the rows do so
    // with the flag stored.
    SettingsEntries::notifyChanged();
}
