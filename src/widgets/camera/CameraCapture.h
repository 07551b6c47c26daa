#pragma once
// Taking a photo for a picture field: a small capture dialog over the first camera. Answers
// the picture as a new file in the temporary folder, or nothing when the user closes the
// dialog; throws "No camera available" when the system has no camera.
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace CameraCapture {

QCoro::Task<std::optional<QString>> capture(QWidget *context);
// Whether a camera can be used now (a Take Photo button is disabled with unavailableReason()
// when it cannot).
bool available();
QString unavailableReason();

// Tests replace the camera; an empty function restores it.
using Backend = std::function<QCoro::Task<std::optional<QString>>(QWidget *context)>;
void replaceForTests(Backend backend);

} // namespace CameraCapture
