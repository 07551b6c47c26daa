/*
 * Answers a request for a QR code's text, either through a scanner function set at run time or by
 * showing a full-window notice that scanning is not available. Callers reach scan() through
 * FeatureOpeners once registerOpener() has run. The scanner slot is shared by the whole process,
 * and while it is empty the result is none.
 */
#include "pages/qr_scan/QrScanPage.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/FeatureOpeners.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/theme/AppTheme.h"

#include <QLabel>
#include <QLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A local static is created on first use, so the slot can be set without regard to the order in
// which other statics are initialised.
QrScanPage::Scanner &scannerSlot() {
    static QrScanPage::Scanner scanner;
    return scanner;
}
} // namespace

void QrScanPage::replaceScanner(Scanner scanner) { scannerSlot() = std::move(scanner); }

QrScanPage::QrScanPage(QWidget *window) : QDialog(window, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("QrScanPage"));
    // Covers the opener's window exactly, in screen coordinates; without a window Qt chooses the
    // place.
    if (window) setGeometry(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
    const auto &colors = AppTheme::colors();
    const QString title = L("扫描二维码", "Scan QR Code");
    setWindowTitle(title);
    auto *column = new QVBoxLayout(this);
    // Inside the page's margins, with the page's arrow.
    auto *bar = new PageBar(this, PageBar::Lead::Back, QStringLiteral("QrScanBack"));
    bar->layout()->setContentsMargins(0, 0, 0, 0);
    bar->leadButton()->setIcon(AppIcons::material(QStringLiteral("arrow_back"), colors.onSurface));
    bar->setOnLead([this] { reject(); });
    bar->setTitle(title);
    bar->setBackHabits(this);
    column->addWidget(bar);
    column->addStretch(1);
    auto *icon = new QLabel(this);
    icon->setPixmap(AppIcons::material(QStringLiteral("qr_code_scanner"), colors.primary, 96).pixmap(96, 96));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto *heading = new QLabel(title, this);
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: bold;"));
    column->addWidget(heading);
    auto *notice = new QLabel(QStringLiteral("QR code scanning is not available on desktop platforms.\n"
                                             "Please use the mobile app (Android/iOS) for QR code scanning."),
                              this);
    notice->setObjectName(QStringLiteral("QrScanNotice"));
    notice->setAlignment(Qt::AlignCenter);
    notice->setWordWrap(true);
    column->addWidget(notice);
    column->addStretch(2);
}

QCoro::Task<std::optional<QString>> QrScanPage::scan(QWidget *window) {
    // The local copy keeps the function alive while it is awaited, even if replaceScanner()
    // changes the slot meanwhile.
    if (const Scanner scanner = scannerSlot()) co_return co_await scanner(window);
    co_await DialogAwait::show(new QrScanPage(window));
    // However the notice is closed, there is no text to return.
    co_return std::nullopt;
}

void QrScanPage::registerOpener() { FeatureOpeners::setQrScanner(&QrScanPage::scan); }
