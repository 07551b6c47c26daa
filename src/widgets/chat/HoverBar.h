#pragma once
// The bar of a message bubble's actions shown while the pointer is over it (Edit, Delete):
// flat buttons with white icons on a dark rounded ground, so they read over the chat's
// background and over the bubble alike. place() says where it lies: beside the bubble on its
// free side when the row leaves it room there, else on the name tag's line at the bubble's
// other edge when the tag leaves it room there, else over the bubble's free top corner (a wide
// reply), and inside the row however narrow the row is. Both chats' bubbles use it.

#include <QRect>
#include <QWidget>

class QToolButton;

class HoverBar : public QWidget {
public:
    explicit HoverBar(QWidget *parent);

    // Adds a button: its icon (a Material name), the caption beside the icon (empty: the icon
    // alone) and its tooltip.
    QToolButton *addButton(const QString &objectName, const QString &icon, const QString &caption,
                           const QString &tooltip = QString());

    // Where a bar of that size lies by the bubble `box` in a row `rowWidth` wide, `gap` from
    // the bubble when beside it. `freeLeft`: the bubble's free side is its left (the user's
    // own messages sit at the right). `avoid`: a name tag on the bubble's edge; the bar takes
    // the rest of its line when it fits there, and over the bubble it stays below the tag
    // where the two would meet.
    // `text`: where the bubble's text lies, which the bar on the tag's line leaves clear.
    static QRect place(const QRect &box, const QSize &bar, int rowWidth, bool freeLeft, int gap,
                       const QRect &avoid = QRect(), const QRect &text = QRect());

protected:
    void paintEvent(QPaintEvent *event) override;
};
