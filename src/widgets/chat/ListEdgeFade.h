#pragma once
// One faded edge of a scrolling list: a strip laid over the list's top or bottom edge that
// paints what lies behind the list (the window colour and a backdrop widget, such as the
// background pictures) with an opacity that falls from full at the edge to none at the strip's
// inner end. The list thus fades out towards its edge as under an opacity mask, but a change
// inside the list repaints only the part of the strip it touches, never the whole viewport.

#include <QPointer>
#include <QWidget>

class ListEdgeFade : public QWidget {
    Q_OBJECT
public:
    enum class Edge { Top, Bottom };

    ListEdgeFade(Edge edge, int depth, QWidget *parent);

    Edge edge() const { return m_edge; }
    // The strip's height in pixels when the list is tall enough.
    int depth() const { return m_depth; }
    // What shows through where the list fades out, drawn with its children over the window
    // colour; null draws the window colour alone.
    void setBackdrop(QWidget *backdrop);
    // Lays the strip over its edge of `over` (parent coordinates); a list lower than both
    // strips gives each half of its height.
    void place(const QRect &over);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Edge m_edge;
    int m_depth;
    QPointer<QWidget> m_backdrop;
};
