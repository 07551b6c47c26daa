#pragma once
// The "Account Settings" tab of the cloud page: the server address, the cloud key (typed,
// scanned or pasted), the login check, the end-to-end password (set once per login, shown
// once after saving) and its reset with the optional clearing of the server.
//
// The tab keeps the account state of the visit: the user id of a successful login (never
// stored; leaving the page forgets it) and whether end-to-end parameters are stored.
// Login and Save are disabled while either runs.
//
// Object names: the fields "CloudBaseUrlField", "CloudKeyField", "CloudPasswordField"; the
// buttons "CloudKeyEye", "CloudKeyScan", "CloudKeyPaste", "CloudLoginButton",
// "CloudPasswordEye", "CloudPasswordGenerate", "CloudResetButton", "CloudSaveButton"; the
// dialogs "CloudTrustDialog", "CloudResetConfirm", "CloudClearConfirm" and
// "E2eePasswordDialog".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;
class StorageService;

class CloudAccountTab : public QWidget {
    Q_OBJECT
public:
    CloudAccountTab(std::shared_ptr<StorageService> storage, QWidget *parent = nullptr);
    ~CloudAccountTab() override;

    // What the loading step found.
    void setLoaded(const QString &baseUrl, const QString &cloudKey, bool e2eeConfigured);

    QString baseUrlText() const;
    QString cloudKeyText() const;
    bool isBusy() const { return m_busy; }

    // The tab's actions (the app bar's Save runs save() too).
    QCoro::Task<> login();
    QCoro::Task<> save();
    QCoro::Task<> scanKey();
    QCoro::Task<> pasteKey();
    QCoro::Task<> resetPassword();

signals:
    void busyChanged(bool busy);

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildUi();
    void retranslate();
    // Shows the login button or the password section, by the account state.
    void refresh();
    void setBusy(bool busy);
    void importKey(const QString &text);
    // The address as it is used, after the trust question where the host needs one; none
    // (with the refusal's toast) when it may not be used.
    QCoro::Task<std::optional<QString>> usableAddress();
    QCoro::Task<> showPasswordDialog(QString password);

    std::shared_ptr<StorageService> m_storage;
    std::optional<QString> m_userId;
    bool m_configured = false;
    bool m_busy = false;

    QLabel *m_urlHeading = nullptr;
    QLineEdit *m_url = nullptr;
    QLabel *m_keyHeading = nullptr;
    QLineEdit *m_key = nullptr;
    QToolButton *m_keyEye = nullptr;
    QToolButton *m_scan = nullptr;
    QPushButton *m_paste = nullptr;
    QPushButton *m_login = nullptr;
    QWidget *m_passwordSection = nullptr;
    QLabel *m_passwordHeading = nullptr;
    QLabel *m_resetNote = nullptr;
    QPushButton *m_reset = nullptr;
    QWidget *m_passwordRow = nullptr;
    QLineEdit *m_password = nullptr;
    QToolButton *m_passwordEye = nullptr;
    QToolButton *m_generate = nullptr;
    QPushButton *m_save = nullptr;
};
