#pragma once
// The application logo: the white word mark, compiled in as ":/assets/logo.white.png".

#include <QPixmap>
#include <QString>

namespace AppLogo {
inline const QString kPath = QStringLiteral(":/assets/logo.white.png");
// The word mark scaled to fit width by height (keeping its proportions).
QPixmap pixmap(int width, int height);
} // namespace AppLogo
