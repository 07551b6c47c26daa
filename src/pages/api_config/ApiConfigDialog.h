#pragma once
// The editor of one API configuration, shown over the whole window: basic fields, presets,
// the model list and connection test, Advanced Settings, Agent Mode, the configuration's
// regex rules, and duplication, import, export and QR codes from the title bar. It stores
// nothing itself: every save hands the record to onSave (Save closes the editor, the
// rule block's automatic save does not); one id serves the whole editing session.

#include "core/Json.h"
#include "pages/api_config/ApiConfigDialogActions.h"
#include "utils/api/ApiConfigRecord.h"
#include "utils/prompts/RegexScript.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class EnhancedSlider;
class ModelTextField;
class QueryParameterEditor;
class RegexRulesWidget;
class TextareaWithFullScreen;

class ApiConfigDialog : public QDialog, public ApiConfigEditor {
    Q_OBJECT
public:
    using RecordFn = std::function<void(const Json &)>;
    // `config` null for a new configuration.
    ApiConfigDialog(Json config, RecordFn onSave, RecordFn onDuplicate, QWidget *window);
    ~ApiConfigDialog() override;
    // Offers the editor to the other features (FeatureOpeners::apiEditor): window-modal over
    // the context's window, deleted when it closes.
    static void registerOpener();

    bool isEditing() const { return m_config.is_object(); }
    // The 31 text values as the editor holds them.
    const Json &fields() const override { return m_fields; }
    QString field(const QString &key) const override;
    void setField(const QString &key, const QString &value) override;
    bool enableTemperature() const override { return m_enableTemperature; }
    bool agentMode() const override { return m_agentMode; }
    bool regexEnabled() const { return m_regexEnabled; }
    const QList<RegexScript> &rules() const { return m_rules; }
    QStringList fetchedModels() const { return m_fetchedModels; }
    // The models a fetch returned, offered by every model field.
    void setFetchedModels(const QStringList &models) override;
    // True once the editor is being destroyed: actions that resume after an await stop then.
    bool isClosing() const override { return m_closed; }
    const Json *selectedPreset() const { return m_preset.is_object() ? &m_preset : nullptr; }

    // Save: runs the checks; when they pass, hands the record over and closes.
    bool handleSubmit();
    // Whether the editor holds values not yet handed over (by Save or an automatic save).
    bool hasUnsavedChanges() const;
    // The close button and Esc: closes at once when nothing changed, else asks first
    // ("ApiConfigDiscard") and closes only on Discard.
    void requestClose();
    // The base URL is an http or https address with a host.
    bool baseUrlAccepted() const;
    // The rule block's after-change save: nothing while the name or the key is missing, or the
    // base URL is not an http or https address.
    bool autoSaveConfig();
    // The check messages under the fields, by key ("" when the field passed).
    QString fieldError(const QString &key) const;

    void showProviderList(bool showAll);
    QDialog *providerDialog() const { return m_providerDialog.data(); }
    void choosePreset(const Json &preset);

    // The actions that talk to the outside, carried out by the editor's ApiConfigDialogActions.
    QCoro::Task<> fetchModelList();
    QCoro::Task<> testApi();
    QDialog *testReport() const;
    void addVersionAndClose();

    // Import, export, QR code, duplicate.
    QCoro::Task<> showImportDialog();
    QCoro::Task<> importFromClipboard();
    QCoro::Task<> importFromFile();
    // Reads an exchange document into the fields and shows whether it could be read.
    void processImportData(const QString &text) override;
    QCoro::Task<> exportAsJson();
    QCoro::Task<> generateQrCode();
    QCoro::Task<> scanQrCode();
    QCoro::Task<> createDuplicate();

