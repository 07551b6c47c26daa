#pragma once
// The role editor's form, the scrolling part of RoleConfigDialog: the avatar with its
// picture buttons, the text fields, speech settings, background and videos, and the three
// sections (advanced with the greeting cards, knowledge books, regex rules). It edits the
// editor's RoleEditorState in place on every change; the operations that leave the form
// (pictures, the AI avatar, auto-save) are the editor's, reached through Handlers.
#include "services/roles/RoleEditorState.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>

class AvatarWidget;
class GroupSelector;
class QComboBox;
class QLabel;
class QLineEdit;
class LongTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class RegexRulesWidget;
class TextareaWithFullScreen;

class RoleConfigForm : public QWidget {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void(bool camera)> pickImage;
        std::function<void()> generateAvatar;
        std::function<void()> pickBackground;
        // After the regex rules or the regex switch changed.
        std::function<void()> autoSave;
    };

    // `state` belongs to the editor and outlives the form.
    RoleConfigForm(RoleEditorState &state, Handlers handlers, QWidget *parent = nullptr);

    // Pulls the texts of the form into the state (the form writes on every edit as well).
    void syncFromForm();
    // Puts the state's texts and greeting cards back into the form.
    void refreshForm();
    void refreshAvatar();
    void refreshBackground();
    // The Generate button: shown when an image model is configured, disabled with a progress
    // ring while a generation runs.
    void refreshGenerateButton(bool available, bool generating);
    // Rebuilds the knowledge section's content when it is open (after the books arrived).
    void rebuildKnowledgeContent();

    void addAlternateGreeting(const QString &text = {});
    void removeAlternateGreeting(int index);
    void setAlternateGreetingsFromList(const QStringList &list);
    void setAlternateGreetingsFromString(const QString &text);

    void setAdvancedOpen(bool open);
    void setKnowledgeOpen(bool open);
    void setRegexOpen(bool open);
    bool isAdvancedOpen() const { return m_advancedOpen; }
    bool isKnowledgeOpen() const { return m_knowledgeOpen; }
    bool isRegexOpen() const { return m_regexOpen; }

    // Checks the name and, while the knowledge section is open, the max recall count, and
    // shows the messages under the fields. From the first check on (a save tried), the note
    // beside the avatar says that one is required while none is chosen; the result does not
    // count the avatar (the editor's save asks for it in a toast).
    bool validate();
    // The field messages shown after the last check ("" when none).
    QString nameMessage() const;
    QString maxRecallMessage() const;

private:
    QWidget *buildAvatarBlock();
    QWidget *buildTextFields();
    QWidget *buildBackgroundBlock();
    QWidget *buildVideoBlock();
    QWidget *buildAdvancedSection();
    QWidget *buildKnowledgeSection();
    QWidget *buildRegexSection();
    // A fold-out section's header; `toggle` hears the new state.
    QWidget *sectionHeader(const QString &title, std::function<void(bool)> toggle, QToolButton **button);
    void rebuildGreetings();
    void rebuildBookRows();
    void refreshAvatarNote();
    TextareaWithFullScreen *textarea(const QString &label, const QString &hint, int lines, QString *target);

    RoleEditorState &m_state;
    Handlers m_handlers;
    bool m_advancedOpen = false, m_knowledgeOpen = false, m_regexOpen = false;
    bool m_previewEnlarged = false;
    // A save was tried: from then on a missing avatar is marked beside the avatar.
    bool m_saveTried = false;

    AvatarWidget *m_avatar = nullptr;
    QPushButton *m_generateButton = nullptr;
    QLineEdit *m_name = nullptr;
    QLabel *m_nameError = nullptr;
    QLabel *m_avatarRequired = nullptr;
    TextareaWithFullScreen *m_desp = nullptr;
    LongTextEdit *m_firstMessage = nullptr;
    QComboBox *m_speechFilter = nullptr;
    QWidget *m_backgroundHost = nullptr;
    QToolButton *m_advancedButton = nullptr, *m_knowledgeButton = nullptr, *m_regexButton = nullptr;
    QWidget *m_advancedBody = nullptr;
    QWidget *m_knowledgeBody = nullptr;
    QWidget *m_regexBody = nullptr;
    std::map<QString *, TextareaWithFullScreen *> m_advancedFields;
    QWidget *m_greetingHost = nullptr;
    QVBoxLayout *m_greetingLayout = nullptr;
    QList<LongTextEdit *> m_greetingFields;
    // Knowledge section content (exists only while open).
    QPointer<QWidget> m_knowledgeContent;
    QPointer<QLineEdit> m_maxRecall;
    QPointer<QLabel> m_maxRecallError;
    QPointer<QLabel> m_thresholdLine;
    QPointer<GroupSelector> m_groupSelector;
    QPointer<QWidget> m_bookRows;
    RegexRulesWidget *m_regexWidget = nullptr;
};
