/*
 * Shows a failure's message and stack trace on a red, scrollable page and offers ways on from it.
 * The constructor builds the widgets once and leaves the translatable texts empty until
 * retranslate fills them, which runs again on each language change. Retry only emits a signal,
 * closing goes to AppExit, and copying and mailing both build the same report from the stored
 * message and trace at the moment of the click.
 */
#include "widgets/error/ErrorViewWidget.h"

#include "core/Deployment.h"
#include "l10n/L.h"
#include "platform/Clipboard.h"
#include "platform/UrlLauncher.h"
#include "services/app/AppExit.h"
#include "widgets/error/ErrorReport.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/MonospaceFont.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// name() on this colour gives the "#b71c1c" used in the style sheets, without the alpha byte.
const QColor kRed = QColor::fromRgba(ErrorViewWidget::kBackground);

// Plain text keeps angle brackets, as in the template names of a trace, from being read as markup;
// wrapping matters because the page has no horizontal scroll bar.
QLabel *plainLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QPushButton *button(const QString &objectName, const QString &icon, const QColor &fg, const QString &bg, QWidget *parent) {
    auto *b = new QPushButton(parent);
    b->setObjectName(objectName);
    b->setIcon(AppIcons::feather(icon, fg, 18));
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(40);
    // Two buttons share a row however narrow the window is.
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // fg.name() drops any alpha, while bg is passed as a string so that it can be translucent.
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px;"
                                    " padding: 8px 6px; font-weight: bold; font-size: 11pt; }")
                         .arg(bg, fg.name()));
    return b;
}

} // namespace

