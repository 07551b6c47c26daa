/*
 * Lets the user choose a video as a local file or a web address and reports the choice through a
 * callback. A click or key opens the source dialog, whose result leads to pickVideo,
 * showUrlInputDialog or clearVideo. The state is m_selected, with m_isUrl telling how to read it
 * and m_urlText holding the text for the address field. Each change updates these first, then
 * calls refresh, then the callback, so the display is already current when the owner hears of it.
 */
#include "widgets/video/VideoSelector.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "platform/FilePicker.h"
#include "utils/files/PathUtils.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

VideoSelector::VideoSelector(std::optional<QString> currentVideo, QString label, Callback onVideoSelected, QString hint,
                             QWidget *parent)
    : QWidget(parent), m_label(std::move(label)), m_hint(std::move(hint)), m_callback(std::move(onVideoSelected)) {
    // An empty string counts as no video, just like nullopt, so m_selected stays unset and the box
    // shows the prompt. The callback is not called for the initial value.
    if (currentVideo && !currentVideo->isEmpty()) {
        m_selected = currentVideo;
        if (currentVideo->startsWith(QLatin1String("http"))) {
            m_isUrl = true;
            m_urlText = *currentVideo;
        }
    }
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(6);
    auto *title = new QLabel(m_label, this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    m_box = new QFrame(this);
    // The style sheets in refresh select this name, which keeps the border and background off the
    // labels inside the box.
    m_box->setObjectName(QStringLiteral("videoBox"));
    m_box->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(m_box);
    row->setContentsMargins(12, 10, 12, 10);
    m_icon = new QLabel(m_box);
    m_text = new QLabel(m_box);
    m_text->setTextFormat(Qt::PlainText);
    m_check = new QLabel(m_box);
    row->addWidget(m_icon);
    row->addWidget(m_text, 1);
    row->addWidget(m_check);
    layout->addWidget(m_box);

    auto *hintLabel = new QLabel(m_hint, this);
    hintLabel->setWordWrap(true);
    QFont small = hintLabel->font();
    small.setPointSize(AppTheme::metrics().fontSizeSmall);
    hintLabel->setFont(small);
    hintLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().onSurfaceVariant.name()));
    layout->addWidget(hintLabel);
    // Has to come last, because refresh writes to the box and labels created above.
    refresh();
}

QString VideoSelector::displayText() const {
    if (!m_selected) return L("点击选择", "Click to select ") + m_label;
    if (m_isUrl) {
        // An address of 41 characters or more is cut to its first 40 plus three dots; one of
        // exactly 40 is shown whole.
        const QString shown = m_selected->size() > 40 ? m_selected->left(40) + QStringLiteral("...") : *m_selected;
        return L("已设置URL: ", "Video URL set: ") + shown;
    }
    // Takes the part after the last slash: a/b/clip.mp4 shows as clip.mp4, and a name without a
    // slash is shown whole.
    return L("已选择视频: ", "Video selected: ") + m_selected->section(QLatin1Char('/'), -1);
}

void VideoSelector::refresh() {
    const ThemeColors &c = AppTheme::colors();
    const bool set = m_selected.has_value();
    QColor tint = c.primary;
    // The fill is the primary color at a tenth of its strength. HexArgb below writes the alpha
    // into the style sheet, which the plain name() would leave out.
    tint.setAlphaF(0.1);
    m_box->setStyleSheet(set ? QStringLiteral("#videoBox { background: %1; border: 1px solid %2; border-radius: 8px; }")
                                   .arg(tint.name(QColor::HexArgb), c.primary.name())
                             : QStringLiteral("#videoBox { background: %1; border: none; border-radius: 8px; }")
                                   .arg(c.surfaceContainerHigh.name()));
    const QString iconName = !set ? QStringLiteral("video") : (m_isUrl ? QStringLiteral("link") : QStringLiteral("film"));
    m_icon->setPixmap(AppIcons::feather(iconName, set ? c.primary : c.onSurfaceVariant, 20).pixmap(20, 20));
    m_text->setText(displayText());
    m_text->setStyleSheet(QStringLiteral("color: %1;").arg((set ? c.primary : c.onSurfaceVariant).name()));
    m_check->setVisible(set);
    if (set) m_check->setPixmap(AppIcons::feather(QStringLiteral("check-circle"), c.primary, 20).pixmap(20, 20));
}

