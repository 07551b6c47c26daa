#pragma once
// The pictures of a LivePage generation request as data URLs: a GIF (by its extension) as
// its bytes unchanged; any other picture decoded by its content, turned upright, laid on
// white where it is transparent, scaled so that its longer side is at most 1024 pixels
// (sides rounded half away from zero, smooth scaling) and encoded as JPEG at quality 85.

#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

namespace LivePageImages {

inline constexpr int kMaxSide = 1024;
inline constexpr int kJpegQuality = 85;

// The size a picture of `size` is sent at.
QSize targetSize(QSize size);
// One file as a data URL; none when it is missing or cannot be decoded. Pure work on the
// calling thread.
std::optional<QString> processImage(const QString &path);
// Every file in order, one after the other on the thread pool; those that fail are left out.
QCoro::Task<QStringList> convertAll(QStringList paths);

} // namespace LivePageImages
