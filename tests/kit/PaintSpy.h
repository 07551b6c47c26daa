#pragma once
// Gathers the region a widget is asked to paint while the spy is alive (what a change made
// dirty, as the next frame paints it).
#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QPointer>
#include <QRegion>
#include <QWidget>

namespace TestKit {

class PaintSpy : public QObject {
public:
    explicit PaintSpy(QWidget *widget) : m_widget(widget) { widget->installEventFilter(this); }
    ~PaintSpy() override {
        if (m_widget) m_widget->removeEventFilter(this);
    }
    const QRegion &region() const { return m_region; }

protected:
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Paint) m_region += static_cast<QPaintEvent *>(e)->region();
        return false;
    }

private:
    QPointer<QWidget> m_widget;
    QRegion m_region;
};

} // namespace TestKit
