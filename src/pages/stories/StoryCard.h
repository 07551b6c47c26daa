#pragma once
// One story of the Story tab: the cast's pictures (main role first, at most three, each
// covering half of the next), the title in bold and up to two lines of the description. A
// click or Enter opens the story; Delete asks to delete it; the context menu holds "Story
// settings" and "Delete", which the two buttons shown while the pointer is over the card
// reach too. The author is not shown.
//
// Object names: "StoryCard", its parts "StoryCardAvatars", "StoryCardTitle",
// "StoryCardDescription", the buttons "StoryCardSettings", "StoryCardDelete"; the menu's
// actions "StoryCardSettingsAction", "StoryCardDeleteAction".

#include "core/Json.h"

#include <QStringList>
#include <QWidget>
#include <functional>

class ClampedLabel;
class QHBoxLayout;
class QLabel;
class QToolButton;
class StackedAvatars;

class StoryCard : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> open;
        std::function<void()> settings;
        std::function<void()> remove;
        // Whether the settings can be opened (the settings page is registered).
        std::function<bool()> settingsEnabled;
    };

    StoryCard(const Json &entry, const QStringList &pictures, Actions actions, QWidget *parent = nullptr);

    // Shows another version of the entry (the same card, drawn again).
    void setStory(const Json &entry, const QStringList &pictures);
    QString title() const;
    ClampedLabel *descriptionLabel() const { return m_description; }
    StackedAvatars *avatars() const { return m_avatars; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setPictures(const QStringList &pictures);
    void retranslate();
    void showHoverButtons(bool show);

    Actions m_actions;
    QStringList m_pictures;
    QHBoxLayout *m_row = nullptr;
    StackedAvatars *m_avatars = nullptr;
    QLabel *m_title = nullptr;
    ClampedLabel *m_description = nullptr;
    QToolButton *m_settingsButton = nullptr;
    QToolButton *m_deleteButton = nullptr;
};
