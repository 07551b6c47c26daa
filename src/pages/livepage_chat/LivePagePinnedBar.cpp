/*
 * Shows pinned LivePages as a single row of icon buttons that scrolls sideways when it is too
 * wide. The caller first uses itemsOf to turn pins and cached configurations into an ordered list,
 * then passes it to setItems, which replaces the whole row and shows or hides the bar. Each button
 * carries its own configuration to the onOpen callback.
 */
#include "pages/livepage_chat/LivePagePinnedBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>

LivePagePinnedBar::LivePagePinnedBar(std::function<void(const LivePageConfig &)> onOpen, QWidget *parent)
    : QWidget(parent), m_onOpen(std::move(onOpen)) {
    setObjectName(QStringLiteral("livePagePinnedBar"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(10, 6, 10, 6);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: transparent; } QScrollBar:horizontal { height: 3px; }"));
    // The viewport must not fill its background, or it would cover the rounded panel drawn in
    // paintEvent.
    scroll->viewport()->setAutoFillBackground(false);
    m_row = new QWidget(scroll);
    m_row->setAutoFillBackground(false);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(0);
    scroll->setWidget(m_row);
    outer->addWidget(scroll);
    // The height is fixed, and the bar stays hidden until setItems brings at least one item; a
    // hidden widget takes no space in a layout.
    setFixedHeight(36);
    hide();
}

// With pins "map, notes, dice", where notes has no configuration and dice has a blank icon, the
// result holds map alone. Skipped pins are not removed from the caller's list, so they appear once
// their configuration is loaded.
QList<LivePageConfig> LivePagePinnedBar::itemsOf(const QStringList &pinned,
                                                 const QHash<QString, LivePageConfig> &configs) {
    QList<LivePageConfig> out;
    for (const QString &slug : pinned) {
        const auto it = configs.constFind(slug);
        if (it == configs.constEnd()) continue;
        if (it->icon().value_or(QString()).trimmed().isEmpty()) continue;
        out.append(*it);
    }
    return out;
}

void LivePagePinnedBar::setItems(const QList<LivePageConfig> &items) {
    m_items = items;
    while (QLayoutItem *item = m_rowLayout->takeAt(0)) {
        // Deletion is deferred because setItems may run while one of these buttons is still
        // handling its click. The layout item is not a QObject and is deleted directly; the
        // stretch at the end has no widget.
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    for (int i = 0; i < m_items.size(); ++i) {
        const LivePageConfig config = m_items.at(i);
        // The dot goes before every item but the first, so three items give three buttons and two
        // dots.
        if (i > 0) {
            auto *dot = new QLabel(QStringLiteral("•"), m_row);
            dot->setStyleSheet(QStringLiteral(
                "color: rgba(255,255,255,153); font-size: 16px; padding: 0 2px; background: transparent;"));
            m_rowLayout->addWidget(dot);
        }
        auto *button = new QToolButton(m_row);
        button->setObjectName(QStringLiteral("livePagePin_") + config.slug());
        button->setText(config.icon().value_or(QString()).trimmed());
        button->setToolTip(config.name());
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoRaise(true);
        button->setStyleSheet(
            QStringLiteral("QToolButton { font-size: 18px; padding: 0 6px; border: none; background: transparent; }"));
        connect(button, &QToolButton::clicked, this, [this, config] {
            if (m_onOpen) m_onOpen(config);
        });
        m_rowLayout->addWidget(button);
    }
    // The stretch takes the spare width and keeps the icons at the left.
    m_rowLayout->addStretch(1);
    setVisible(!m_items.isEmpty());
    updateGeometry();
}

void LivePagePinnedBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 0, 0, int(0.25 * 255)));
    p.setPen(QPen(QColor(255, 255, 255, int(0.2 * 255)), 1));
    // The half-pixel inset centres the one-pixel border on whole pixels inside the widget. A bar
    // of 100 by 36 gets a rectangle from 0.5 to 99.5 across and 0.5 to 35.5 down, so no edge is
    // clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}
