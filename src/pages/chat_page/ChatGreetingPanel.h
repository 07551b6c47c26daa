#pragma once
// The greeting cards of an empty role-play chat, between the messages and the input area.
// Height and opacity animate; a click on a card reports its greeting.

#include <QStringList>
#include <QWidget>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QVBoxLayout;

class ChatGreetingPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeightMs = 300;
    static constexpr int kOpacityMs = 400;

    explicit ChatGreetingPanel(QWidget *parent = nullptr);

    void setGreetings(const QStringList &greetings);
    // Shows or hides the cards (animated).
    void setShown(bool shown);
    bool isShown() const { return m_shown; }
    // The height the panel grows to while shown.
    int targetHeight() const;
    QList<QWidget *> cards() const;

signals:
    void greetingPicked(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QStringList m_greetings;
    bool m_shown = false;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_cards = nullptr;
    QGraphicsOpacityEffect *m_opacity = nullptr;
    QPropertyAnimation *m_heightAnim = nullptr;
    QPropertyAnimation *m_opacityAnim = nullptr;
};
