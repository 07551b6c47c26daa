#pragma once
// One conversation of the Chat tab: picture, title, last message, relative time and the pin
// star. A click opens, a press held for 500 ms is the long press, the context menu and the
// keys (Enter, Delete) reach the same actions.

#include "core/Json.h"

#include <QTimer>
#include <QWidget>
#include <functional>

class QLabel;
template <class Base>
class ElidedText;
class QToolButton;
class QHBoxLayout;

class ChatCard : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QString &id)> open;
        std::function<void(const QString &id)> settings;
        std::function<void(const QString &id, const QString &title)> longPress;
        std::function<void(const QString &id)> togglePin;
        std::function<void(const QString &id)> remove;
        std::function<bool()> settingsEnabled;
    };

    ChatCard(const Json &summary, Actions actions, QWidget *parent = nullptr);

    void setSummary(const Json &summary);
    QString chatId() const { return m_id; }
    QString title() const { return m_titleText; }
    // The title and the last message: each one line, cut with "…" when the card is narrower.
    QLabel *titleLabel() const;
    QLabel *secondLineLabel() const;
    QLabel *timeLabel() const { return m_time; }
    QToolButton *starButton() const { return m_star; }
    QWidget *picture() const { return m_picture; }
    bool starFilled() const { return m_pinned; }

    static constexpr int kLongPressMs = 500;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void setPicture(const Json &summary);

    Actions m_actions;
    QString m_id;
    QString m_titleText;
    QString m_pictureKey;
    bool m_pinned = false;
    QHBoxLayout *m_row = nullptr;
    QWidget *m_picture = nullptr;
    ElidedText<QLabel> *m_title = nullptr;
    ElidedText<QLabel> *m_second = nullptr;
    QLabel *m_time = nullptr;
    QToolButton *m_star = nullptr;
    QTimer m_hold;
    bool m_pressed = false;
    bool m_longPressed = false;
    QPoint m_pressPos;
};
