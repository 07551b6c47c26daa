#pragma once
// One revealed talk of the story reader: narration centred and faded, or a role's line (its
// name in bold above a bubble, its 40 px avatar beside it; the main role on the right in the
// on-primary colour, every other role on the left in dark grey), and below it the talk's
// action row (Copy, Rewrite sentence, Rewrite subsequent), whose height opens and closes over
// 300 ms. A bubble is at most the row's width less 80 pixels.

#include "core/Json.h"

#include <QString>
#include <QVariantAnimation>
#include <QWidget>

class AvatarWidget;
class MarkdownBubbleText;
class QPushButton;

struct StoryTalkLook {
    QString key;
    QString text;
    bool aside = false;
    QString roleName; // "Unknown role" for a role_id no role has
    QString avatar;   // the role's `base64`
    bool isMain = false;
    bool menuOpen = false;

    // A hash of everything drawn: the row's revision in the list.
    quint64 revision() const;
};

class StoryTalkView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAvatar = 40;
    static constexpr int kActionRow = 40;
    static constexpr int kBubbleInset = 80;
    static constexpr int kAnimationMs = 300;

    explicit StoryTalkView(QWidget *parent = nullptr);

    // Shows another look; the action row follows `menuOpen`, animated when the key is the
    // same and `animate` is set.
    void setLook(const StoryTalkLook &look, bool animate);
    const StoryTalkLook &look() const { return m_look; }
    // The visible height of the action row (0 when closed).
    int actionRowHeight() const { return m_rowHeight; }
    QRect bubbleRect() const { return m_box; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    void tapped(const QString &key);
    void copyRequested(const QString &key);
    void rewriteSentenceRequested(const QString &key);
    void rewriteSubsequentRequested(const QString &key);
    void menuRequested(const QString &key, const QPoint &globalPos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Geometry {
        QRect name, box, text, avatar, row;
        int height = 0;
    };
    Geometry compute(int width) const;
    void relayout();
    void buildActions();
    void retranslate();

    StoryTalkLook m_look;
    MarkdownBubbleText *m_text = nullptr;
    AvatarWidget *m_avatar = nullptr;
    QWidget *m_actions = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_rewriteSentence = nullptr;
    QPushButton *m_rewriteSubsequent = nullptr;
    QVariantAnimation m_anim;
    int m_rowHeight = 0;
    int m_lastHeight = -1;
    QRect m_box, m_nameRect;
    bool m_pressed = false;
};
