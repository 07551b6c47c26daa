/*
 * Declares a page that stays on a busy view until its stored switch value is loaded, then reports
 * this once through ready() and from then on through isReady().
 */
#pragma once
// Switches for experimental features: group chat (`group_chat_enabled`), written at each change.
#include <QCoro/QCoroTask>
#include <QWidget>

class PageBar;
class QCheckBox;
class QLabel;
class QStackedWidget;

class LabSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit LabSettingsPage(QWidget *parent = nullptr);
    // Check this before waiting for ready(), which is not repeated for late listeners.
    bool isReady() const { return m_ready; }

signals:
    void ready();

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> initStorageService();
    QCoro::Task<> setGroupChat(bool on);
    void retranslate();

    PageBar *m_bar = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QCheckBox *m_switch = nullptr;
    bool m_ready = false;
};
