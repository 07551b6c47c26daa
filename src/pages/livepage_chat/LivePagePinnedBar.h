#pragma once
// The pinned LivePages of a chat above its input box: each pinned page that has an icon, as
// its icon (a click opens it), "•" between two; no item: the bar takes no space.

#include "services/livepage/LivePageConfig.h"

#include <QList>
#include <QWidget>
#include <functional>

class QHBoxLayout;

class LivePagePinnedBar : public QWidget {
    Q_OBJECT
public:
    explicit LivePagePinnedBar(std::function<void(const LivePageConfig &)> onOpen, QWidget *parent = nullptr);

    // The pages of the bar: those of `pinned` in its order that have a configuration with a
    // non-blank icon.
    static QList<LivePageConfig> itemsOf(const QStringList &pinned, const QHash<QString, LivePageConfig> &configs);
    void setItems(const QList<LivePageConfig> &items);
    int itemCount() const { return int(m_items.size()); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void(const LivePageConfig &)> m_onOpen;
    QList<LivePageConfig> m_items;
    QWidget *m_row = nullptr;
    QHBoxLayout *m_rowLayout = nullptr;
};
