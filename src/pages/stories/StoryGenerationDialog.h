#pragma once
// The two dialogs that set up a generation of several talks: the custom continuation
// ("Continue writing") and "Rewrite subsequent". Both hold the count (a slider from 1 to 20),
// the roles that may speak (one chip per role of the story) and a free requirement that is
// never remembered; "Reset" sets the count to 6 and clears the roles. A count outside 1 to 20
// opens clamped.
//
// Object names: the dialog "StoryContinueDialog" or "StoryRewriteDialog"; "StoryCountSlider",
// "StoryCountLabel", "StoryRoleChip" (each chip, its property "roleId"), "StoryRequirement",
// "StoryDialogCancel", "StoryDialogReset", "StoryDialogConfirm".

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QStringList>
#include <optional>

class EnhancedSlider;
class QLabel;
class QToolButton;
class TextareaWithFullScreen;

class StoryGenerationDialog : public QDialog {
    Q_OBJECT
public:
    enum class Kind { Continue, RewriteSubsequent };

    struct Choice {
        int count = 6;
        QStringList roleIds; // in the order chosen
        QString requirement; // trimmed
    };

    // `roles` is the story's cast at the opening.
    StoryGenerationDialog(Kind kind, int count, QStringList roleIds, const Json &roles, QWidget *parent);

    // Opens the dialog window-modal; none for Cancel or a dismissed dialog.
    static QCoro::Task<std::optional<Choice>> ask(QWidget *parent, Kind kind, int count, QStringList roleIds, Json roles);

    Choice choice() const;

    static constexpr int kMinCount = 1;
    static constexpr int kMaxCount = 20;

private:
    void sync();
    void reset();

    int m_count;
    QStringList m_selected;
    EnhancedSlider *m_slider = nullptr;
    QLabel *m_countLabel = nullptr;
    QList<QToolButton *> m_chips;
    TextareaWithFullScreen *m_requirement = nullptr;
};
