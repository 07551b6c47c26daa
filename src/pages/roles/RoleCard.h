#pragma once
// One role of the Roles tab: its background picture darkened behind, the avatar, the name and
// the moments, chat and pin buttons. Enter opens the chat, F2 edits, Delete deletes, the
// context menu holds every action.
#include "core/Json.h"

#include <QImage>
#include <QWidget>

class AvatarWidget;
class QLabel;
class QToolButton;

class RoleCard : public QWidget {
    Q_OBJECT
public:
    explicit RoleCard(QWidget *parent = nullptr);

    void setRole(const Json &role, bool momentsAvailable);
    const Json &role() const { return m_role; }
    QString roleId() const;
    bool hasBackground() const { return !m_background.isNull(); }
    QToolButton *pinButton() const { return m_pin; }
    QToolButton *chatButton() const { return m_chat; }
    QToolButton *momentsButton() const { return m_moments; }
    QString shownName() const;

    static constexpr int kHeight = 72;

signals:
    void chatRequested();
    void pinRequested();
    void momentsRequested();
    void editRequested();
    void deleteRequested();
    void menuRequested(const QPoint &globalPos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The shown name, ended in "…" when it is wider than its label (the full name as tooltip).
    void fitName();

    Json m_role;
    QString m_backgroundRef;
    QImage m_background;
    quint64 m_backgroundLoads = 0; // a load of an earlier background comes back unused
    AvatarWidget *m_avatar = nullptr;
    QLabel *m_name = nullptr;
    QToolButton *m_moments = nullptr;
    QToolButton *m_chat = nullptr;
    QToolButton *m_pin = nullptr;
};
