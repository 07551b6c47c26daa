#pragma once
// A row that the user drags sideways with the left mouse button: past 40 % of its width, or
// with a fling, it asks the caller's confirmation (which may answer later, and may refuse);
// confirmed, the content slides out and the caller is told; otherwise it springs back. The
// caller gives the backgrounds revealed on each side. Clicks that are not drags reach the
// content unchanged.
//
// Lists whose rows are edited and deleted use editOrDelete(): swipe right deletes (red side,
// trash), swipe left edits (black side, pen).

#include <QColor>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QIcon>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <utility>

class QBoxLayout;
class QLabel;
class QToolButton;

class SwipeRow : public QWidget {
    Q_OBJECT
public:
    enum class Direction { StartToEnd, EndToStart }; // dragged to the right, to the left

    using Confirm = std::function<void(Direction, std::function<void(bool)> answer)>;
    using Dismissed = std::function<void(Direction)>;

    explicit SwipeRow(QWidget *content, QWidget *parent = nullptr);

    // A background band of one colour with a feather icon (24 px) on one side.
    static QWidget *iconBackground(const QColor &colour, const QString &icon, const QColor &iconColour,
                                   Qt::Alignment side);

    // The look of an edit-or-delete row's two sides; the defaults are the lists' common one.
    struct Sides {
        QColor deleteColour = Qt::red;
        QColor editColour = Qt::black;
        QIcon deleteIcon; // none: Feather "trash-2" in white
        QIcon editIcon;   // none: Feather "edit-2" in the primary colour
        int radius = 0;   // rounded corners of the sides (for rounded cards)
    };
    // Asks the user and deletes; true when the row's item is gone.
    using AskDelete = std::function<QCoro::Task<bool>()>;
    // The row of a list item: a drag to the left calls onEdit once and springs back; a drag to
    // the right runs onDelete (which asks first) and slides out only when it answers true
    // (an exception springs it back and goes on to the error hook).
    static SwipeRow *editOrDelete(QWidget *content, std::function<void()> onEdit, AskDelete onDelete,
                                  QWidget *parent = nullptr);
    static SwipeRow *editOrDelete(QWidget *content, std::function<void()> onEdit, AskDelete onDelete,
                                  const Sides &sides, QWidget *parent = nullptr);
    // The same row of a page's item, named: each action runs only while `page` lives (the
    // edit is started and left to run).
    static SwipeRow *editOrDelete(const QString &name, QWidget *content, QObject *page,
                                  std::function<QCoro::Task<>()> onEdit, AskDelete onDelete);

    // The edit (pen) and delete (red trash) buttons at the end of a row's line, with their
    // tooltips; each click runs its action.
    struct Buttons {
        QToolButton *edit;
        QToolButton *del;
    };
    static Buttons addEditDelete(QWidget *row, QBoxLayout *line, const QString &editName, const QString &deleteName,
                                 std::function<void()> onEdit, std::function<void()> onDelete);
    // The chevron that tells whether a row is expanded (up) or not (down).
    static QLabel *expandArrow(QWidget *row, bool expanded);

    QWidget *content() const { return m_content; }
    // Backgrounds revealed behind the content (owned by the row); either may be null.
    void setBackgrounds(QWidget *startToEnd, QWidget *endToStart);
    // The same, made when the row first moves (most rows of a long list are never dragged).
    using MakeBackgrounds = std::function<std::pair<QWidget *, QWidget *>()>;
    void setBackgrounds(MakeBackgrounds make);
    bool hasBackgrounds() const { return m_bgStart || m_bgEnd; }
    // Without a confirmation every swipe past the threshold dismisses.
    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }
    void setOnDismissed(Dismissed dismissed) { m_dismissed = std::move(dismissed); }
    void setEnabledDirections(bool startToEnd, bool endToStart);

    qreal offset() const { return m_offset; }
    bool isDragging() const { return m_dragging; }
    bool isSettled() const { return !m_dragging && !m_anim.state() && m_offset == 0 && !m_waiting; }

    static constexpr qreal kThreshold = 0.4;
    static constexpr qreal kFlingVelocity = 900; // px per second

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *) override;
    bool event(QEvent *e) override;

private:
    void watch(QObject *object);
    void setOffset(qreal offset);
    void release(qreal velocity);
    void animateTo(qreal target, std::function<void()> then);
    void placeChildren();

    QWidget *m_content;
    QPointer<QWidget> m_bgStart, m_bgEnd;
    MakeBackgrounds m_makeBackgrounds;
    Confirm m_confirm;
    Dismissed m_dismissed;
    bool m_allowStart = true, m_allowEnd = true;

    bool m_pressed = false;
    bool m_dragging = false;
    bool m_waiting = false;
    QPointF m_pressPos;
    qreal m_pressOffset = 0;
    qreal m_offset = 0;
    QElapsedTimer m_moveClock;
    QPointF m_lastPos;
    qreal m_velocity = 0;
    QVariantAnimation m_anim;
    std::function<void()> m_afterAnim;
};
