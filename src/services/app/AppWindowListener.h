#pragma once
// Saves the window bounds when a resize or a move has ended (300 ms without a further one)
// and when the window closes (closing is never held up).

#include <QObject>
#include <QTimer>

class AppWindowListener : public QObject {
    Q_OBJECT
public:
    explicit AppWindowListener(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTimer m_settle;
};
