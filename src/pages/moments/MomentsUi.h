#pragma once
// Small pieces shared by the moments screens: a text field of a record, a plain label, a
// colour with alpha for style sheets, and the tinted note box with a bold title.

#include "core/Json.h"

#include <QColor>
#include <QString>

class QFrame;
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

} // namespace MomentsUi
