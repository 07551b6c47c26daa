#pragma once
// The backup password dialog, for creating a backup and for opening an encrypted archive:
// "Enter backup password" / "请输入备份密码", one hidden entry with an eye button that shows
// or hides it, Cancel (no result) and Continue (the entry trimmed, possibly empty). Clicking
// beside it does not close it.
//
// Object names: the dialog "BackupPasswordDialog", the entry "BackupPasswordField", the eye
// "BackupPasswordEye", the buttons "BackupPasswordCancel" and "BackupPasswordContinue".
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>
#include <optional>

class QLineEdit;
class QToolButton;

class BackupPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit BackupPasswordDialog(QWidget *parent);

    // Asks once: none when cancelled or closed, else the trimmed entry.
    static QCoro::Task<std::optional<QString>> prompt(QWidget *parent);

    QString password() const;

private:
    void setHidden(bool hidden);

    QLineEdit *m_field = nullptr;
    QToolButton *m_eye = nullptr;
    bool m_hidden = true;
};
