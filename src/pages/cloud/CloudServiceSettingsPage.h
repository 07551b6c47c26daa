#pragma once
// The "Cloud Service" page: the account of the chat-sync service, the global sync switch and
// the encryption test bench, in three tabs. It opens in its loading state (a spinner) until
// the stored values are read; parameters of the old cloud-key salt are removed then, with a
// warning. The app bar's Save is offered on the first tab only.
//
// Route "/creator/cloud" (no arguments), also the Settings tab's "Cloud Service" row.
// Object names: the page "CloudServiceSettingsPage", the spinner "CloudLoading", the
// notice of stored settings that cannot be read "CloudLoadError", the tab bar
// "CloudTabs", the app bar's Save "CloudSaveAction"; the tabs name their own widgets.

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>

class CloudAccountTab;
class CloudServiceTab;
class PageBar;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;
class StorageService;

class CloudServiceSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit CloudServiceSettingsPage(QWidget *parent = nullptr);
    ~CloudServiceSettingsPage() override;

    // The route and the Settings tab's row; from registerFeatures().
    static void registerFeature();

    bool isLoading() const { return m_loading; }

signals:
    void loaded();

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildUi();
    void retranslate();
    void updateSaveAction();
    QCoro::Task<> load();

    std::shared_ptr<StorageService> m_storage;
    PageBar *m_bar = nullptr;
    QPushButton *m_saveAction = nullptr;
    QStackedWidget *m_body = nullptr;
    QTabBar *m_tabs = nullptr;
    QLabel *m_loadError = nullptr;
    CloudAccountTab *m_account = nullptr;
    CloudServiceTab *m_service = nullptr;
    bool m_loading = true;
};
