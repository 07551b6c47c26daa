#pragma once
// Small pieces shared by the moments screens: a text field of a record, a plain label, a
// colour with alpha for style sheets, the tinted note box with a bold title, and a cheap
// rounded fill for painted parts.

#include "core/Json.h"

#include <QColor>
#include <QString>

class QFrame;
class QPainter;
class QRect;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace MomentsUi {

// The key's text, "" when absent or not a text.
QString textOf(const Json &map, const char *key);
// A word-wrapped plain-text label.
QLabel *plain(const QString &text, QWidget *parent, const QString &name = {});
// "rgba(r,g,b,alpha)".
QString tint(const QColor &colour, int alpha);
// A rounded box tinted with the primary colour, named `name`, with `title` in bold as its first
// line; the caller adds the rest to `*column`.
QFrame *noteBox(const QString &name, const QString &title, QWidget *parent, QVBoxLayout **column);
// A rounded rectangle in one colour from plain fills and four small quarter discs: the
// antialiased path of a whole rounded rectangle costs many times more for the same pixels.
void fillRounded(QPainter &p, const QRect &r, int radius, const QColor &colour);

} // namespace MomentsUi
