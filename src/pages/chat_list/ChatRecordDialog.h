#pragma once
// The new-chat dialog, a full-window page: roles (one, or several with group chat on), an
// optional mask, an API configuration, an optional chat prompt, a few switches and the
// display ratio. Save builds the record, stores it, hands it to the caller and closes; Save
// stays disabled while the record is stored, so a second press creates nothing. Esc closes
// without storing, Ctrl+S saves.

#include "core/Json.h"
#include "services/chat_list/NewChatRecord.h"
#include "widgets/layout/FormScreen.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class EnhancedSlider;
class QCheckBox;
class FlowLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class TextareaWithFullScreen;

class ChatRecordDialog : public FormScreen {
    Q_OBJECT
public:
    using OnSubmit = std::function<void(const Json &record)>;

    ChatRecordDialog(OnSubmit onSubmit, std::optional<QString> roleId, QWidget *parent = nullptr);
    ~ChatRecordDialog() override;

    // Pushes a dialog on the root navigator (shown as a window of its own without one).
    static ChatRecordDialog *open(OnSubmit onSubmit, std::optional<QString> roleId);
    // Opens a dialog and waits until it closes: the stored record, or none when it was
    // closed without saving.
    static QCoro::Task<std::optional<Json>> ask(std::optional<QString> roleId);

    const NewChatChoices &choices() const { return m_choices; }
    bool isLoaded() const { return m_loaded; }
    bool isSaving() const { return m_saving; }
    // Saving as the Save button does (ignored while a save runs).
    void submit();
    // Closes without storing.
    void cancel();

    // The chips of the lists (for tests and keyboard use).
    QList<QPushButton *> roleChips() const { return m_roleChips; }
    QList<QPushButton *> maskChips() const { return m_maskChips; }
    QList<QPushButton *> apiChips() const { return m_apiChips; }
    TextareaWithFullScreen *promptField() const { return m_prompt; }

signals:
    // Once, when the dialog closes or goes away: the stored record or none.
    void finished();

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> initServices(std::optional<QString> roleId);
    QCoro::Task<> handleSubmit();
    void finish(std::optional<Json> record);
    void rebuildChips();
    void sync();
    void retranslate();

    OnSubmit m_onSubmit;
    NewChatChoices m_choices;
    bool m_loaded = false;
    bool m_saving = false;
    bool m_finished = false;
    std::optional<Json> m_result;
    std::function<void(const std::optional<Json> &)> m_onFinished;

    QToolButton *m_close = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_rolesHeading = nullptr;
    QWidget *m_rolesBox = nullptr;
    FlowLayout *m_rolesGrid = nullptr;
    QLabel *m_masksHeading = nullptr;
    QWidget *m_masksBox = nullptr;
    FlowLayout *m_masksGrid = nullptr;
    QLabel *m_apisHeading = nullptr;
    QWidget *m_apisBox = nullptr;
    FlowLayout *m_apisGrid = nullptr;
    TextareaWithFullScreen *m_prompt = nullptr;
    QCheckBox *m_rolePlay = nullptr;
    QWidget *m_singleBox = nullptr;
    QCheckBox *m_newTopic = nullptr;
    QLabel *m_newTopicNote = nullptr;
    QCheckBox *m_memory = nullptr;
    QLabel *m_memoryNote = nullptr;
    QLabel *m_ratioHeading = nullptr;
    QLabel *m_ratioValue = nullptr;
    EnhancedSlider *m_slider = nullptr;
    QLabel *m_ratioNote = nullptr;
    QLabel *m_groupNote = nullptr;
    QList<QPushButton *> m_roleChips, m_maskChips, m_apiChips;
};
