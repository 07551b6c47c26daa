#pragma once
// Creator mode's settings: one row that switches the floating ball on and off (a click on
// the row toggles too) and a button that puts the ball back to its home position. Both
// wait for the preferences store; before it is open they do nothing.

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>

class PageBar;
class QCheckBox;
class QLabel;
class QToolButton;
class StorageService;

class CreatorSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit CreatorSettingsPage(QWidget *parent = nullptr);
    ~CreatorSettingsPage() override;

    bool isEnabledSwitch() const { return m_enabled; }
    bool hasStorage() const { return m_storage != nullptr; }

    QCoro::Task<> toggle(bool value);
    QCoro::Task<> resetBallPosition();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> start();
    void retranslate();

    std::unique_ptr<StorageService> m_storage;
    bool m_enabled = false;
    PageBar *m_bar = nullptr;
    QWidget *m_row = nullptr;
    QLabel *m_rowTitle = nullptr;
    QToolButton *m_reset = nullptr;
    QCheckBox *m_switch = nullptr;
};
