#pragma once
// The error screen that takes the place of a page that failed to build: deep red, the
// error text, the stack trace behind "Technical details", and Retry, Close application,
// Copy information and Send report. Its texts follow the current language.

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

class ErrorViewWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr quint32 kBackground = 0xFFB71C1C;

    ErrorViewWidget(QString message, QString stackTrace, QWidget *parent = nullptr);

    QString message() const { return m_message; }
    QString stackTrace() const { return m_stackTrace; }

    void copyInformation();
    void sendReport();

signals:
    // Retry: the navigator clears its stack and opens "/" anew.
    void retryRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QString m_message;
    QString m_stackTrace;
    QLabel *m_title = nullptr;
    QLabel *m_infoHeading = nullptr;
    QToolButton *m_detailsToggle = nullptr;
    QWidget *m_detailsPanel = nullptr;
    QPushButton *m_retry = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_send = nullptr;
};
