#pragma once
// The page on which a new story is written: title, author, description, the cast from the
// role library (the first ticked is the main role) and an optional story prompt. "Create"
// checks the form (title and description required, shown under the fields; at least one
// role), stores the story, tells the opener and closes. Until the role library has been read
// the page shows a progress ring and "Create" does nothing.
//
// Object names: "StoryCreationPage", the fields "StoryTitleField", "StoryAuthorField",
// "StoryDescriptionField", "StoryPromptField", their messages "StoryTitleError",
// "StoryDescriptionError", the role card "StoryRoleCard" with "StoryRoleCount", chips
// "StoryRoleChip" with "StoryRoleChipRemove", the button "StoryCreateButton".

#include "core/Json.h"
#include "widgets/layout/FormScreen.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class Spinner;

class StoryCreationPage : public FormScreen {
    Q_OBJECT
public:
    // Pushes the page on the navigator that holds the context; `created` runs after a story
    // was stored (the list reloads).
    static StoryCreationPage *open(QWidget *context, std::function<void()> created);

    explicit StoryCreationPage(std::function<void()> created, QWidget *parent = nullptr);

    bool isLoaded() const { return m_loaded; }
    const Json &selection() const { return m_selection; }
    QCoro::Task<> createStory();
    QCoro::Task<> showRolePicker();

private:
    QCoro::Task<> loadRoles();
    void refreshRoles();
    bool validate();
    void leave();

    std::function<void()> m_created;
    QWidget *m_loading = nullptr;
    QWidget *m_fields = nullptr;
    QLineEdit *m_title = nullptr;
    QLineEdit *m_author = nullptr;
    QPlainTextEdit *m_description = nullptr;
    QPlainTextEdit *m_prompt = nullptr;
    QLabel *m_titleError = nullptr;
    QLabel *m_descriptionError = nullptr;
    QWidget *m_roleCard = nullptr;
    QLabel *m_roleCount = nullptr;
    QWidget *m_chips = nullptr;
    Spinner *m_creatingSpinner = nullptr;
    Json m_library = Json::array();
    Json m_selection = Json::array();
    bool m_loaded = false;
    bool m_creating = false;
};
