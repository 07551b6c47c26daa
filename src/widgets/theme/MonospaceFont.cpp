/*
 * Settles on one font at first use and serves it to font() and family(). chosen() lists the named
 * families, then the other installed fixed-pitch ones, and lets pick() decide.
 */
#include "widgets/theme/MonospaceFont.h"

#include <QFontDatabase>
#include <QFontInfo>

namespace {

// The face Qt resolves is the requested family (not a substitute) and has fixed pitch.
bool isFixedFace(const QFont &font, const QString &family) {
    const QFontInfo info(font);
    return info.fixedPitch() && info.family().compare(family, Qt::CaseInsensitive) == 0;
}

const QFont &chosen() {
    // Runs once, so fonts installed later do not change the choice.
    static const QFont font = [] {
        QStringList candidates = MonospaceFont::namedFamilies();
        for (const QString &family : QFontDatabase::families())
            if (QFontDatabase::isFixedPitch(family) && !candidates.contains(family)) candidates.append(family);
        return MonospaceFont::pick(QFontDatabase::systemFont(QFontDatabase::FixedFont), candidates);
    }();
    return font;
}

} // namespace

const QStringList &MonospaceFont::namedFamilies() {
    // DejaVu Sans Mono (fonts-dejavu-core) on Debian; the others are common on other systems.
    static const QStringList families{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                                      QStringLiteral("Noto Sans Mono"), QStringLiteral("Consolas"),
                                      QStringLiteral("Courier New")};
    return families;
}

QFont MonospaceFont::pick(const QFont &preferred, const QStringList &candidates) {
    if (QFontInfo(preferred).fixedPitch()) return preferred;
    for (const QString &family : candidates) {
        // Qt would silently substitute another face for a missing family.
        if (!QFontDatabase::hasFamily(family)) continue;
        QFont font = preferred;
        font.setFamilies({family});
        if (isFixedFace(font, family)) return font;
    }
    // Last resort: the hints only steer the font matcher, so the resulting face may still be
    // proportional.
    QFont font = preferred;
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

QFont MonospaceFont::font(int pointSize) {
    QFont font = chosen();
    // QFont rejects sizes of 0 or less, so these keep the chosen font's size.
    if (pointSize > 0) font.setPointSize(pointSize);
    return font;
}

// Names the face Qt resolved, which can differ from the family requested.
QString MonospaceFont::family() { return QFontInfo(chosen()).family(); }