// The parameters are moved into the members first, so the body must read m_message and
// m_stackTrace, not the emptied parameters.
ErrorViewWidget::ErrorViewWidget(QString message, QString stackTrace, QWidget *parent)
    : QWidget(parent), m_message(std::move(message)), m_stackTrace(std::move(stackTrace)) {
    setObjectName(QStringLiteral("ErrorView"));
    // A QWidget subclass paints its style-sheet background only with this attribute or a
    // paintEvent of its own.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#ErrorView { background: %1; } #ErrorView QLabel { color: white; }").arg(kRed.name()));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport and the content widget are made transparent so that the red of the outer widget
    // shows through.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 24, 16, 24);
    column->setSpacing(16);

    // 1. Icon and title.
    auto *icon = new QLabel(content);
    icon->setPixmap(AppIcons::material(QStringLiteral("error"), Qt::white, 56).pixmap(56, 56));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    // Created empty; retranslate supplies the text at the end of the constructor.
    m_title = plainLabel(QString(), content);
    m_title->setObjectName(QStringLiteral("ErrorTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setStyleSheet(QStringLiteral("font-size: 22pt; font-weight: bold;"));
    column->addWidget(m_title);

    // 2. The error text on a lighter panel.
    auto *info = new QWidget(content);
    info->setObjectName(QStringLiteral("ErrorInfoPanel"));
    info->setAttribute(Qt::WA_StyledBackground, true);
    info->setStyleSheet(QStringLiteral("#ErrorInfoPanel { background: rgba(255,255,255,0.12); border-radius: 8px; }"));
    auto *infoColumn = new QVBoxLayout(info);
    m_infoHeading = plainLabel(QString(), info);
    m_infoHeading->setStyleSheet(QStringLiteral("font-weight: bold;"));
    // The message and the trace are set once and are not touched by retranslate, as they have no
    // translation.
    auto *messageLabel = plainLabel(m_message, info);
    messageLabel->setObjectName(QStringLiteral("ErrorMessage"));
    infoColumn->addWidget(m_infoHeading);
    infoColumn->addWidget(messageLabel);
    column->addWidget(info);

    // 3. Technical details, collapsed at first.
    m_detailsToggle = new QToolButton(content);
    m_detailsToggle->setObjectName(QStringLiteral("ErrorDetailsToggle"));
    m_detailsToggle->setCheckable(true);
    m_detailsToggle->setChecked(false);
    m_detailsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_detailsToggle->setIcon(AppIcons::feather(QStringLiteral("chevron-right"), Qt::white, 18));
    m_detailsToggle->setStyleSheet(QStringLiteral("QToolButton { color: white; background: transparent; border: none;"
                                                  " font-weight: bold; }"));
    column->addWidget(m_detailsToggle);
    m_detailsPanel = new QWidget(content);
    m_detailsPanel->setObjectName(QStringLiteral("ErrorDetailsPanel"));
    m_detailsPanel->setAttribute(Qt::WA_StyledBackground, true);
    m_detailsPanel->setStyleSheet(
        QStringLiteral("#ErrorDetailsPanel { background: rgba(0,0,0,0.3); border-radius: 8px; }"));
    auto *detailsColumn = new QVBoxLayout(m_detailsPanel);
    auto *trace = plainLabel(m_stackTrace, m_detailsPanel);
    trace->setObjectName(QStringLiteral("ErrorStackTrace"));
    trace->setStyleSheet(
        QStringLiteral("color: rgba(255,255,255,0.7); font-size: 9pt; font-family: '%1';").arg(MonospaceFont::family()));
    detailsColumn->addWidget(trace);
    // The toggle starts unchecked and has emitted nothing, so the panel is hidden by hand to match
    // it.
    m_detailsPanel->setVisible(false);
    column->addWidget(m_detailsPanel);
    connect(m_detailsToggle, &QToolButton::toggled, this, [this](bool open) {
        // From here on the panel and the chevron both follow the checked state, so they change
        // together.
        m_detailsPanel->setVisible(open);
        m_detailsToggle->setIcon(
            AppIcons::feather(open ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"), Qt::white, 18));
    });

    // 4. Retry and Close application.
    auto *row1 = new QHBoxLayout();
    m_retry = button(QStringLiteral("ErrorRetry"), QStringLiteral("refresh-cw"), kRed, QStringLiteral("white"), content);
    m_close = button(QStringLiteral("ErrorClose"), QStringLiteral("x"), Qt::white,
                     QStringLiteral("rgba(255,255,255,0.2)"), content);
    // Equal stretch, with the buttons' ignored width hint, splits the row in half whatever the
    // length of the texts.
    row1->addWidget(m_retry, 1);
    row1->addWidget(m_close, 1);
    column->addLayout(row1);

    // 5. Copy information and Send report.
    auto *row2 = new QHBoxLayout();
    const QColor dark(0x21, 0x21, 0x21);
    m_copy = button(QStringLiteral("ErrorCopy"), QStringLiteral("copy"), dark, QStringLiteral("#f5f5f5"), content);
    m_send = button(QStringLiteral("ErrorSend"), QStringLiteral("mail"), dark, QStringLiteral("#f5f5f5"), content);
    row2->addWidget(m_copy, 1);
    row2->addWidget(m_send, 1);
    column->addLayout(row2);
    // Takes up spare height, so the sections stay together at the top of a tall window.
    column->addStretch(1);

    // The widget does not rebuild the failed page itself; that is left to whoever is connected to
    // the signal.
    connect(m_retry, &QPushButton::clicked, this, &ErrorViewWidget::retryRequested);
    connect(m_close, &QPushButton::clicked, this, [] { AppExit::request(); });
    connect(m_copy, &QPushButton::clicked, this, &ErrorViewWidget::copyInformation);
    connect(m_send, &QPushButton::clicked, this, &ErrorViewWidget::sendReport);
    // Must come last: it writes to labels and buttons created above, whose pointers are null
    // before that.
    retranslate();
}

void ErrorViewWidget::retranslate() {
    m_title->setText(L("应用发生错误", "Application error occurred"));
    m_infoHeading->setText(L("错误信息:", "Error information:"));
    m_detailsToggle->setText(L("技术细节", "Technical details"));
    m_retry->setText(L("重试", "Retry"));
    m_close->setText(L("关闭应用", "Close application"));
    m_copy->setText(L("复制信息", "Copy information"));
    m_send->setText(L("发送报告", "Send report"));
}

// The report and its subject are not cached, so a copy made after a language switch is in the new
// language without work here.
void ErrorViewWidget::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void ErrorViewWidget::copyInformation() {
    Clipboard::instance().setText(ErrorReport::reportText(m_message, m_stackTrace));
    ToastUtils::showInfo(L("错误信息已复制到剪贴板", "Error information copied to clipboard"));
}

void ErrorViewWidget::sendReport() {
    // Guards against this widget being destroyed during the launcher calls; the toasts below
    // appear only while the screen still exists and is visible.
    QPointer<ErrorViewWidget> self(this);
    try {
        // The URI is already percent-encoded, hence fromEncoded; StrictMode rejects a malformed
        // one instead of repairing it.
        const QUrl uri = QUrl::fromEncoded(ErrorReport::mailtoUri(Deployment::value("support_email"),
                                                                  ErrorReport::reportText(m_message, m_stackTrace)),
                                           QUrl::StrictMode);
        auto &launcher = UrlLauncher::instance();
        if (launcher.canOpen(uri)) {
            launcher.open(uri);
        } else if (self && self->isVisible()) {
            ToastUtils::showError(L("无法启动邮件应用，请检查设备设置",
                                    "Failed to launch email application, please check device settings"));
        }
    } catch (const std::exception &e) {
        // Only exceptions derived from std::exception end here; others pass on to the caller.
        qWarning().noquote() << "ErrorViewWidget.sendReport - failed:" << e.what();
        if (self && self->isVisible()) {
            ToastUtils::showError(L("发送邮件报告失败: ", "Failed to send email report: ") + QString::fromUtf8(e.what()));
        }
    }
}
