#pragma once
// Turns a picture into a new role: the vision model of the active API configuration reads
// the picture (a file from the Roles tab, or a web picture from the browser with its page's
// text, from which the summary model first writes a role description), the role editor
// opens with the card fields and the picture, and the saved role joins the role library.
// Route "/image_to_card" (arguments localPicturePath, pictureUrl, sourcePageUrl,
// pageContextText); the Roles tab's add sheet opens it with a picked file.
#include "core/Json.h"
#include "services/card_hub/ImageToCard.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class Spinner;
class StorageService;
class TextareaWithFullScreen;

class ImageToCardPage : public QWidget {
    Q_OBJECT
public:
    explicit ImageToCardPage(ImageToCard::Inputs inputs, QWidget *parent = nullptr);
    ~ImageToCardPage() override;

    // The route and the Roles tab's "image_to_card" entry.
    static void registerFeature();

    // The role editor; tests put a recording fake here (an empty function restores the editor).
    // It gives the editor shown (destroyed when the user is done with it), or nullptr.
    using EditorOpener =
        std::function<QWidget *(QWidget *context, const Json &initialRole, std::function<void(const Json &role)> onSave)>;
    static void setEditorForTests(EditorOpener opener);

    bool hasVision() const { return m_hasVision; }
    const ImageToCard::Inputs &inputs() const { return m_inputs; }
    bool isCreating() const { return m_creating; }
    bool isSummarising() const { return m_summarising; }
    QString description() const;

    // The main button's work.
    QCoro::Task<> createCharacter();
    // The editor's save: stores the role and reloads the Roles tab. The page closes after a
    // save once its editor is gone (at once when none is open) and no save is running.
    QCoro::Task<> saveRole(Json role);
    // Resolves once the vision check and the page-text summary have ended.
    QCoro::Task<> started();

private:
    void buildUi();
    void closeIfDone();
    void updateState();
    void loadPicture();
    QCoro::Task<> checkVisionModel();
    QCoro::Task<> processImageContext();

    ImageToCard::Inputs m_inputs;
    std::unique_ptr<StorageService> m_storage;
    bool m_hasVision = false;
    bool m_visionChecked = false;
    bool m_creating = false;
    bool m_summarising = false;
    bool m_summaryDone = false;
    bool m_saved = false;
    int m_savesRunning = 0;
    QPointer<QWidget> m_editor;
    QLabel *m_picture = nullptr;
    QLabel *m_summaryNote = nullptr;
    Spinner *m_summarySpinner = nullptr;
    TextareaWithFullScreen *m_description = nullptr;
    QPushButton *m_createButton = nullptr;
    Spinner *m_createSpinner = nullptr;
    QLabel *m_hint = nullptr;
};
