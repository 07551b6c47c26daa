#pragma once
// The keys of a message field, the desktop's habit: Enter sends (Ctrl+Enter and Meta+Enter
// too), Shift+Enter adds a line, and nothing sends while an input method is composing (its
// text is not yet part of the message; that Enter does nothing). Installed on the field it
// serves and owned by it.

#include <QObject>
#include <QString>

class QPlainTextEdit;

class SendKeys : public QObject {
    Q_OBJECT
public:
    explicit SendKeys(QPlainTextEdit *field);

    bool isComposing() const { return m_composing; }
    // The hint shown beside the field.
    static QString hint();

signals:
    // A send key was pressed while nothing is being composed; the owner decides whether to send.
    void sendPressed();
    void composingChanged(bool composing);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPlainTextEdit *m_field;
    bool m_composing = false;
};
