#pragma once
// Up to `maxAvatars` role pictures in a row, each covering part of the next; the first lies
// leftmost and on top. Roles come as a list of role maps or from a story document's `roles`.

#include "core/Json.h"

#include <QSizeF>
#include <QStringList>
#include <QWidget>
#include <optional>

class AvatarWidget;

class StackedAvatars : public QWidget {
    Q_OBJECT
public:
    StackedAvatars(std::optional<Json> roles, std::optional<QString> content, qreal size = 32, qreal overlap = 0.65,
                   int maxAvatars = 3, QWidget *parent = nullptr);
    // The pictures themselves, in order (a list that read them from its documents before).
    StackedAvatars(const QStringList &pictures, qreal size, qreal overlap, int maxAvatars, QWidget *parent = nullptr);

    // The roles of a story document that have a picture, main roles first.
    static Json extractRolesWithAvatars(const std::optional<QString> &content);
    // The exact box of the row (the widget rounds it up to whole pixels).
    QSizeF boxSize() const { return m_box; }
    // The pictures, left to right.
    QList<AvatarWidget *> avatars() const { return m_avatars; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void build(const QStringList &pictures, qreal overlap, int maxAvatars);

    QSizeF m_box;
    qreal m_size;
    QList<AvatarWidget *> m_avatars;
    QList<QPointF> m_positions;
};
