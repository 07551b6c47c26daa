#pragma once
// The full-window form of one mask (the user's persona): picture from a file or the camera
// (cropped square), name and description. Save checks the name and the picture and hands
// the record {id, name, avatar, desp} to the caller, which stores it; the close button and
// Esc leave without a result. A network picture is not taken over: the user picks again.

#include "core/Json.h"

#include "widgets/layout/FormScreen.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

class AvatarWidget;
class QLabel;
class QLineEdit;
class TextareaWithFullScreen;

class MaskConfigDialog : public FormScreen {
    Q_OBJECT
public:
    using OnSave = std::function<void(Json record)>;

    MaskConfigDialog(std::optional<Json> mask, OnSave onSave, QWidget *parent = nullptr);

    // Shows the form on the navigator that holds the context (a window of its own without
    // one); resumes once it is gone.
    static QCoro::Task<> open(QWidget *context, std::optional<Json> mask, OnSave onSave);

    // The picture chosen so far (an absolute path), or "".
    QString chosenFile() const { return m_file; }
    QCoro::Task<> pickImage(bool camera);
    void handleSubmit();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refreshPreview();
    void leave();

    std::optional<Json> m_mask;
    OnSave m_onSave;
    QString m_file;
    bool m_done = false;
    AvatarWidget *m_preview = nullptr;
    QLineEdit *m_name = nullptr;
    QLabel *m_nameError = nullptr;
    TextareaWithFullScreen *m_desp = nullptr;
};
