#pragma once
// The Interface tab: the chat's share of the window, the input box buttons, what shows
// around each message, the background opacity, the font size, and the bubble colours,
// opacities, text colours and fonts of the user's and the role's messages. Eight of its
// controls apply at once (the screen hands the record back); the rest reach it on Save. Its
// last section keeps the look as the default of new chats or returns to the built-in look.

#include <QColor>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QWidget>

class ChatSettingsHost;
class ChatSwitchRow;
class EnhancedSlider;
class QLabel;
class QToolButton;
class TextStyleColorSelector;
class TextStyleFontSelector;

class ChatInterfaceTab : public QWidget {
    Q_OBJECT
public:
    ChatInterfaceTab(ChatSettingsHost *page, QWidget *parent);
    void refresh();

    // "Chat occupies all screen space" at exactly 100, else "Chat occupies N% of the screen
    // space" (N the value truncated).
    static QString displayRatioNote(double ratio);
    // N% with N = value × 100 truncated (a hair added so 0.29 shows 29%).
    static QString percentLabel(double fraction);

    // The bubble swatch of a side ("user" or "role") opens the colour dialog.
    QCoro::Task<> pickBubbleColour(QString side);

    // "Save as default": the 49 display values of the working copy become the default of
    // new chats; the chat record is not touched.
    QCoro::Task<> saveAsDefaultDisplaySettings();
    // "Reset to default" after its confirmation: the default is removed and the working
    // values take the built-in look; nothing is handed back.
    QCoro::Task<> resetToDefaultDisplaySettings();

private:
    ChatSwitchRow *addSwitch(class QVBoxLayout *column, const QString &name, const char *key, const QString &title,
                             const QString &subtitle);
    void setColour(const QString &key, const QColor &colour, bool custom);
    void setFont(const QString &key, const QString &font, bool custom);
    QColor colour(const QString &key) const;

    ChatSettingsHost *m_page;
    EnhancedSlider *m_ratio = nullptr;
    QLabel *m_ratioNote = nullptr;
    QHash<QString, ChatSwitchRow *> m_switches; // by key
    EnhancedSlider *m_background = nullptr;
    EnhancedSlider *m_fontSize = nullptr;
    QHash<QString, QToolButton *> m_bubbleSwatch;       // by side
    QHash<QString, EnhancedSlider *> m_bubbleOpacity;   // by side
    QHash<QString, TextStyleColorSelector *> m_colours; // by side
    QHash<QString, TextStyleFontSelector *> m_fonts;    // by side
};
