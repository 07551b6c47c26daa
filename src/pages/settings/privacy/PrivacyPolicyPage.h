#pragma once
// The privacy policy as a fixed text in the current language, under an app bar with a back
// button. The privacy contact and the company name are deployment settings.

#include <QWidget>

class QLabel;
class QVBoxLayout;

class PrivacyPolicyPage : public QWidget {
    Q_OBJECT
public:
    explicit PrivacyPolicyPage(QWidget *parent = nullptr);

signals:
    // The back button: the host closes or pops the page.
    void backRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();

    QLabel *m_title = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_column = nullptr;
};
