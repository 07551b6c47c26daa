#pragma once
// The Basic tab: the conversation id, the role, mask and API pickers with their add and
// edit dialogs (which store their lists at once), the title, role play, streaming, auto
// speech, the knowledge reference count, the conversation's own limits and the reset.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>

class ChatSettingsHost;
class ChatSelectionPicker;
class ChatSwitchRow;
class EnhancedSlider;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;

class ChatBasicTab : public QWidget {
    Q_OBJECT
public:
    ChatBasicTab(ChatSettingsHost *page, QWidget *parent);

    void refresh();
    // Checks the two limit fields as Save does, showing their messages; true when both pass.
    bool validateLimits();
    void scrollSelectedIntoView();

    // The pickers' dialogs.
    void showAddRoleDialog();
    void showEditRoleDialog();
    void showAddMaskDialog();
    void showEditMaskDialog();
    void showAddApiDialog();
    void showEditApiDialog();
    QCoro::Task<> reloadApiConfigs();
    QDialog *apiDialog() const { return m_apiDialog.data(); }
    // The reset's confirmation dialog.
    void showResetDialog();

private:
    void openApiDialog(const Json &config, bool editing);
    QCoro::Task<> onApiDuplicate(Json record);
    void refreshPickers();

    ChatSettingsHost *m_page;
    QLabel *m_idLabel = nullptr;
    ChatSelectionPicker *m_rolePicker = nullptr;
    ChatSelectionPicker *m_maskPicker = nullptr;
    ChatSelectionPicker *m_apiPicker = nullptr;
    QLineEdit *m_title = nullptr;
    ChatSwitchRow *m_rolePlay = nullptr;
    ChatSwitchRow *m_stream = nullptr;
    ChatSwitchRow *m_autoSpeech = nullptr;
    EnhancedSlider *m_knowledge = nullptr;
    QLabel *m_knowledgeCount = nullptr;
    QLabel *m_knowledgeLine = nullptr;
    ChatSwitchRow *m_override = nullptr;
    QWidget *m_limits = nullptr;
    QLineEdit *m_maxTokens = nullptr;
    QLabel *m_maxTokensError = nullptr;
    QLineEdit *m_historyCount = nullptr;
    QLabel *m_historyCountError = nullptr;
    QPushButton *m_reset = nullptr;
    QString m_roleSignature, m_maskSignature, m_apiSignature;
    QPointer<QDialog> m_apiDialog; // the open API configuration editor
};
