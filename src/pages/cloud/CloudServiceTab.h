#pragma once
// The "Service Settings" tab of the cloud page: the global chat-history sync switch, stored
// at once on every accepted change. Switching it on needs a complete account (the fields on
// screen, the stored end-to-end parameters, a sync client configured from what is stored);
// switching it off needs nothing. Object name of the switch: "CloudSyncSwitch".

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>

class QCheckBox;
class QLabel;
class StorageService;

class CloudServiceTab : public QWidget {
    Q_OBJECT
public:
    // The account fields as they are on screen: address, cloud key.
    using AccountFields = std::function<std::pair<QString, QString>()>;
    CloudServiceTab(std::shared_ptr<StorageService> storage, AccountFields fields, QWidget *parent = nullptr);

    void setSyncEnabled(bool enabled);
    bool syncEnabled() const { return m_enabled; }
    // A change asked for by the user (the switch's toggle).
    QCoro::Task<> change(bool on);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    std::shared_ptr<StorageService> m_storage;
    AccountFields m_fields;
    bool m_enabled = false;
    bool m_changing = false;
    QCheckBox *m_switch = nullptr;
};
