/*
 * Takes a picture file through reading, decoding, cropping and encoding, and answers a new
 * temporary file or nothing. The avatar and background entries only choose limits, title and ratio
 * for cropImage(), a coroutine that does the heavy steps on worker threads and waits for the
 * dialog between them. A hook can replace decoding and dialog; its bytes then join the same
 * encoding step. Errors are thrown, caught at the end and shown as a toast, so callers get the
 * same empty answer for a failure as for a cancelled crop.
 */
#include "widgets/crop/CropHelper.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "services/app/StartupSequence.h"
#include "services/storage/StorageFiles.h"
#include "widgets/crop/CropDialog.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/toast/ToastUtils.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <stdexcept>
#include <variant>

namespace CropHelper {

namespace {

// An empty function means that the dialog is used; cropImage() tests for that.
Interaction &hook() {
    static Interaction h;
    return h;
}

QString failedPrefix() { return L("选择图片失败: ", "Failed to select image: "); }

QImage decode(const QByteArray &bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the picture, so the user crops it upright.
    reader.setAutoTransform(true);
    // In megabytes of decoded picture; a larger one fails and comes back null. The limit is static
    // in QImageReader and so holds for the whole process.
    reader.setAllocationLimit(1024);
    return reader.read();
}

struct Encoded {
    QByteArray bytes;
    QString error;
};

// Fits the cut into the box (also enlarging it) and encodes it; off the UI thread.
Encoded fitAndEncode(QImage image, QByteArray raw, int widthLimit, int heightLimit, bool png) {
    Encoded out;
    // The dialog hands over an image and the hook hands over bytes; the bytes are decoded here so
    // that both are fitted alike.
    if (image.isNull() && !raw.isEmpty()) image = decode(raw);
    if (image.isNull()) {
        out.bytes = raw; // not a picture: written as it came
        return out;
    }
    // The smaller factor keeps both sides in the box: 1000 x 800 into 512 x 512 gives 0.512 and
    // thus 512 x 410.
    const double s = std::min(double(widthLimit) / image.width(), double(heightLimit) / image.height());
    const int w = int(std::lround(image.width() * s)), h = int(std::lround(image.height() * s));
    const QImage scaled = (w == image.width() && h == image.height())
                              ? image
                              : image.scaled(std::max(1, w), std::max(1, h), Qt::IgnoreAspectRatio,
                                             Qt::SmoothTransformation);
    if (scaled.isNull()) {
        out.error = QStringLiteral("Resize failed");
        return out;
    }
    QBuffer buffer(&out.bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG has no transparency, so that branch drops the alpha channel first.
    const bool ok = png ? scaled.save(&buffer, "PNG")
                        : scaled.convertToFormat(QImage::Format_RGB888).save(&buffer, "JPG", 100);
    if (!ok) out.error = QStringLiteral("Encoding failed");
    return out;
}

CropFile writeResult(const QByteArray &bytes, bool png) {
    const QString folder = DataRoot::temporaryRoot();
    qint64 ms = Clock::nowMillis();
    const QString ext = png ? QStringLiteral(".png") : QStringLiteral(".jpg");
    QString path;
    // Counts on from the current millisecond until a name is free, so two crops in the same
    // millisecond get different files. The name has to keep matching the pattern in
    // removeLeftovers().
    do {
        path = folder + QStringLiteral("/crop_") + QString::number(ms++) + ext;
    } while (QFileInfo::exists(path));
    // The user's picture: never readable by others, even while it exists.
    StorageFiles::writePrivately(path, bytes);
    return CropFile(path);
}

} // namespace

void setInteractionForTests(Interaction interaction) { hook() = std::move(interaction); }

void removeLeftovers() {
    static const QRegularExpression own(QStringLiteral("^crop_[0-9]+\\.(png|jpg)$"));
    for (const QString &root : {DataRoot::temporaryRoot(), DataRoot::sharedTemporaryRoot()}) {
        // An empty path would make QDir mean the current directory.
        if (root.isEmpty()) continue;
        const QDir folder(root);
        for (const QFileInfo &file : folder.entryInfoList({QStringLiteral("crop_*")}, QDir::Files | QDir::NoSymLinks)) {
            // The wildcard also lets through names such as crop_old.png; only digits between
            // prefix and extension count as the crop's own.
            if (!own.match(file.fileName()).hasMatch()) continue;
            if (!QFile::remove(file.absoluteFilePath()))
                qWarning().noquote() << "CropHelper - cannot remove a cropped picture left by an earlier run:"
                                     << file.absoluteFilePath();
        }
    }
}

void registerFeature() { StartupHooks::idleWarmups().push_back(&removeLeftovers); }

QCoro::Task<std::optional<CropFile>> cropAvatar(QWidget *context, QString source) {
    return cropImage(context, std::move(source), true, 512, 512, L("裁剪头像", "Crop Avatar"), 1.0);
}

QCoro::Task<std::optional<CropFile>> cropBackground(QWidget *context, QString source, QSize screenSize) {
    // A size without height would divide by zero, so 16:9 stands in for it.
    const double ratio = screenSize.height() > 0 ? double(screenSize.width()) / screenSize.height() : 16.0 / 9.0;
    // The height limit comes before the width limit in this call.
    return cropImage(context, std::move(source), false, 2160, 3840, L("裁剪背景图片", "Crop background image"), ratio);
}

// Strings come by value because the coroutine uses them after it has been suspended, when a
// caller's own may be gone.
QCoro::Task<std::optional<CropFile>> cropImage(QWidget *context, QString source, bool circle, int heightLimit,
                                               int widthLimit, QString title, double ratio) {
    // The widget may be destroyed while the work is awaited; the guard then turns null and the
    // dialog opens without a parent.
    QPointer<QWidget> guard(context);
    // The source's extension alone chooses the output format: .png in either case stays PNG,
    // everything else becomes JPEG.
    const bool png = source.toLower().endsWith(QLatin1String(".png"));
    try {
        // A picture may be tens of megabytes (a card's background): read it on a worker.
        struct Read {
            bool ok = false;
            QByteArray bytes;
            QString error;
        };
        QFuture<Read> reading = QtConcurrent::run([source]() -> Read {
            QFile file(source);
            if (!file.open(QIODevice::ReadOnly)) return {false, {}, file.errorString()};
            return {true, file.readAll(), {}};
        });
        const Read read = co_await reading;
        if (!read.ok) throw std::runtime_error(("Cannot read " + source + ": " + read.error).toStdString());
        const QByteArray &bytes = read.bytes;

        QImage cut;
        QByteArray cutBytes;
        if (hook()) {
            const auto answer = hook()(Request{title, ratio, circle, bytes});
            if (!answer) co_return std::nullopt;
            cutBytes = *answer;
        } else {
            // The future is made outside the awaited expression: temporaries there are not safe
            // across the suspension with this compiler.
            QFuture<QImage> decoding = QtConcurrent::run([bytes] { return decode(bytes); });
            const QImage picture = co_await decoding;
            if (picture.isNull()) throw std::runtime_error("The file is not a picture that can be read");
            QPointer<CropDialog> dialog = new CropDialog(picture, title, ratio, circle,
                                                         guard ? guard->window() : nullptr);
            // The dialog has to outlive its closing, because the cut is read from it afterwards.
            dialog->setAttribute(Qt::WA_DeleteOnClose, false);
            // Rejected as well when the window and the dialog are destroyed unanswered.
            const int code = co_await DialogAwait::show(dialog);
            // The pointer is tested too, since the dialog can vanish together with its parent
            // window.
            if (code != QDialog::Accepted || !dialog) co_return std::nullopt;
            cut = dialog->cut();
            if (cut.isNull()) co_return std::nullopt;
        }
        // Captured by value for the worker. One of the two is empty: cutBytes after the dialog,
        // cut after the hook.
        QFuture<Encoded> encoding = QtConcurrent::run([cut, cutBytes, widthLimit, heightLimit, png] {
            return fitAndEncode(cut, cutBytes, widthLimit, heightLimit, png);
        });
        const Encoded encoded = co_await encoding;
        if (!encoded.error.isEmpty()) throw std::runtime_error(encoded.error.toStdString());
        co_return writeResult(encoded.bytes, png);
    } catch (const std::exception &e) {
        // The message can contain the file's path and system text, so it passes through
        // redactSecrets() before it is shown.
        ToastUtils::showError(failedPrefix() + redactSecrets(QString::fromUtf8(e.what())));
        co_return std::nullopt;
    }
}

} // namespace CropHelper
