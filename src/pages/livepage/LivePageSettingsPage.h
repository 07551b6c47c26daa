#pragma once
// The two global settings of LivePages: the API configuration that AI generation uses (first
// tab) and the environment variables every page receives as window.kovra.env (second tab),
// saved together by the bar's Save. A save hands back through onSaved and closes the screen;
// leaving otherwise discards the changes.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

class QButtonGroup;
class QLineEdit;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

class LivePageSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit LivePageSettingsPage(std::function<void()> onSaved = {}, QWidget *parent = nullptr);

    bool isLoaded() const { return !m_isLoading; }
    std::optional<QString> selectedApiConfigId() const { return m_selectedApiConfigId; }

    QCoro::Task<> loadSettings();
    QCoro::Task<> saveSettings();
    void addEnvVar();
    void removeEnvVar(int index);

signals:
    void loaded();

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    struct EnvVarItem {
        QWidget *row = nullptr;
        QLineEdit *key = nullptr;
        QLineEdit *value = nullptr;
    };
    void rebuildApiConfigTab();
    void rebuildEnvVarItems(const Json &variables);
    void appendEnvRow(const QString &key, const QString &value);
    void updateEnvEmpty();
    void updateSaveButton();
    void select(const QString &id);

    std::function<void()> m_onSaved;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_body = nullptr;
    QToolButton *m_save = nullptr;
    QWidget *m_saveSpinner = nullptr;
    QVBoxLayout *m_apiRows = nullptr;
    QButtonGroup *m_radios = nullptr;
    QVBoxLayout *m_envRows = nullptr;
    QWidget *m_envEmpty = nullptr;

    Json m_apiConfigs = Json::array();
    std::optional<QString> m_selectedApiConfigId;
    QList<EnvVarItem> m_envVarItems;
    bool m_isLoading = true;
    bool m_isSaving = false;
};