    // The app bar's menu entries as (value, text).
    QList<QPair<QString, QString>> menuEntries() const;
    QToolButton *duplicateButton() const { return m_duplicateButton; }
    QPushButton *modelListButton() const { return m_modelListButton; }
    QPushButton *testButton() const { return m_testButton; }
    QToolButton *keyApplyButton() const { return m_keyApply; }
    QWidget *advancedBody() const { return m_advancedBody; }
    bool advancedOpen() const;
    void setSectionOpen(const QString &section, bool open);
    bool sectionOpen(const QString &section) const;
    RegexRulesWidget *rulesWidget() const { return m_rulesWidget; }
    ModelTextField *modelField(const QString &key) const { return m_modelFields.value(key); }
    QueryParameterEditor *parameterEditor(const QString &key) const { return m_paramEditors.value(key); }
    QCheckBox *temperatureSwitch() const { return m_temperatureSwitch; }
    QCheckBox *agentSwitch() const { return m_agentSwitch; }
    EnhancedSlider *temperatureSlider() const { return m_slider; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildForm(QVBoxLayout *form);
    QWidget *buildAdvanced();
    QWidget *textField(const QString &key, const QString &label, const QString &hint = {}, bool secret = false);
    QWidget *specSelector(const QString &key, const QString &label);
    QLabel *errorLabel(QWidget *box, const QString &key);
    ModelTextField *modelRow(const QString &key, const QString &label);
    QueryParameterEditor *paramEditor(const QString &key, const QString &label, const QString &hint,
                                      const QString &helper = {});
    QWidget *section(const QString &name, ModelTextField *model, QWidget *body);
    void refreshWidget(const QString &key);
    void refreshDependent();
    void refreshKeyApply();
    void refreshModelLists();
    void refreshTemperature();
    Json saveConfig(bool closeDialog, bool showToast);
    // The values a save hands over, with the rules under "rules".
    Json editedValues() const;
    QCoro::Task<> confirmClose();
    bool keyAccepted() const;
    // The check message of one field, "" when it passes.
    QString checkField(const QString &key) const;
    // A shown check message follows its field: it goes once the field passes (typed into, or
    // corrected elsewhere) and says what is still wrong until then.
    void recheckShownErrors();
    void clearErrors();
    void launchUrl(const QString &url);

    Json m_config;
    RecordFn m_onSave;
    std::unique_ptr<ApiConfigDialogActions> m_actions;
    ApiConfigRecord::EditorSession m_session;
    Json m_fields = Json::object();
    bool m_enableTemperature = false;
    bool m_agentMode = false;
    bool m_regexEnabled = false;
    QList<RegexScript> m_rules;
    Json m_preset;
    QStringList m_fetchedModels;
    Json m_handedOver; // editedValues() at opening and at the last save
    bool m_closed = false;

    QHash<QString, QLineEdit *> m_lineEdits;
    QHash<QString, QComboBox *> m_specBoxes;
    QHash<QString, ModelTextField *> m_modelFields;
    QHash<QString, QueryParameterEditor *> m_paramEditors;
    QHash<QString, QLabel *> m_errors;
    QHash<QString, QWidget *> m_sectionBodies;
    QHash<QString, QToolButton *> m_sectionToggles;
    TextareaWithFullScreen *m_prompt = nullptr;
    QToolButton *m_duplicateButton = nullptr;
    QToolButton *m_menuButton = nullptr;
    QToolButton *m_keyApply = nullptr;
    QToolButton *m_eye = nullptr;
    QPushButton *m_modelListButton = nullptr;
    QPushButton *m_testButton = nullptr;
    QToolButton *m_fab = nullptr;
    QToolButton *m_advancedToggle = nullptr;
    QWidget *m_advancedBody = nullptr;
    QCheckBox *m_temperatureSwitch = nullptr;
    QWidget *m_temperatureRow = nullptr;
    QLabel *m_temperatureText = nullptr;
    EnhancedSlider *m_slider = nullptr;
    QCheckBox *m_agentSwitch = nullptr;
    RegexRulesWidget *m_rulesWidget = nullptr;
    QScrollArea *m_scroll = nullptr;
    QPointer<QDialog> m_providerDialog;
    QTimer m_longPress;
    QObject *m_longPressTarget = nullptr;
    QObject *m_pressed = nullptr;
};
