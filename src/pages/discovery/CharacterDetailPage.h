#pragma once
// One hub card: its picture, intro, the picture download and the role import, and a section
// per kind of resource that travels with it (stories, event books, knowledge books, prompt
// injections) with a switch per resource and the kind's import. The role and the stories
// close the page with a result for the home page; the other kinds are stored here.
#include "core/Json.h"

#include <QWidget>
#include <functional>
#include <optional>

class CharacterDetailImports;
class QLabel;
class QPushButton;

class CharacterDetailPage : public QWidget {
    Q_OBJECT
public:
    // `character`: the Discovery tab's hand-over map. `onResult` is called once when the page
    // closes with {type: "role" | "stories", data}.
    CharacterDetailPage(Json character, std::function<void(const Json &)> onResult, QWidget *parent = nullptr);
    ~CharacterDetailPage() override;

    CharacterDetailImports *imports() const { return m_imports; }
    // The section shown for a kind ("stories", "eventBooks", ...), or nullptr.
    QWidget *section(const char *key) const;

private:
    void buildUi();
    void updateBusy();
    void loadPicture();

    CharacterDetailImports *m_imports;
    std::function<void(const Json &)> m_onResult;
    QLabel *m_picture = nullptr;
    QPushButton *m_importRole = nullptr;
    QPushButton *m_kindButtons[4] = {nullptr, nullptr, nullptr, nullptr};
};
