#pragma once
// The built-in templates the user may override: one card per template with a "Customized"
// badge, the editor of one template, and the typed-word reset of every override. It is the
// one writer of `custom_prompts`; each change writes the whole map at once.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class PageBar;
class QLabel;
class QScrollArea;
class QVBoxLayout;

class PromptSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit PromptSettingsPage(QWidget *parent = nullptr);

    // The route "/creator/custom_prompts" and the Settings tab's "Prompt Customization".
    static void registerFeature();

    bool isLoaded() const { return m_loaded; }
    const Json &overrides() const { return m_overrides; }

    QCoro::Task<> editPrompt(QString key);
    QCoro::Task<> showResetConfirmDialog();

signals:
    void loaded();

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> loadCustomPrompts();
    void rebuild();
    QCoro::Task<> saveOverrides();

    Json m_overrides = Json::object();
    bool m_loaded = false;
    PageBar *m_bar = nullptr;
    QWidget *m_loading = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
    QList<QWidget *> m_cards;
};
