#pragma once
// The dialog of one comment under a moment: Cancel, Edit, Delete, and for a comment written by
// the role also Regenerate. Edit switches to an edit view whose Save checks the text (blank:
// a warning, the view stays; unchanged after trimming: "no change", the dialog closes). The
// dialog changes nothing: ask() hands back the chosen action once the dialog has closed.
//
// Whose comment it is is decided with the interface language at the moment: the user's own
// when its `user` is "我" (Chinese) or "ME" (English); else the role's when it is the role's
// `name`, or "角色" / "Role" for a role without one.
//
// Object names: the dialog "CommentActionDialog", its buttons "CommentActionCancel",
// "CommentActionEdit", "CommentActionRegenerate", "CommentActionDelete"; the edit view's field
// "CommentEditField" and buttons "CommentEditCancel", "CommentEditSave".

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QStackedWidget;
class TextareaWithFullScreen;

class CommentActionDialog : public QDialog {
    Q_OBJECT
public:
    enum class Action { None, Edit, Delete, Regenerate };
    struct Outcome {
        Action action = Action::None;
        QString text; // the trimmed new text of Edit
    };

    CommentActionDialog(Json comment, Json roleConfig, QWidget *parent = nullptr);

    static QCoro::Task<Outcome> ask(QWidget *parent, Json comment, Json roleConfig);

    // The author's kind at this moment's language.
    static bool isOwnComment(const Json &comment);
    static bool isRoleComment(const Json &comment, const Json &roleConfig);
    // The role's display name ("角色" / "Role" without one).
    static QString roleName(const Json &roleConfig);

    Outcome outcome() const { return m_outcome; }
    bool isEditing() const;

private:
    void finish(Action action, const QString &text = {});
    void showEdit(bool on);
    void save();

    Json m_comment;
    QString m_content;
    Outcome m_outcome;
    QStackedWidget *m_views = nullptr;
    TextareaWithFullScreen *m_field = nullptr;
};
