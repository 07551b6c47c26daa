#pragma once
// The shared look: the dark colour scheme built from the seed colour, turned into a palette,
// one style sheet and the metrics that screens use for radii, spacing and fonts.

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;

struct ThemeMetrics {
    int spacingSmall = 4;
    int spacing = 8;
    int spacingLarge = 16;
    int radiusSmall = 8;
    int radius = 12;
    int radiusLarge = 20;
    int fontSize = 14; // points of body text
    int fontSizeSmall = 12;
    int fontSizeTitle = 20;
};

// The scheme roles that screens use by name.
struct ThemeColors {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
    QColor outline, outlineVariant, inverseSurface, inverseOnSurface, shadow, scrim;
};

class AppTheme {
public:
    // The dark scheme of a seed colour.
    static ThemeColors darkColors(const QColor &seed);
    static QPalette palette(const ThemeColors &colors);
    static QString styleSheet(const ThemeColors &colors, const ThemeMetrics &metrics);

    // Applies the theme of a seed colour to the whole application and remembers it; installs
    // the application's `WheelGuard` (a wheel scrolls a form, not the value under it).
    static void apply(QApplication &app, const QColor &seed);
    // The colours and metrics in effect (after apply; the default seed's before).
    static const ThemeColors &colors();
    static const ThemeMetrics &metrics();
};
