#pragma once
// Cuts a picture to a fixed aspect ratio in the crop dialog, fits the cut into a size box and
// writes it as a new "crop_<ms>.png|jpg" in the temporary folder. Callers copy the answered
// file to where they keep pictures; nothing here writes outside the temporary folder.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace CropHelper {

// Square with a circular frame, fitted into 512 x 512.
QCoro::Task<std::optional<QString>> cropAvatar(QWidget *context, QString source);
// At the aspect ratio of the given screen size, fitted into 3840 x 2160.
QCoro::Task<std::optional<QString>> cropBackground(QWidget *context, QString source, QSize screenSize);
QCoro::Task<std::optional<QString>> cropImage(QWidget *context, QString source, bool circle, int heightLimit,
                                              int widthLimit, QString title, double ratio);

// What the interactive step is asked for.
struct Request {
    QString title;
    double ratio = 1.0;
    bool circle = false;
    QByteArray source;
};
// Tests replace the dialog: the hook answers the cut's bytes, or nothing for a closed dialog.
// An empty function restores the dialog.
using Interaction = std::function<std::optional<QByteArray>(const Request &)>;
void setInteractionForTests(Interaction interaction);

} // namespace CropHelper
