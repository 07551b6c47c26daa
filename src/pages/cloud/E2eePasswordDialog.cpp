/*
 * Shows a password once, masked at first, with a QR code and ways to copy, save or share it. The
 * actions all work from m_password and not from the label, so they give the real password while
 * the mask is showing. Sharing and downloading both write the password to a file under a name from
 * fileName(): the shared file is deleted when the share ends, the downloaded one stays where the
 * user put it.
 */
#include "pages/cloud/E2eePasswordDialog.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "platform/FilePicker.h"
#include "services/storage/StorageFiles.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/images/QrImage.h"
#include "widgets/share/ShareUtils.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The code is rendered at 256 pixels and scaled down smoothly to the 200 that are shown.
constexpr int kQrPixels = 256;
constexpr int kQrShown = 200;

// Deletes the file when the share is over, whatever its outcome.
struct RemoveFile {
    QString path;
    // An empty path or a file that is already gone is passed over. A deletion that fails is only
    // logged, without the path, since a destructor has no caller to report to.
    ~RemoveFile() {
        if (!path.isEmpty() && QFile::exists(path) && !QFile::remove(path))
            qWarning() << "E2eePasswordDialog - the password file could not be deleted";
    }
};

} // namespace

// The milliseconds keep names from different moments apart: at 1700000000000 the name is
// kovra_e2ee_password_1700000000000.txt.
QString E2eePasswordDialog::fileName() { return QStringLiteral("kovra_e2ee_password_%1.txt").arg(Clock::nowMillis()); }

// The label starts with eight asterisks whatever the length of the password, so the mask does not
// give the length away.
E2eePasswordDialog::E2eePasswordDialog(const QString &password, QWidget *parent)
    : QDialog(parent), m_password(password) {
    const DialogFrame::Frame frame = DialogFrame::on(this,
                                                     {.name = QStringLiteral("E2eePasswordDialog"),
                                                      .title = L("端到端加密密码", "End-to-End Encryption Password"),
                                                      .headingPt = 16});
    frame.heading->setObjectName(QStringLiteral("E2eePasswordTitle"));
    const auto &colors = AppTheme::colors();
    QVBoxLayout *column = frame.column;
    frame.addText(L("该密码不会再次显示，请妥善保存。", "This password will not be shown again. Please save it."),
                  QStringLiteral("E2eePasswordNote"));

    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("E2eePasswordBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    // The selector names the box, so the background and the rounded corners are not passed on to
    // the label and the button inside it.
    box->setStyleSheet(QStringLiteral("#E2eePasswordBox { background: %1; border-radius: %2px; }")
                           .arg(colors.surfaceContainerHighest.name())
                           .arg(AppTheme::metrics().radiusSmall));
    auto *boxRow = new QHBoxLayout(box);
    m_text = new QLabel(QStringLiteral("********"), box);
    m_text->setObjectName(QStringLiteral("E2eePasswordText"));
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Without this, QLabel may take a password holding characters such as < and > for markup and
    // show something else.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    boxRow->addWidget(m_text, 1);
    m_eye = AppIcons::toolButton(box, QStringLiteral("E2eePasswordEye"), QStringLiteral("eye"), colors.onSurfaceVariant,
                                 L("显示", "Show"));
    connect(m_eye, &QToolButton::clicked, this, &E2eePasswordDialog::toggleShown);
    boxRow->addWidget(m_eye);
    column->addWidget(box);

    // A QR code of the password, or nothing when it cannot be drawn.
    try {
        // Rendered before the label is created: if this throws, no empty picture is left in the
        // layout and the buttons below are still added.
        const QImage qr = QrImage::render(password, kQrPixels);
        auto *picture = new QLabel(this);
        picture->setObjectName(QStringLiteral("E2eePasswordQr"));
        picture->setFixedSize(kQrShown, kQrShown);
        picture->setPixmap(
            QPixmap::fromImage(qr.scaled(kQrShown, kQrShown, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        column->addWidget(picture, 0, Qt::AlignHCenter);
    } catch (const std::exception &) {
        qWarning() << "E2eePasswordDialog - no QR code for this password";
    }

    connect(frame.addButton(QStringLiteral("E2eePasswordCopy"), L("复制", "Copy"), DialogFrame::kStays),
            &QPushButton::clicked, this, &E2eePasswordDialog::copy);
    connect(frame.addButton(QStringLiteral("E2eePasswordDownload"), L("下载为 TXT", "Download as TXT"),
                            DialogFrame::kStays),
            &QPushButton::clicked, this, &E2eePasswordDialog::download);
    connect(frame.addButton(QStringLiteral("E2eePasswordShare"), L("分享", "Share"), DialogFrame::kStays),
            &QPushButton::clicked, this, [this] { fireAndForget(share()); });
    // The only button here given a QDialog result code; the three above pass kStays, and their
    // handlers do the work.
    frame.addButton(QStringLiteral("E2eePasswordClose"), L("关闭", "Close"), QDialog::Rejected);
}

E2eePasswordDialog::~E2eePasswordDialog() = default;

// The label holds the password only while m_shown is true. Hiding puts the asterisks back as its
// text, so selecting from a masked label yields asterisks.
void E2eePasswordDialog::toggleShown() {
    m_shown = !m_shown;
    m_text->setText(m_shown ? m_password : QStringLiteral("********"));
    m_eye->setIcon(AppIcons::feather(m_shown ? QStringLiteral("eye-off") : QStringLiteral("eye"),
                                     AppTheme::colors().onSurfaceVariant));
    m_eye->setToolTip(m_shown ? L("隐藏", "Hide") : L("显示", "Show"));
}

void E2eePasswordDialog::copy() {
    Clipboard::instance().setText(m_password);
    ToastUtils::showInfo(L("成功", "Success"));
}

// Nothing after the await uses the dialog's members, so this coroutine needs no check that the
// dialog still exists.
QCoro::Task<> E2eePasswordDialog::share() {
    const QString folder = DataRoot::temporaryRoot();
    const QString path = QDir(folder).filePath(fileName());
    // Written readable by the user alone and gone once the share returns: the password must
    // not stay in a temporary folder.
    StorageFiles::writePrivately(path, m_password.toUtf8());
    // Lives in the coroutine frame, so the file stays until shareFiles() is over and goes on a
    // normal return and on an exception alike. It has to be a named variable: a temporary would
    // delete the file at the end of this statement, before the share could read it.
    RemoveFile removal{path};
    co_await ShareUtils::shareFiles({ShareFile::fromFile(path)}, L("Kovra备份文件", "Kovra Backup File"),
                                    L("这是您的 Kovra 端到端加密密码，请妥善保存。",
                                      "This is your Kovra end-to-end encryption password. Please keep it safe."));
}

void E2eePasswordDialog::download() {
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Some systems report no download folder; the file dialog then starts in the home folder.
    if (downloads.isEmpty()) downloads = QDir::homePath();
    const QString path = FilePicker::instance().saveFile(this, L("下载为 TXT", "Download as TXT"),
                                                         QDir(downloads).filePath(fileName()),
                                                         L("文本文件 (*.txt)", "Text files (*.txt)"));
    // An empty path means the user cancelled, so nothing is written and no toast appears.
    if (path.isEmpty()) return;
    try {
        StorageFiles::writePrivately(path, m_password.toUtf8());
        ToastUtils::showInfo(L("已保存", "Saved"));
    } catch (const std::exception &) {
        ToastUtils::showError(L("无法保存密码文件", "Cannot save the password file"));
    }
}
