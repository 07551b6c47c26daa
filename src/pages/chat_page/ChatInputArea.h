#pragma once
// The input area of the chat page: the pinned LivePage bar and the input box (text, quick
// buttons, picked pictures). It grows and shrinks with the input box in 300 ms and reports
// when the input row changed its size. The page fills the box's state and callbacks.

#include <QWidget>

class ChatInputBox;
class QPropertyAnimation;
class QTextDocument;

class ChatInputArea : public QWidget {
    Q_OBJECT
public:
    explicit ChatInputArea(QWidget *parent = nullptr);

    ChatInputBox *inputBox() const { return m_inputBox; }
    // The document of the input text.
    QTextDocument *document() const;
    QString text() const;
    // Replaces the input text and collapses the cursor at its end.
    void setText(const QString &text);
    void focusInput();
    // Puts the pinned LivePage bar in the placeholder's place (the area takes it over).
    void setLivePageBar(QWidget *bar);

signals:
    // The input row was resized or shown (reported on the next pass of the event loop).
    void inputRowChanged();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The area's height follows its contents: at once while not on screen, else animated.
    void resizeToContents();

    ChatInputBox *m_inputBox = nullptr;
    QWidget *m_liveBar = nullptr;
    QPropertyAnimation *m_heightAnim = nullptr;
};
