#pragma once
// Fills a bubble's rounded ground, only the part asked for: the box of a long text is far
// taller than the view. Shared by the chat's bubbles and the story reader's.

#include <QColor>
#include <QRect>

class QPainter;

namespace BubbleGround {

constexpr int kRadius = 8;

// The box `r` in `color`, painted within `asked` (the paint event's rectangle).
void paint(QPainter &p, const QRect &r, const QRect &asked, const QColor &color);

} // namespace BubbleGround
