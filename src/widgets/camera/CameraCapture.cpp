/*
 * Takes one photo in a dialog and answers with the path of the saved file. capture() first gives
 * way to a replacement backend if one is set; otherwise it wires camera, preview and still capture
 * together and waits for the dialog to close. The signal handlers decide the outcome: a picture is
 * saved and accepts the dialog, a failure is reported and rejects it. Builds without Qt Multimedia
 * have no camera unless a backend is set.
 */
#include "widgets/camera/CameraCapture.h"

#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "platform/PlatformErrors.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"

#include <QDialog>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>

#ifdef KOVRA_HAVE_MULTIMEDIA
#include <QCamera>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoWidget>
#endif

namespace CameraCapture {

namespace {
// One slot for the whole process; an empty function means the real camera is used.
Backend &backend() {
    static Backend b;
    return b;
}

// Thrown inside the coroutine capture(), so the caller meets it when awaiting the task, not at the
// call.
[[noreturn]] void noCamera() { throw std::runtime_error(L("未检测到摄像头", "No camera available").toStdString()); }
} // namespace

void replaceForTests(Backend b) { backend() = std::move(b); }

bool available() {
    if (backend()) return true;
#ifdef KOVRA_HAVE_MULTIMEDIA
    return !QMediaDevices::videoInputs().isEmpty();
#else
    return false;
#endif
}

QString unavailableReason() { return L("未检测到摄像头", "No camera available"); }

QCoro::Task<std::optional<QString>> capture(QWidget *context) {
    if (backend()) {
        auto replaced = backend()(context);
        std::optional<QString> out = co_await std::move(replaced);
        co_return out;
    }
#ifdef KOVRA_HAVE_MULTIMEDIA
    if (QMediaDevices::videoInputs().isEmpty()) noCamera();
    const DialogFrame::Frame frame = DialogFrame::make(
        context, {.name = QStringLiteral("cameraCaptureDialog"), .title = L("拍摄", "Take Photo"), .heading = false});
    QDialog *dialog = frame.dialog;
    dialog->resize(640, 520);
    auto *view = new QVideoWidget(dialog);
    frame.column->addWidget(view, 1);
    frame.addButton(QStringLiteral("cameraCaptureCancel"), L("取消", "Cancel"), QDialog::Rejected);
    QPushButton *shoot = frame.addButton(QStringLiteral("cameraCaptureShoot"), L("拍摄", "Take Photo"),
                                         DialogFrame::kChecked);
    // The dialog is the parent of the camera, the capture and the session, so they end with it.
    auto *camera = new QCamera(QMediaDevices::defaultVideoInput(), dialog);
    auto *imageCapture = new QImageCapture(dialog);
    auto *session = new QMediaCaptureSession(dialog);
    session->setCamera(camera);
    session->setImageCapture(imageCapture);
    session->setVideoOutput(view);
    // Shared by the coroutine and the handler below, so the answer does not depend on the dialog's
    // lifetime.
    auto result = std::make_shared<std::optional<QString>>();
    // The click only asks for a picture; the dialog is accepted once imageCaptured delivers it.
    QObject::connect(shoot, &QPushButton::clicked, imageCapture, [imageCapture] { imageCapture->capture(); });
    QObject::connect(imageCapture, &QImageCapture::imageCaptured, dialog, [dialog, result](int, const QImage &image) {
        qint64 ms = Clock::nowMillis();
        QString path;
        do {
            // A taken name moves on by one: if camera_1000.jpg exists, camera_1001.jpg is tried
            // next.
            path = DataRoot::temporaryRoot() + QStringLiteral("/camera_") + QString::number(ms++) +
                   QStringLiteral(".jpg");
        } while (QFileInfo::exists(path));
        // The path is set only after a successful save, so a path in the answer stands for a
        // written file.
        if (image.save(path, "JPG", 95)) *result = path;
        dialog->accept();
    });
    // The camera and the capture report failures by signal: shown, and the dialog closes.
    QObject::connect(camera, &QCamera::errorOccurred, dialog, [dialog](QCamera::Error, const QString &text) {
        PlatformErrors::report(QStringLiteral("camera"), text);
        dialog->reject();
    });
    QObject::connect(imageCapture, &QImageCapture::errorOccurred, dialog,
                     [dialog](int, QImageCapture::Error, const QString &text) {
                         PlatformErrors::report(QStringLiteral("camera"), text);
                         dialog->reject();
                     });
    // Started after the handlers are connected, so a failure at the start is also reported and
    // closes the dialog.
    camera->start();
    co_await DialogAwait::show(dialog);
    // The dialog's own result is not needed: after a cancel or a failure no path was set, and the
    // answer is empty.
    std::optional<QString> out = *result;
    co_return out;
#else
    (void)context;
    // The co_await in the backend branch makes this a coroutine in such builds too, so the
    // exception travels in the task as it does with Qt Multimedia.
    noCamera();
#endif
}

} // namespace CameraCapture
