/*
 * Derives the application's colours from one seed and spreads them through a QPalette and a style
 * sheet. apply() stores the new set in a single static object first and then builds both from it;
 * colors() hands out that same object to widgets that write their own style sheets. Such widgets
 * keep the colours they wrote until they build their sheets again.
 */
#include "widgets/theme/AppTheme.h"

#include "utils/color/MaterialScheme.h"
#include "widgets/theme/WheelGuard.h"

#include <QApplication>

namespace {

// Reads the value as 0xAARRGGBB. fromRgba keeps the alpha byte, which the QColor constructor
// taking a QRgb ignores.
QColor argb(quint32 value) { return QColor::fromRgba(static_cast<QRgb>(value)); }

// Holds the one set of colours in effect. It is built at the first call, so colors() works before
// apply(), with a seed of red 212, green 175, blue 55.
ThemeColors &current() {
    static ThemeColors colors = AppTheme::darkColors(QColor::fromRgba(0xFFD4AF37));
    return colors;
}

// Writes a colour for a style sheet: opaque ones as #RRGGBB, others as rgba() with alpha as a
// fraction, so alpha 51 of 255 becomes 0.2.
QString css(const QColor &c) {
    return c.alpha() == 255
               ? c.name(QColor::HexRgb)
               : QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

} // namespace

// Copies the computed scheme role by role. A role added to ThemeColors needs its line here too, or
// it stays an invalid QColor.
ThemeColors AppTheme::darkColors(const QColor &seed) {
    const MaterialScheme s = tonalSpotScheme(seed.rgba(), true);
    ThemeColors c;
    c.primary = argb(s.primary);
    c.onPrimary = argb(s.onPrimary);
    c.primaryContainer = argb(s.primaryContainer);
    c.onPrimaryContainer = argb(s.onPrimaryContainer);
    c.secondary = argb(s.secondary);
    c.onSecondary = argb(s.onSecondary);
    c.secondaryContainer = argb(s.secondaryContainer);
    c.onSecondaryContainer = argb(s.onSecondaryContainer);
    c.tertiary = argb(s.tertiary);
    c.onTertiary = argb(s.onTertiary);
    c.error = argb(s.error);
    c.onError = argb(s.onError);
    c.errorContainer = argb(s.errorContainer);
    c.onErrorContainer = argb(s.onErrorContainer);
    c.surface = argb(s.surface);
    c.onSurface = argb(s.onSurface);
    c.surfaceVariant = argb(s.surfaceVariant);
    c.onSurfaceVariant = argb(s.onSurfaceVariant);
    c.surfaceContainerLow = argb(s.surfaceContainerLow);
    c.surfaceContainer = argb(s.surfaceContainer);
    c.surfaceContainerHigh = argb(s.surfaceContainerHigh);
    c.surfaceContainerHighest = argb(s.surfaceContainerHighest);
    c.outline = argb(s.outline);
    c.outlineVariant = argb(s.outlineVariant);
    c.inverseSurface = argb(s.inverseSurface);
    c.inverseOnSurface = argb(s.inverseOnSurface);
    c.shadow = argb(s.shadow);
    c.scrim = argb(s.scrim);
    return c;
}

// The calls without a colour group set the role for the active, inactive and disabled groups
// together, so the disabled overrides must come last or they would be overwritten.
QPalette AppTheme::palette(const ThemeColors &c) {
    QPalette p;
    p.setColor(QPalette::Window, c.surface);
    p.setColor(QPalette::WindowText, c.onSurface);
    p.setColor(QPalette::Base, c.surfaceContainerHigh);
    p.setColor(QPalette::AlternateBase, c.surfaceContainer);
    p.setColor(QPalette::Text, c.onSurface);
    p.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
    p.setColor(QPalette::Button, c.surfaceContainerHigh);
    p.setColor(QPalette::ButtonText, c.onSurface);
    p.setColor(QPalette::BrightText, c.error);
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, c.onPrimary);
    p.setColor(QPalette::Link, c.primary);
    p.setColor(QPalette::LinkVisited, c.tertiary);
    p.setColor(QPalette::ToolTipBase, c.inverseSurface);
    p.setColor(QPalette::ToolTipText, c.inverseOnSurface);
    p.setColor(QPalette::Light, c.surfaceContainerHighest);
    p.setColor(QPalette::Midlight, c.surfaceContainerHigh);
    p.setColor(QPalette::Mid, c.outlineVariant);
    p.setColor(QPalette::Dark, c.surfaceContainerLow);
    p.setColor(QPalette::Shadow, c.shadow);
    QColor disabled = c.onSurface;
    // Keeps the text colour and lowers its opacity to 38 %, so disabled text fades toward whatever
    // background it stands on.
    disabled.setAlphaF(0.38f);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, disabled);
    }
    return p;
}

// Fills the numbered markers from the colours and metrics. Each arg() replaces the lowest markers
// still left, so the order of the arguments is the numbering: %4 is the spacing, %9 the large
// radius, %10 the large spacing, and %11 to %16 the last six colours. With the default metrics a
// button gets radius 20 and padding 8 by 16. A new marker in the middle shifts all later ones.
QString AppTheme::styleSheet(const ThemeColors &c, const ThemeMetrics &m) {
    // Text fields carry an underline in grey at 30 % opacity, as the shared input look.
    const QString underline = QStringLiteral("rgba(158,158,158,0.3)");
    return QStringLiteral(R"(
QWidget { font-size: %1pt; }
QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QDoubleSpinBox {
    background: transparent; color: %2; border: none; border-bottom: 1px solid %3;
    padding: %4px 2px; selection-background-color: %5; selection-color: %6;
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus {
    border-bottom: 2px solid %5;
}
QPushButton {
    background: %7; color: %8; border: none; border-radius: %9px; padding: %4px %10px;
}
QPushButton:hover { background: %11; }
QPushButton:disabled { color: %12; }
QPushButton[accent="true"] { background: %5; color: %6; }
QToolTip { background: %13; color: %14; border: none; padding: %4px; }
QMenu { background: %15; color: %2; border-radius: %9px; padding: %4px; }
QMenu::item:selected { background: %11; }
QScrollBar:vertical { background: transparent; width: 8px; }
QScrollBar::handle:vertical { background: %16; border-radius: 4px; min-height: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
)")
        .arg(m.fontSize)
        .arg(css(c.onSurface), underline)
        .arg(m.spacing)
        .arg(css(c.primary), css(c.onPrimary), css(c.secondaryContainer), css(c.onSecondaryContainer))
        .arg(m.radiusLarge)
        .arg(m.spacingLarge)
        .arg(css(c.surfaceContainerHighest), css(QColor(158, 158, 158)), css(c.inverseSurface), css(c.inverseOnSurface),
             css(c.surfaceContainer), css(c.outlineVariant));
}

// The colours are stored first because the palette, the sheet and colors() read them from there.
// The style is set before the palette, since switching styles can reset the palette.
void AppTheme::apply(QApplication &app, const QColor &seed) {
    current() = darkColors(seed);
    app.setStyle(QStringLiteral("Fusion"));
    app.setPalette(palette(current()));
    app.setStyleSheet(styleSheet(current(), metrics()));
    WheelGuard::install(app);
}

// A reference to the stored set: apply() overwrites it in place, so a kept reference shows the new
// colours while a copy keeps the old.
const ThemeColors &AppTheme::colors() { return current(); }

// The defaults from the header, the same for every seed; apply() does not change them.
const ThemeMetrics &AppTheme::metrics() {
    static const ThemeMetrics m;
    return m;
}
