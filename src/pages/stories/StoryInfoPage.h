#pragma once
// The story settings page: name, author, description and link (`meta`), the story prompt,
// the cast (add from the role library, remove, set the main role, story-specific texts),
// the API configuration of generation and the number of earlier talks sent as context.
// Every edit stays on the page until Save, which is enabled once the cast and the lists have
// loaded; Save writes the story file, then replaces the caller's entry in place and tells the
// caller. Leaving any other way writes nothing. Opened from the reader, it also offers
// "Restart story", which resets the reader and closes the page without saving.
//
// Object names: "StoryInfoPage", the fields "StoryNameField", "StoryAuthorField",
// "StoryDetailField", "StoryLinkField", "StoryPromptArea"; "StoryOpenLink"; "StoryAddRole";
// the cast cards "StoryCastCard" (menu button "StoryCastMenu", actions "StoryCastEdit",
// "StoryCastSetMain", "StoryCastRemove"; the badge "StoryCastMainBadge"), "StoryCastEmpty";
// "StoryRestart"; the chips "StoryApiChip" (one per configuration), "StoryApiEmpty"; the
// slider "StoryContextSlider" with "StoryContextValue"; Save "SaveButton".

#include "core/Json.h"
#include "services/stories/StoryDocument.h"
#include "services/stories/StorySettings.h"
#include "widgets/layout/FormScreen.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <functional>

class EnhancedSlider;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class TextareaWithFullScreen;

class StoryInfoPage : public FormScreen {
    Q_OBJECT
public:
    struct Request {
        Json meta;        // the initial texts of name, author, detail and link
        StoryEntry entry; // read, then replaced in place by Save
        // Optional: shows "Restart story"; run before the page closes without saving.
        std::function<void()> restart;
        // Optional: given the saved copy after a successful save.
        std::function<void(const Json &saved)> saved;
    };

    // Pushes the page on the navigator that holds the context.
    static StoryInfoPage *open(QWidget *context, Request request);

    explicit StoryInfoPage(Request request, QWidget *parent = nullptr);

    bool isLoaded() const { return m_loaded; }
    const Json &cast() const { return m_cast; }
    const StorySettings::Config &config() const { return m_config; }

    QCoro::Task<> saveAllSettings();
    QCoro::Task<> addRole();
    QCoro::Task<> removeRole(int index);
    QCoro::Task<> editRole(int index);
    void setMainRole(int index);
    void openLink();
    void restartStory();

private:
    QCoro::Task<> initialize();
    void rebuildCast();
    void rebuildApiChips();
    void showCastMenu(int index, const QPoint &globalPos);
    void updateContext();
    void leave();

    Request m_request;
    StorySettings::Config m_config;
    Json m_cast = Json::array();
    Json m_library = Json::array();
    Json m_apiConfigs = Json::array();
    bool m_loaded = false;
    bool m_saving = false;

    QLineEdit *m_name = nullptr;
    QLineEdit *m_author = nullptr;
    QPlainTextEdit *m_detail = nullptr;
    QLineEdit *m_link = nullptr;
    TextareaWithFullScreen *m_prompt = nullptr;
    QPushButton *m_openLink = nullptr;
    QPushButton *m_addRole = nullptr;
    QVBoxLayout *m_castColumn = nullptr;
    QWidget *m_castBox = nullptr;
    QWidget *m_apiBox = nullptr;
    QLabel *m_apiEmpty = nullptr;
    QList<QPushButton *> m_apiChips;
    EnhancedSlider *m_slider = nullptr;
    QLabel *m_contextValue = nullptr;
};
