#pragma once
// The seed colour of the colour scheme (`theme_color`), a history of the last three custom
// colours (`history_colors`, newest first) and the process-wide stream of colour changes.

#include <QColor>
#include <QList>
#include <QObject>

class Preferences;

// The process-wide colour stream: no stored last value; later listeners get later colours.
class ThemeColorStream : public QObject {
    Q_OBJECT
public:
    static ThemeColorStream &instance();
signals:
    void colorChanged(QColor seed);

private:
    ThemeColorStream() = default;
};

class ThemeService {
public:
    static constexpr quint32 kDefaultColor = 0xFFD4AF37;
    static const QList<quint32> &presetColors();

    explicit ThemeService(Preferences &preferences);

    QColor getThemeColor() const;
    void saveThemeColor(const QColor &color);
    // Records a custom colour; presets never enter the history.
    void addHistoryColor(const QColor &color);
    // Newest first; an entry that is not a decimal integer is skipped (and logged).
    QList<QColor> getHistoryColors() const;
    // Publishes on the stream (delivered asynchronously).
    void notifyThemeColorChanged(const QColor &color);

    static ThemeColorStream &themeColorStream() { return ThemeColorStream::instance(); }

private:
    Preferences &m_prefs;
};
