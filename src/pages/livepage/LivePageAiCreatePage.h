#pragma once
// The full-window editor of one LivePage: created anew (no id) or edited (the id of a stored
// page). Two tabs: the AI tab has the model write or rewrite the page from a description and
// pictures; the manual tab holds the form, where the page is saved, previewed, exported and
// cleared, and where an outside answer is pasted. The bar's actions follow the tab: Generate
// on the first; the menu (Export, Paste, Clear all), Preview and Save on the second. A save
// hands back through onSaved and closes the screen; leaving otherwise discards the form.

#include "core/Json.h"
#include "services/livepage_editor/LivePageForm.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

class LivePageAiTab;
class LivePageManualForm;
class PageBar;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;

class LivePageAiCreatePage : public QWidget {
    Q_OBJECT
public:
    LivePageAiCreatePage(std::optional<QString> livePageId, std::function<void()> onSaved = {},
                         QWidget *parent = nullptr);

    bool isEditMode() const { return m_livePageId.has_value(); }
    // The services are built and, in edit mode, the stored page is in the form.
    bool isStarted() const { return m_started; }
    bool isGenerating() const { return m_generating; }
    int currentTab() const;
    LivePageFields fields() const;
    void setFields(const LivePageFields &fields);
    const Json &apiConfig() const { return m_apiConfig; }

    QCoro::Task<> saveLivePage();
    void previewLivePage();
    void copyTag();
    void clearForm();
    QCoro::Task<> exportLivePage();
    void showMenu();
    QCoro::Task<> generateWithAI();
    QCoro::Task<> copyAiPrompt();
    QCoro::Task<> showPasteDialog();
    void selectImages();
    // Fills the form from an answer of the model; false (with its message) when it holds no tag.
    bool parseAndApplyAiResponse(const QString &answer);

signals:
    void started();

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    QCoro::Task<> initServices();
    void setCurrentTab(int index);
    void updateBar();
    void setGenerating(bool on);
    void setSaving(bool on);
    QCoro::Task<QString> systemPrompt();

    std::optional<QString> m_livePageId;
    std::function<void()> m_onSaved;
    PageBar *m_bar = nullptr;
    QPushButton *m_generateAction = nullptr;
    QWidget *m_generateSpinner = nullptr;
    QToolButton *m_more = nullptr;
    QToolButton *m_preview = nullptr;
    QPushButton *m_saveAction = nullptr;
    QWidget *m_saveSpinner = nullptr;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_pages = nullptr;
    LivePageAiTab *m_aiTab = nullptr;
    LivePageManualForm *m_form = nullptr;

    Json m_apiConfig = Json::object();
    bool m_started = false;
    bool m_saving = false;
    bool m_saved = false;
    bool m_generating = false;
};
