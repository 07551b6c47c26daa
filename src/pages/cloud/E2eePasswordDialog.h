#pragma once
// The one-time dialog after the end-to-end password was saved: the password (hidden as
// "********" until the eye button), its QR code, and Copy, Download as TXT, Share and Close.
// Share hands a file readable by the user alone, written to the private temporary folder and
// deleted when the share returns; Download as TXT asks where to save it (Downloads first).
//
// Object names: the dialog "E2eePasswordDialog", its title "E2eePasswordTitle" and note
// "E2eePasswordNote", the text "E2eePasswordText", the QR picture
// "E2eePasswordQr", the buttons "E2eePasswordEye", "E2eePasswordCopy",
// "E2eePasswordDownload", "E2eePasswordShare" and "E2eePasswordClose".

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

class QLabel;
class QToolButton;

class E2eePasswordDialog : public QDialog {
    Q_OBJECT
public:
    E2eePasswordDialog(const QString &password, QWidget *parent);
    ~E2eePasswordDialog() override;

    // "kovra_e2ee_password_" + epoch milliseconds + ".txt"
    static QString fileName();

private:
    void toggleShown();
    void copy();
    QCoro::Task<> share();
    void download();

    QString m_password;
    QLabel *m_text = nullptr;
    QToolButton *m_eye = nullptr;
    bool m_shown = false;
};
