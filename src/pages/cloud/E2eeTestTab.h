#pragma once
// The "E2EE Test" tab of the cloud page: a heading over the Encrypt and Decrypt sides of the
// test bench. Object names: the tab bar "E2eeBenchTabs", the sides "E2eeEncrypt" and
// "E2eeDecrypt".

#include <QWidget>

class QLabel;
class QTabBar;

class E2eeTestTab : public QWidget {
    Q_OBJECT
public:
    explicit E2eeTestTab(QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QLabel *m_heading = nullptr;
    QTabBar *m_tabs = nullptr;
};
