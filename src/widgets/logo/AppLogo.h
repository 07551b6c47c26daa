#pragma once
// The application logo: the white word mark, compiled in as ":/assets/logo.white.png", and
// the window icon drawn from it.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace AppLogo {
inline const QString kPath = QStringLiteral(":/assets/logo.white.png");
// The word mark scaled to fit width by height (keeping its proportions).
QPixmap pixmap(int width, int height);
// The application's window icon: the word mark's "K" on a rounded gold square.
QIcon windowIcon();
} // namespace AppLogo