void VideoSelector::mousePressEvent(QMouseEvent *event) {
    QWidget::mousePressEvent(event);
    // Labels and frame pass a press on to this widget, so the position is in its own coordinates
    // and can be compared with the box. A press on the title or hint opens nothing.
    if (m_box->geometry().contains(event->position().toPoint())) showVideoSourceDialog();
}

// Gives keyboard users the same way in as a click on the box; other keys go to the base class.
void VideoSelector::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        showVideoSourceDialog();
        return;
    }
    QWidget::keyPressEvent(event);
}

void VideoSelector::showVideoSourceDialog() {
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("videoSourceDialog"));
    dialog.setWindowTitle(L("选择", "Select ") + m_label);
    auto *layout = new QVBoxLayout(&dialog);
    auto *heading = new QLabel(L("选择", "Select ") + m_label, &dialog);
    QFont f = heading->font();
    f.setPointSize(AppTheme::metrics().fontSizeTitle - 4);
    heading->setFont(f);
    layout->addWidget(heading);
    const ThemeColors &c = AppTheme::colors();
    // Stays 0 when the dialog is dismissed, and then none of the branches at the end runs.
    int choice = 0;
    // The click handler keeps references to dialog and choice. That works because both live on
    // this stack frame until exec returns.
    auto entry = [&](const QString &icon, const QString &text, int value) {
        auto *b = new QPushButton(AppIcons::feather(icon, c.onSurface, 20), text, &dialog);
        b->setFlat(true);
        b->setStyleSheet(QStringLiteral("text-align: left; padding: 8px;"));
        layout->addWidget(b);
        QObject::connect(b, &QPushButton::clicked, &dialog, [&dialog, &choice, value] {
            choice = value;
            dialog.accept();
        });
    };
    entry(QStringLiteral("film"), L("从相册选择", "Select video from album"), 1);
    entry(QStringLiteral("link"), L("输入视频URL", "Input video URL"), 2);
    // Clearing is offered only when there is something to clear.
    if (m_selected) entry(QStringLiteral("trash-2"), L("清除视频", "Clear video"), 3);
    QPointer<VideoSelector> self(this);
    dialog.exec();
    if (!self) return;
    // The choice is acted on after exec has returned, so the next dialog does not open on top of
    // this one.
    if (choice == 1) pickVideo();
    else if (choice == 2) showUrlInputDialog();
    else if (choice == 3) clearVideo();
}

// Resets all three parts of the state, so the address field is empty the next time too. Only the
// selection is dropped; a file copied earlier by pickVideo is not touched.
void VideoSelector::clearVideo() {
    m_selected.reset();
    m_isUrl = false;
    m_urlText.clear();
    refresh();
    if (m_callback) m_callback(std::nullopt);
}

// Returns true when the address was taken over and the dialog may close. On false the selection is
// unchanged and the callback is not called.
bool VideoSelector::confirmUrl(const QString &typed) {
    // Kept before the checks and untrimmed, so a refused entry is still in the field when the
    // dialog is opened again.
    m_urlText = typed;
    const QString url = typed.trimmed();
    if (url.isEmpty()) {
        // The address dialog is still open and modal here, so the toast host shows the message
        // inside that dialog and not behind it.
        ToastUtils::showError(L("请输入视频URL", "Please input video URL"));
        return false;
    }
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://"))) {
        ToastUtils::showError(L("请输入有效的HTTP或HTTPS URL", "Please input valid HTTP or HTTPS URL"));
        return false;
    }
    m_selected = url;
    m_isUrl = true;
    refresh();
    // The owner receives the trimmed address, the same value that is kept in m_selected.
    if (m_callback) m_callback(url);
    return true;
}

