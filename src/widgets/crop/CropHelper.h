#pragma once
// Cuts a picture to a fixed aspect ratio in the crop dialog, fits the cut into a size box and
// writes it as a new "crop_<ms>.png|jpg" (0600) in the temporary folder. Callers copy the
// answered file to where they keep pictures; it is removed when they let the answer go
// (CropFile), and what a run cut off left behind goes at the next start. Nothing here writes
// outside the temporary folder.
#include "widgets/crop/CropFile.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace CropHelper {

// Square with a circular frame, fitted into 512 x 512.
QCoro::Task<std::optional<CropFile>> cropAvatar(QWidget *context, QString source);
// At the aspect ratio of the given screen size, fitted into 3840 x 2160.
QCoro::Task<std::optional<CropFile>> cropBackground(QWidget *context, QString source, QSize screenSize);
QCoro::Task<std::optional<CropFile>> cropImage(QWidget *context, QString source, bool circle, int heightLimit,
                                               int widthLimit, QString title, double ratio);

// Removes the crop's own files (crop_<digits>.png or .jpg, plain files) from the temporary
// root and from the one earlier versions shared between data folders; nothing else there.
void removeLeftovers();
// Adds removeLeftovers to the start-up's idle warm-ups.
void registerFeature();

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
