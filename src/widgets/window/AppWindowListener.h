#pragma once
// Saves the window bounds when a resize or a move has ended (300 ms without a further one)
// and when the window closes (closing is never held up).

#include <QObject>
#include <QTimer>

class AppWindowListener : public QObject {
    Q_OBJECT
public:
    explicit AppWindowListener(QWidget *window);

signals:
    // After each save of the bounds.
    void boundsSaved();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void save();

    QTimer m_settle;
};
