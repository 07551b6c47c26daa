#pragma once
// The input area of a one-to-one chat: chips of the pictures chosen for the next message, the
// input row (quick buttons, a text field of one to five lines, send or suggestion button) with
// the processing ring while a request runs, and the reply suggestions under it. In concise mode
// a single quick button does the action the user picked by holding it (or from its context
// menu); the choice is kept for the process and stored in `concise_left_action_id`.
// Enter sends (Ctrl+Enter and Meta+Enter too), Shift+Enter adds a line, and nothing sends
// while an input method is composing; a hint under the field says so. While a request runs
// the send button is a stop button (`onStop`). An empty callback leaves its control inactive.

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QToolButton;
class SendKeys;
class QHBoxLayout;
class QVBoxLayout;
class QScrollArea;
class ProcessingBorderOverlay;

struct ChatInputBoxState {
    bool busy = false;
    bool requestRunning = false;
    bool newTopicSwitch = true;
    bool rolePlaySwitch = false;
    bool noMessages = true;
    int messageTotal = 0;
    bool suggestionsGenerating = false;
    bool suggestionsVisible = false;
    QStringList suggestions;
    QStringList imageRefs;
    bool visionAvailable = false;
    bool conciseMode = false;
};

struct ChatInputBoxCallbacks {
    std::function<void(std::optional<QString> title)> onNewTopic;
    std::function<void()> onRegenerate;
    std::function<void()> onSuggest;
    std::function<void()> onSend;
    std::function<void(const QString &text, bool focus)> onPickSuggestion;
    std::function<void(const QString &text)> onTextEdited;
    std::function<void()> onPickImages;
    std::function<void(int index)> onRemoveImage;
    // Stops the running request (the send button while a request runs).
    std::function<void()> onStop;
};

class ChatInputBox : public QWidget {
    Q_OBJECT
public:
    explicit ChatInputBox(QWidget *parent = nullptr);
    ~ChatInputBox() override;

    void setState(const ChatInputBoxState &state);
    const ChatInputBoxState &state() const { return m_state; }
    void setCallbacks(ChatInputBoxCallbacks callbacks);

    // The text field (the page reads and sets the text through it).
    QPlainTextEdit *textEdit() const { return m_edit; }
    // The input row (the page measures it).
    QWidget *inputRow() const { return m_row; }
    ProcessingBorderOverlay *ring() const { return m_ring; }

    // Buttons by name: "newTopic", "regenerate", "pictures", "quick", "send", "suggest". Each
    // carries the properties "active" and "dimmed"; "send" also "stop" while it stops a request.
    QToolButton *button(const QString &name) const;
    QList<QWidget *> suggestionViews() const;
    QList<QWidget *> pictureChips() const;

    // The quick actions available now, in order.
    QStringList availableQuickIds() const;
    static QString labelForId(const QString &id);
    static QString iconForId(const QString &id);
    static QString quickActionId();
    static int quickActionIndex();
    static void resetQuickActionForTests();
    // The title typed in "New topic title": trimmed, none when empty, "__CANCEL__" for Cancel.
    static void askNewTopicTitle(QWidget *parent, std::function<void(std::optional<QString>)> answer);

    static constexpr int kLongPressMs = 500;

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void refresh();
    void refreshChips();
    void refreshSuggestions();
    void refreshQuick();
    void fitText();
    void runQuick(const QString &id);
    void cycleQuick();
    void chooseQuick(const QString &id);
    void showMoreMenu();
    bool canSendNow() const;
    bool regenerateActive() const;
    QString text() const;

    ChatInputBoxState m_state;
    ChatInputBoxCallbacks m_cb;
    QVBoxLayout *m_column;
    QScrollArea *m_chipArea;
    QWidget *m_chips;
    QHBoxLayout *m_chipLayout;
    QWidget *m_row;
    QHBoxLayout *m_rowLayout;
    QToolButton *m_newTopic, *m_regenerate, *m_pictures, *m_quick, *m_send, *m_suggest;
    QPlainTextEdit *m_edit;
    SendKeys *m_keys;
    QLabel *m_hint;
    ProcessingBorderOverlay *m_ring;
    QWidget *m_suggestArea;
    QVBoxLayout *m_suggestLayout;
    QVariantAnimation m_suggestAnim;
    QTimer m_longPress;
    bool m_longPressFired = false;
    bool m_fitting = false;
    QStringList m_shownSuggestions;
    QStringList m_shownChips;
};
