#pragma once
// The privacy consent asked once at the first start: Agree accepts, Disagree (or closing
// the window) rejects. Escape and clicks outside do not close it. The policy link opens
// the privacy policy over the dialog.

#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;

class PrivacyConsentDialog : public QDialog {
    Q_OBJECT
public:
    explicit PrivacyConsentDialog(QWidget *parent = nullptr);

    // Opens the privacy policy in its own modal window over the dialog.
    void openPrivacyPolicy();
    QDialog *policyWindow() const { return m_policyWindow.data(); }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QLabel *m_title = nullptr;
    QLabel *m_intro = nullptr;
    QLabel *m_permissions = nullptr;
    QLabel *m_policyHeading = nullptr;
    QPushButton *m_link = nullptr;
    QLabel *m_agreement = nullptr;
    QPushButton *m_disagree = nullptr;
    QPushButton *m_agree = nullptr;
    QPointer<QDialog> m_policyWindow;
};
