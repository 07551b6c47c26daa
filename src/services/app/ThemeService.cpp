/*
 * Keeps the seed colour and the recent custom colours in the preferences and announces seed
 * changes to listeners. Saving, recording history and publishing are separate calls; none of them
 * triggers another. Colours are stored as unsigned ARGB numbers, the seed as an integer and the
 * history as decimal strings.
 */
#include "services/app/ThemeService.h"

#include "platform/Preferences.h"

#include <QDebug>
#include <QMetaObject>

namespace {
const QString kColorKey = QStringLiteral("theme_color");
const QString kHistoryKey = QStringLiteral("history_colors");
constexpr int kHistorySize = 3;
} // namespace

ThemeColorStream &ThemeColorStream::instance() {
    // Created on first use and never deleted, so the reference held by a queued delivery cannot
    // dangle during shutdown.
    static ThemeColorStream *stream = new ThemeColorStream();
    return *stream;
}

const QList<quint32> &ThemeService::presetColors() {
    static const QList<quint32> presets{0xFFD4AF37, 0xFF6750A4, 0xFF16A34A, 0xFFE11D48, 0xFF0EA5E9, 0xFFF59E0B};
    return presets;
}

ThemeService::ThemeService(Preferences &preferences) : m_prefs(preferences) {}

QColor ThemeService::getThemeColor() const {
    const auto read = m_prefs.readInt(kColorKey);
    if (read.wrongType) qWarning().noquote() << "ThemeService.getThemeColor - theme_color is not an integer";
    return QColor::fromRgba(static_cast<QRgb>(read.valueOr(kDefaultColor)));
}

void ThemeService::saveThemeColor(const QColor &color) { m_prefs.setInt(kColorKey, static_cast<qint64>(color.rgba())); }

void ThemeService::addHistoryColor(const QColor &color) {
    const quint32 argb = color.rgba();
    if (presetColors().contains(argb)) return;
    QStringList history = m_prefs.getStringList(kHistoryKey);
    const QString text = QString::number(argb);
    // Removing before prepending moves a repeated colour to the front instead of listing it twice:
    // with A, B, C stored, adding B gives B, A, C, and adding D then gives D, B, A.
    history.removeAll(text);
    history.prepend(text);
    while (history.size() > kHistorySize) history.removeLast();
    m_prefs.setStringList(kHistoryKey, history);
}

QList<QColor> ThemeService::getHistoryColors() const {
    QList<QColor> colors;
    for (const QString &entry : m_prefs.getStringList(kHistoryKey)) {
        bool ok = false;
        // Parsed as 64 bits because an opaque colour does not fit a signed 32-bit integer:
        // 0xFFD4AF37 is 4292128567.
        const qint64 value = entry.toLongLong(&ok);
        if (!ok || value < 0 || value > 0xFFFFFFFFLL) {
            qWarning().noquote() << "ThemeService.getHistoryColors - skipping entry that is not a colour:" << entry;
            continue;
        }
        colors << QColor::fromRgba(static_cast<QRgb>(value));
    }
    return colors;
}

void ThemeService::notifyThemeColorChanged(const QColor &color) {
    auto &stream = ThemeColorStream::instance();
    QMetaObject::invokeMethod(
        &stream, [&stream, color] { emit stream.colorChanged(color); }, Qt::QueuedConnection);
}
