#pragma once
// QR code pictures: the payload's UTF-8 bytes in byte mode, error correction M, the smallest
// version that holds them, drawn black on white with a quiet zone into a square picture.

#include <QImage>
#include <QString>

namespace QrImage {
// Throws std::runtime_error when the payload does not fit a version-40 symbol.
QImage render(const QString &payload, int size = 512);
} // namespace QrImage
