#pragma once
// The role editor: a full-window page that builds a role record from its form
// (RoleConfigForm, below the app bar with the menu and Save) and hands a copy to its opener
// on every save and auto-save; it stores nothing itself. Pictures come
// from a file, the camera or the image model through the crop dialogs; videos through the
// video selectors.
#include "core/Json.h"
#include "services/roles/RoleEditorState.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QToolButton;
class RoleConfigForm;

class RoleConfigDialog : public QWidget {
    Q_OBJECT
public:
    using OnSave = std::function<void(const Json &role)>;

    RoleConfigDialog(std::optional<Json> initialConfig, OnSave onSave, QWidget *parent = nullptr);
    ~RoleConfigDialog() override;

    // Shows the editor over the window: on the root navigator when there is one, else as a
    // window of its own. The editor deletes itself when it closes.
    static RoleConfigDialog *open(QWidget *context, std::optional<Json> initialConfig, OnSave onSave);
    // Offers open() to the other features (FeatureOpeners::roleEditor).
    static void registerOpener();

    // Menu entries that other features provide ("translate", "import", "export_json",
    // "export_png", "export_avatar_png"); an entry without a handler is shown disabled.
    using MenuAction = std::function<void(RoleConfigDialog &editor)>;
    static void registerMenuAction(const QString &value, MenuAction action);

    RoleEditorState &state() { return m_state; }
    // Pulls the texts of the form into the state (the form writes on every edit as well).
    void syncFromForm();
    // Puts the state's texts and greeting cards back into the form (after an import or the AI update).
    void refreshForm();

    // Operations.
    QCoro::Task<> handleSubmit();
    void autoSaveConfig();
    QCoro::Task<> pickImage(bool camera);
    QCoro::Task<> processSelectedImage(QString file);
    QCoro::Task<> processImportedImage(QString file);
    QCoro::Task<> pickBackground();
    QCoro::Task<> checkImageModelConfig();
    QCoro::Task<> generateAIAvatar();
    QCoro::Task<std::optional<QString>> buildPromptDialog();
    QCoro::Task<> loadKnowledgeBooks();
    void navigateToAIUpdate();
    void addAlternateGreeting(const QString &text = {});
    void removeAlternateGreeting(int index);
    void setAlternateGreetingsFromList(const QStringList &list);
    void setAlternateGreetingsFromString(const QString &text);

    // Sections and their state (held by the editor's RoleConfigForm).
    void setAdvancedOpen(bool open);
    void setKnowledgeOpen(bool open);
    void setRegexOpen(bool open);
    bool isAdvancedOpen() const;
    bool isKnowledgeOpen() const;
    bool isRegexOpen() const;
    bool imageModelConfigured() const { return m_hasImageModel; }
    bool isGenerating() const { return m_generating; }
    // The values of the menu entries shown, in order, and whether each can run.
    QList<std::pair<QString, bool>> menuEntries() const;
    void triggerMenuEntry(const QString &value);
    // The field messages shown after the last check (name, max recall count).
    QString nameMessage() const;
    QString maxRecallMessage() const;
    QString titleText() const;

    void closeEditor();

signals:
    void closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildUi();
    QWidget *buildAppBar();
    void refreshGenerateButton();
    QWidget *screenContext();

    RoleEditorState m_state;
    OnSave m_onSave;
    bool m_generating = false, m_hasImageModel = false;

    QLabel *m_title = nullptr;
    QToolButton *m_menuButton = nullptr;
    QMenu *m_menu = nullptr;
    RoleConfigForm *m_form = nullptr;
    QPointer<QWidget> m_promptDialog;
    bool m_closing = false;
};
