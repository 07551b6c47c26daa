/*
 * Edits one record with a picture, a name and a description, starting from an existing record or
 * from blank fields. The picture passes through choosing, cropping and copying before its path
 * lands in m_file, which both the preview and the save step read. Saving checks the fields, builds
 * a new record, passes it to the callback and closes the screen. m_done marks the form as
 * finished, so a save that arrives after leaving or after an earlier save does nothing.
 */
#include "widgets/prompts/MaskConfigDialog.h"

#include "core/FireAndForget.h"
#include "core/Uuid.h"
#include "l10n/L.h"
#include "platform/FilePicker.h"
#include "services/roles/RolePictures.h"
#include "utils/files/PathUtils.h"
#include "utils/prompts/MaskList.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/camera/CameraCapture.h"
#include "widgets/crop/CropHelper.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
FormScreen::Options formOptions(bool edit) {
    return FormScreen::Options::named(edit ? L("编辑面具", "Edit Mask") : L("添加面具", "Add Mask"),
                                      QStringLiteral("MaskDialogTitle"), QStringLiteral("MaskDialogSave"))
        .close(QStringLiteral("MaskDialogClose"))
        .spaced(12);
}
} // namespace

MaskConfigDialog::MaskConfigDialog(std::optional<Json> mask, OnSave onSave, QWidget *parent)
    : FormScreen(formOptions(mask.has_value()), parent), m_mask(std::move(mask)), m_onSave(std::move(onSave)) {
    setObjectName(QStringLiteral("MaskConfigDialog"));
    const auto &colors = AppTheme::colors();
    if (m_mask) {
        const QString avatar = str(*m_mask, "avatar");
        if (avatar.startsWith(QLatin1String("file://")) || avatar.startsWith(QLatin1String("rel://")))
            m_file = PathUtils::getAbsolutePath(avatar);
    }

    connect(this, &FormScreen::leaveRequested, this, &MaskConfigDialog::leave);
    connect(this, &FormScreen::saveRequested, this, &MaskConfigDialog::handleSubmit);
    QWidget *body = this->body();
    QVBoxLayout *column = this->column();

    m_preview = new AvatarWidget(QString(), 120, false, false, body);
    m_preview->setObjectName(QStringLiteral("MaskDialogPreview"));
    column->addWidget(m_preview, 0, Qt::AlignHCenter);
    auto *buttons = new QHBoxLayout;
    auto *gallery = new QPushButton(AppIcons::material(QStringLiteral("photo_library"), colors.onSurface, 20),
                                    L("相册", "Gallery"), body);
    gallery->setObjectName(QStringLiteral("MaskDialogGallery"));
    connect(gallery, &QPushButton::clicked, this, [this] { fireAndForget(pickImage(false)); });
    auto *camera = new QPushButton(AppIcons::material(QStringLiteral("camera_alt"), colors.onSurface, 20),
                                   L("拍摄", "Take Photo"), body);
    camera->setObjectName(QStringLiteral("MaskDialogCamera"));
    // Without a usable camera the button stays visible but disabled, with the reason as its
    // tooltip.
    if (!CameraCapture::available()) {
        camera->setEnabled(false);
        camera->setToolTip(CameraCapture::unavailableReason());
    }
    connect(camera, &QPushButton::clicked, this, [this] { fireAndForget(pickImage(true)); });
    buttons->addStretch(1);
    buttons->addWidget(gallery);
    buttons->addWidget(camera);
    buttons->addStretch(1);
    column->addLayout(buttons);

    column->addWidget(new QLabel(L("名称", "Name"), body));
    m_name = new QLineEdit(m_mask ? str(*m_mask, "name") : QString(), body);
    m_name->setObjectName(QStringLiteral("MaskDialogName"));
    column->addWidget(m_name);
    m_nameError = new QLabel(L("请输入名称", "Please enter name"), body);
    m_nameError->setObjectName(QStringLiteral("MaskDialogNameError"));
    m_nameError->setStyleSheet(QStringLiteral("color: %1;").arg(colors.error.name()));
    // Hidden until handleSubmit() finds the name empty.
    m_nameError->hide();
    column->addWidget(m_nameError);

    TextareaWithFullScreen::Options desp;
    desp.labelText = L("描述", "Description");
    desp.maxLines = 5;
    m_desp = new TextareaWithFullScreen(desp, body);
    m_desp->setObjectName(QStringLiteral("MaskDialogDesp"));
    m_desp->setText(m_mask ? str(*m_mask, "desp") : QString());
    column->addWidget(m_desp);
    column->addStretch(1);
    // Comes last because it needs both m_preview and the path resolved at the top.
    refreshPreview();
}

