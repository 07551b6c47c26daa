#pragma once
// The fixed-pitch face for logs, code and traces. The platform's fixed font is not always
// fixed-pitch: under a Chinese or Japanese locale fontconfig answers "monospace" with Noto Sans
// Mono CJK, whose Latin letters are proportional. The choice is checked with QFontInfo and
// falls back to named families (DejaVu Sans Mono comes with fonts-dejavu-core, which the setup
// installs), then to any installed fixed-pitch family.

#include <QFont>
#include <QString>
#include <QStringList>

class MonospaceFont {
public:
    MonospaceFont() = delete;

    // The checked face at a point size (<= 0: the platform fixed font's size). Made once per
    // process; needs the application object.
    static QFont font(int pointSize = -1);
    // Its family, for style sheets and rich text.
    static QString family();

    // The families tried after the platform's fixed font, in order.
    static const QStringList &namedFamilies();
    // The choice: `preferred` when its face is fixed-pitch, else the first of `candidates` that
    // is installed and fixed-pitch, else `preferred` asking the font matcher for fixed pitch.
    static QFont pick(const QFont &preferred, const QStringList &candidates);
};
