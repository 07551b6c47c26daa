#pragma once
// The chat page's scroll-to-bottom button: a round arrow over the message area. Shown it
// stands at its place; hidden it is slid down by its height, transparent and lets clicks
// through. Both moves run 250 ms and the fade 200 ms; a newer move replaces a running one.

#include <QToolButton>

class QGraphicsOpacityEffect;

class ChatScrollButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kSize = 44;

    explicit ChatScrollButton(QWidget *parent = nullptr);

    // Moves the button to its place (the top left corner it takes while shown) in the shown or
    // hidden state: animated while its parent is on screen, else at once.
    void place(QPoint shownPos, bool shown);

private:
    QGraphicsOpacityEffect *m_opacity = nullptr;
};