// The task itself carries no result: an edited record arrives through onSave, and leaving simply
// lets the task resume.
QCoro::Task<> MaskConfigDialog::open(QWidget *context, std::optional<Json> mask, OnSave onSave) {
    auto *dialog = new MaskConfigDialog(std::move(mask), std::move(onSave));
    const QString route = QStringLiteral("mask_config");
    co_await ScreenHost::show(context, dialog, route);
}

void MaskConfigDialog::refreshPreview() {
    m_preview->setAvatar(m_file.isEmpty() ? QString() : QStringLiteral("file://") + m_file);
}

// Marks the form finished before closing, so a save request still arriving during the close is
// ignored.
void MaskConfigDialog::leave() {
    m_done = true;
    ScreenHost::close(this);
}

// Escape takes the same path as the close button, so m_done is set; other keys go to the base
// class.
void MaskConfigDialog::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        leave();
        return;
    }
    FormScreen::keyPressEvent(event);
}

// Gets a file from the camera or the file dialog, has it cropped, and stores a copy of the crop as
// the chosen picture. Cancelling at either stage returns early and keeps the previous picture.
QCoro::Task<> MaskConfigDialog::pickImage(bool camera) {
    QPointer<MaskConfigDialog> self(this);
    try {
        QString file;
        if (camera) {
            const auto shot = co_await CameraCapture::capture(this);
            if (shot) file = *shot;
        } else {
            const QStringList picked = FilePicker::instance().openFiles(
                window(), L("选择图片", "Select image"),
                L("图片", "Images") + QStringLiteral(" (*.png *.jpg *.jpeg *.webp *.gif *.bmp)"), false);
            if (!picked.isEmpty()) file = picked.first();
        }
        // The form can disappear while the camera or the cropper is open, so self is checked after
        // each wait, before any member is used.
        if (!self || file.isEmpty()) co_return;
        const auto cropped = co_await CropHelper::cropAvatar(this, file);
        if (!self || !cropped) co_return;
        // The cropped file is copied into the documents folder under an avatar_ name, and m_file
        // refers to that copy rather than to the file the user picked.
        m_file = RolePictures::copyToDocuments(*cropped, QStringLiteral("avatar_"));
        refreshPreview();
    } catch (const std::exception &e) {
        // Failures from any stage end here. The message is shown only while the form still exists.
        if (self) ToastUtils::showError(L("选择图片失败: ", "Failed to select image: ") + RolePictures::errorText(e));
    }
}

// The name error is updated before the picture check returns, so a form lacking both shows the two
// messages at once. Correcting the name and saving again hides its error.
void MaskConfigDialog::handleSubmit() {
    if (m_done) return;
    const bool nameOk = !m_name->text().isEmpty();
    m_nameError->setVisible(!nameOk);
    if (m_file.isEmpty()) {
        ToastUtils::showWarning(L("请选择头像图片", "Please select avatar image"));
        return;
    }
    if (!nameOk) return;
    // An edited record keeps its id so the caller can match it to the stored one; a new record, or
    // one with an empty id, gets a fresh UUID.
    const QString id = m_mask && !str(*m_mask, "id").isEmpty() ? str(*m_mask, "id") : uuidV4();
    // The absolute path used while editing is turned back into its relative form for the record.
    Json record = MaskList::record(id, m_name->text(), PathUtils::getRelativePath(m_file), m_desp->text());
    // Set before the callback, so a second save request triggered while it runs can't deliver the
    // record twice.
    m_done = true;
    if (m_onSave) m_onSave(std::move(record));
    ScreenHost::close(this);
}
