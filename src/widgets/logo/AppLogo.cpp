#include "widgets/logo/AppLogo.h"

namespace AppLogo {
QPixmap pixmap(int width, int height) {
    const QPixmap source(kPath);
    if (source.isNull()) return QPixmap();
    return source.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}
} // namespace AppLogo