void VideoSelector::showUrlInputDialog() {
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("videoUrlDialog"));
    dialog.setWindowTitle(L("输入", "Input ") + m_label + L("URL", " URL"));
    // The height of 0 leaves it to the layout's minimum to decide how tall the dialog is.
    dialog.resize(480, 0);
    auto *layout = new QVBoxLayout(&dialog);
    auto *fieldLabel = new QLabel(L("视频URL", "Video URL"), &dialog);
    auto *field = new QPlainTextEdit(&dialog);
    field->setObjectName(QStringLiteral("videoUrlField"));
    field->setPlaceholderText(m_hint);
    field->setPlainText(m_urlText);
    // Room for three lines of text, plus 16 pixels for frame and margins.
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 3 + 16);
    auto *note = new QLabel(L("支持格式：MP4、MOV、AVI、WebM等\n确保URL可以正常访问",
                              "Support format: MP4, MOV, AVI, WebM, etc.\nEnsure the URL can be accessed"),
                            &dialog);
    note->setStyleSheet(QStringLiteral("color: grey;"));
    auto *buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(L("取消", "Cancel"), QDialogButtonBox::RejectRole);
    auto *confirm = buttons->addButton(L("确定", "Confirm"), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("videoUrlConfirm"));
    layout->addWidget(fieldLabel);
    layout->addWidget(field);
    layout->addWidget(note);
    layout->addWidget(buttons);
    // Cancel does not go through confirmUrl, so text typed before it is not kept.
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QPointer<VideoSelector> self(this);
    // Confirm is handled by its own click and not by the box's accepted signal, so the dialog
    // closes only if confirmUrl agrees; otherwise the user can correct the entry.
    QObject::connect(confirm, &QPushButton::clicked, &dialog, [&dialog, field, self] {
        if (self && self->confirmUrl(field->toPlainText())) dialog.accept();
    });
    field->setFocus();
    dialog.exec();
}

void VideoSelector::pickVideo() {
    try {
        const QStringList picked = FilePicker::instance().openFiles(
            window(), L("选择视频", "Select video"),
            L("视频", "Videos") + QStringLiteral(" (*.mov *.wmv *.mkv *.mp4 *.webm *.avi *.mpeg *.mpg)"), false);
        // Nothing was picked, so the earlier selection stays and the callback is not called.
        if (picked.isEmpty() || picked.first().isEmpty()) return;
        const QString folder = DataRoot::documentsRoot();
        QDir().mkpath(folder);
        qint64 ms = Clock::nowMillis();
        QString target;
        // QFile::copy does not overwrite, so a free name is needed. If video_1000.mp4 exists, 1001
        // is tried next, and so on.
        do {
            target = folder + QStringLiteral("/video_") + QString::number(ms++) + QStringLiteral(".mp4");
        } while (QFileInfo::exists(target));
        QFile source(picked.first());
        if (!source.copy(target))
            throw std::runtime_error(("Cannot copy " + picked.first() + ": " + source.errorString()).toStdString());
        // Reached only after the copy succeeded; a failure above leaves the earlier selection in
        // place.
        m_selected = PathUtils::getRelativePath(target);
        m_isUrl = false;
        // Drops an address entered earlier, so the address field does not offer it beside a local
        // file.
        m_urlText.clear();
        refresh();
        if (m_callback) m_callback(m_selected);
    } catch (const std::exception &e) {
        // The text can hold a full path and a system error, so it goes through redactSecrets
        // before it is shown.
        ToastUtils::showError(L("选择视频失败: ", "Select video failed: ") + redactSecrets(QString::fromUtf8(e.what())));
    }
}
