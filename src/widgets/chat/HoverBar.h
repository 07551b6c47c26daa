#pragma once
// The bar of a message bubble's actions shown while the pointer is over it (Edit, Delete):
// flat buttons with white icons on a dark rounded ground, so they read over the chat's
// background and over the bubble alike. place() says where it lies, keeping clear of the
// bubble's text and name tag wherever the part of the row in sight leaves it room: beside the
// bubble on its free side, else on the line above the text at the bubble's other edge (the
// tag's line), each first with its captions and then with its icons alone; only when neither
// is in sight does it lie over the bubble's free top corner within sight (a tall reply whose
// top is scrolled away), below the tag when the tag shows. It stays inside the row however
// narrow the row is, and follows the row while it shows (a scroll, a smaller list). Both
// chats' bubbles use it.

#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QToolButton;

class HoverBar : public QWidget {
public:
    // The bar lies in `parent`, the bubble's row, whose coordinates every rectangle below uses.
    explicit HoverBar(QWidget *parent);

    // Adds a button: its icon (a Material name), the caption beside the icon (empty: the icon
    // alone) and its tooltip (the caption when empty, so the icon alone still says what it does).
    QToolButton *addButton(const QString &objectName, const QString &icon, const QString &caption,
                           const QString &tooltip = QString());
    // A button's caption (and its tooltip) in another language.
    static void setCaption(QToolButton *button, const QString &caption);

    // The bubble the bar keeps clear of.
    struct Around {
        QRect box;             // the bubble's ground
        QRect tag;             // its name tag (null when none shows)
        QRect text;            // its text
        bool freeLeft = false; // the bubble's free side is its left (the user's own messages)
        int gap = 4;           // from the bubble when beside it, and from the tag
    };
    struct Spot {
        QRect rect;
        bool compact = false; // the icons alone
    };
    // Where a bar of size `full` (its icons alone: `compact`) lies by the bubble in a row
    // `rowWidth` wide whose part in sight is `shown` (null: all of it), as the header says.
    // `unveiled`: the part of `shown` that no faded list edge covers, where the corner goes
    // when it holds the bar (null: all of `shown`).
    static Spot place(const Around &around, int rowWidth, const QRect &shown, const QSize &full, const QSize &compact,
                      const QRect &unveiled = QRect());
    // The part of `widget` in sight: its rectangle cut by those of its ancestors up to its
    // window (a list's viewport).
    static QRect shownPart(const QWidget *widget);
    // That part without the faded edges (ListEdgeFade) laid over a list around `widget`; the
    // part itself when they leave nothing.
    static QRect unveiledPart(const QWidget *widget, const QRect &shown);

    // Puts the bar where place() says for the row's part in sight now, with its captions or its
    // icons alone, and again whenever that part changes while the bar shows.
    void placeBy(const Around &around);
    bool isCompact() const { return m_compact; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setCompact(bool compact);
    void measure();
    void placeAgain();
    void follow(bool on);

    Around m_around;
    bool m_placed = false;
    bool m_compact = false;
    bool m_placing = false;
    QString m_measured; // what the sizes below were measured for
    QSize m_fullSize, m_compactSize;
    QList<QPointer<QWidget>> m_followed; // the row's ancestors, watched while the bar shows
};
