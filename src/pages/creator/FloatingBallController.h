#pragma once
// Creator mode's shared state: whether the floating ball is switched on, whether the creator
// panel is open, the panel itself once the ball has made it (kept until the application
// ends), and the latest request to put the ball back home. Every change is announced by
// changed(); setting a flag to the value it has announces nothing.

#include <QObject>
#include <QPointer>
#include <QWidget>

class FloatingBallController : public QObject {
    Q_OBJECT
public:
    static FloatingBallController &instance();

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool isPanelOpen() const { return m_panelOpen; }
    void setPanelOpen(bool open);
    // Always announces: the ball goes back to its home position.
    void resetPosition();
    // Counts the reset requests; 0 before the first.
    quint64 resetStamp() const { return m_resetStamp; }

    QWidget *panelEntry() const { return m_panel.data(); }
    void setPanelEntry(QWidget *panel) { m_panel = panel; }

    // A fresh state for the next test (the panel, if any, is the test's to delete).
    void resetForTests();

signals:
    void changed();

private:
    bool m_enabled = false;
    bool m_panelOpen = false;
    quint64 m_resetStamp = 0;
    QPointer<QWidget> m_panel;
};
