#pragma once
// One moment of the feed: the role's avatar, then the post as Markdown, its pictures, the time
// with the like and comment chips, the likes and comments (with the role's typing line while
// it writes a reply) and, when open, the comment input. Edit and Delete show as buttons while
// the pointer is over the item and in its context menu. A comment line opens its actions on a
// 500 ms hold, a right-click or the Menu key.
//
// The item holds no state of its own: the page gives the record and the page's state of that
// moment, and receives every action with the moment's id.
//
// Cheap to build, for feeds of many tall moments: its parts are made at the first record (in
// their row already), the comment input when it first opens, the hover buttons when the
// pointer first comes; the time, chips, likes and comments paint themselves (no labels or
// style sheets per line); the Markdown build comes from the shared cache of built documents
// and the pictures load on a later turn.
//
// Object names: "MomentItem", "MomentContent", "MomentTime", "MomentLikeChip",
// "MomentCommentChip", "MomentInteraction", "MomentLikes", each "MomentCommentLine",
// "MomentTyping", "MomentCommentInput" with "MomentCommentField", "MomentCommentCancel" and
// "MomentCommentPublish", "MomentEditButton", "MomentDeleteButton".

#include "core/Json.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class AvatarWidget;
class MarkdownBubbleText;
class MomentImageGrid;
class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class TextareaWithFullScreen;

class MomentItem : public QWidget {
    Q_OBJECT
public:
    using IdAction = std::function<void(const QString &momentId)>;
    struct Actions {
        IdAction like;
        IdAction toggleComment;
        IdAction publish;
        IdAction cancelComment;
        IdAction edit;
        IdAction remove;
        std::function<void(const QString &momentId, int index, const Json &comment)> commentMenu;
        std::function<void(const QString &momentId, int index)> openImage;
        std::function<void(const QString &momentId, const QString &text)> commentTextChanged;
    };
    struct State {
        QString avatar;   // the role's, not the moment's
        QString roleName; // for the typing line ("AI" without one)
        bool replying = false;
        bool inputOpen = false;
        QString inputText;
    };

    // Left, right and the space after the avatar: the column is the item's width minus 88.
    static constexpr int kColumnInset = 88;

    explicit MomentItem(Actions actions, QWidget *parent = nullptr);

    // Brings the item up to the record and state, changing only the parts that differ.
    void setMoment(const Json &moment, const State &state);
    QString momentId() const { return m_id; }

    // "03-07 09:05" (local time) for a stored or zoned time; the text unchanged otherwise.
    static QString formatMomentTime(const QString &timestamp);
    static QStringList imagesOf(const Json &moment);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void build(const State &state);
    void buildInput();
    void rebuildInteraction(const Json &likes, const Json &comments, bool replying, const QString &roleName);
    void setChips(bool liked, int likes, int comments, bool inputOpen);
    void placeHoverButtons();

    Actions m_actions;
    QString m_id;
    QString m_content;
    Json m_likes;
    Json m_comments;
    bool m_replying = false;
    QString m_typingName;
    bool m_built = false;

    AvatarWidget *m_avatar = nullptr;
    MarkdownBubbleText *m_text = nullptr;
    QVBoxLayout *m_column = nullptr;
    MomentImageGrid *m_grid = nullptr;
    QWidget *m_time = nullptr;
    QPushButton *m_like = nullptr;
    QPushButton *m_comment = nullptr;
    QFrame *m_interaction = nullptr;
    QFrame *m_input = nullptr;
    TextareaWithFullScreen *m_field = nullptr;
    QToolButton *m_editButton = nullptr;
    QToolButton *m_deleteButton = nullptr;
};
