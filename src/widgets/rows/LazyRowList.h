#pragma once
// A vertical list that builds only the rows within the viewport and 1000 px around it, so a
// list of many thousand rows costs only the rows near the viewport. Row heights are measured
// when a row is built and kept by row key and revision (a row measured at another width
// keeps that height until it is built again); rows not measured yet count with an estimate.
// When heights above the viewport change (rows measured, rows put in front), the first
// visible row keeps its place on screen. Rows are updated in place; with a source that can
// recycle, the widgets of rows gone are made into the rows that enter the window.

#include <QAbstractScrollArea>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantAnimation>
#include <functional>
#include <vector>

class LazyRowList : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Source {
        std::function<int()> count;
        std::function<QString(int index)> key;      // stable identity of a row
        std::function<quint64(int index)> revision; // changes whenever the row's look changes
        // A new row widget (the list owns it). Made as a child of viewport() it skips the
        // second style resolution a later reparenting costs (the whole row is polished again).
        std::function<QWidget *(int index)> build;
        std::function<void(QWidget *row, int index)> update; // brings a built row up to date
        // Optional: turns a row widget that no row shows any more into the widget `build` would
        // make for `index` (a row leaving the window pays no new widgets, style resolution and
        // deletion); false when it cannot, and the widget is deleted then.
        std::function<bool(QWidget *row, int index)> recycle;
    };

    static constexpr int kCacheExtent = 1000;
    // Rows that leave the window are kept hidden, laid out, for when the view comes back to
    // them (the most recent ones, by key and revision).
    static constexpr int kParkedRows = 120;
    // Widgets of rows gone or parked out kept for `recycle` (none without it).
    static constexpr int kSpareRows = 24;

    explicit LazyRowList(QWidget *parent = nullptr);
    ~LazyRowList() override;

    void setSource(Source source);
    // The rows changed (count, order, keys or revisions): built rows whose key remains are kept
    // and updated when their revision changed; the others are dropped.
    void reload();
    // The same, for rows that are all new: the list starts at its end (a chat opening at its
    // newest message builds no rows at its top).
    void reloadAtEnd();
    // The same as reload(), with the first frame in mind: with prefetch on, only the rows in
    // view are built now (from the row at the top down, each measured before the next, until
    // the view is full) and the rows around them follow one per event-loop turn. A list not
    // shown yet builds nothing now; until its next frame is painted, its showing and each new
    // size build the view the same way.
    void reloadInView();
    // Rows were added after the last one and the others are unchanged (keys, order and
    // revisions): the same outcome as reload(), at the cost of the new rows alone. Falls back
    // to reload() when the count shrank.
    void rowsAppended();
    // With prefetch on, a layout after a scroll step, a size change of rows, a new height of
    // the list or an opening at the end (reloadAtEnd on a shown list) builds only the rows in
    // view; the rows within kCacheExtent around it are built afterwards, one per event-loop
    // turn, nearest first, so that no frame pays for more than the rows it shows. Any other
    // reload and a new width build the whole window at once, as without prefetch.
    void setPrefetch(bool prefetch) { m_prefetch = prefetch; }
    // One row's revision changed: only that row is updated and measured again.
    void rowChanged(int index);

    int rowCount() const { return int(m_keys.size()); }
    QWidget *rowWidget(int index) const;
    int builtRowCount() const { return int(m_built.size()); }
    int parkedRowCount() const { return int(m_parked.size()); }
    int spareRowCount() const { return int(m_spare.size()); }
    QList<int> builtRows() const;
    int contentHeight() const { return m_tops.empty() ? 0 : m_tops.back(); }
    QRect rowRect(int index) const; // in content coordinates
    int scrollOffset() const { return m_scrollY; }
    int maxScrollOffset() const;
    bool isAtEnd() const { return isAtEndFor(viewport()->height()); }

    void scrollTo(int offset, int durationMs = 0);
    // Scrolls to the end; animated runs follow the end while rows are measured.
    void scrollToEnd(bool animated = false, int durationMs = 300);
    // Reveals a widget inside a row: alignment 0 puts its top at the viewport's top, 1 its
    // bottom at the viewport's bottom.
    void ensureVisible(QWidget *descendant, qreal alignment, int durationMs);
    bool isFullyVisible(QWidget *descendant) const;
    bool isAnimating() const { return m_anim.state() == QAbstractAnimation::Running; }

    // While at the end, stay at the end when rows grow (a streamed reply).
    void setStickToEnd(bool stick) { m_stickToEnd = stick; }
    // The row that shows `descendant` keeps its bottom edge where it is on screen through the
    // changes of its height that follow: a control near a row's end whose press makes the row
    // grow above it ("Show more") stays under the pointer. A scroll of any kind, a reload or a
    // row added or removed ends it.
    void keepRowBottom(const QWidget *descendant);

    // The list that shows a widget, or null.
    static LazyRowList *enclosing(const QWidget *widget);

signals:
    void scrolled(int offset);

protected:
    bool viewportEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Built {
        QWidget *widget = nullptr;
        quint64 revision = 0;
    };
    struct Measured {
        quint64 revision = 0;
        int width = 0;
        int height = 0;
    };
    int measure(QWidget *w) const;
    int heightOf(int index) const;
    void recomputeTops();
    int indexAt(int y) const;
    // With `only`, just those built rows are measured again (a changed row leaves the others'
    // heights as they were).
    void layoutRows(bool remeasureBuilt, const QSet<QString> *only = nullptr);
    // Measures a built row at the current width; true when its height changed.
    bool remeasureRow(const QString &key, QWidget *w);
    // Builds row `i` (taken back from the parked rows, a spare, or the source) and measures it.
    bool buildAt(int i);
    void applyScroll(int offset);
    enum class Fill { Window, End, View };
    void reloadRows(Fill fill);
    // Builds the rows from the one at the top of the view down until the view is full.
    void fillView();
    void scrollStep();
    // The unbuilt row within [from, to] nearest to the rows in view [first, last], or -1.
    int nearestUnbuilt(int from, int to, int first, int last) const;
    void schedulePrefetch();
    void syncScrollBar();
    // Shows the scroll bar (policy "as needed") now rather than in the scroll area's queued
    // call, so that the rows built next get the viewport's final width.
    void showScrollBarNow();
    // With `park`, the row is kept hidden for a later return of the view (see kParkedRows).
    void dropRow(const QString &key, bool park = false);
    // A parked row of that key and revision, taken back, or null.
    QWidget *unpark(const QString &key, quint64 revision);
    // A hidden widget that no row shows any more: kept as a spare, or deleted.
    void retire(QWidget *widget);
    // A spare turned into row `index`'s widget, or null.
    QWidget *recycleSpare(int index);
    int estimate() const;
    // The end's offset for a viewport that high, and whether the list is at it.
    int maxScrollOffsetFor(int viewHeight) const;
    bool isAtEndFor(int viewHeight) const { return m_scrollY >= maxScrollOffsetFor(viewHeight) - 1; }
    QWidget *rowOf(const QWidget *descendant) const;

    Source m_source;
    std::vector<QString> m_keys;
    std::vector<quint64> m_revs;
    std::vector<int> m_heights;
    std::vector<int> m_tops; // size n + 1
    QHash<QString, int> m_indexOf;
    QHash<QString, Built> m_built;
    QHash<QString, Built> m_parked;
    std::vector<QString> m_parkOrder; // oldest first
    std::vector<QWidget *> m_spare;
    QHash<QString, Measured> m_measured;
    qint64 m_measuredSum = 0;
    int m_measuredCount = 0;
    int m_width = 0;
    int m_scrollY = 0;
    bool m_inLayout = false;
    bool m_syncing = false;
    bool m_stickToEnd = false;
    // See keepRowBottom: the row, its bottom's place in the viewport and the row count then.
    QString m_keepKey;
    int m_keepBottom = 0;
    int m_keepRows = 0;
    bool m_relayoutPosted = false;
    // Rows that asked for a new layout since it was posted; the viewport's own request is all.
    QSet<QString> m_relayoutKeys;
    bool m_relayoutAll = false;
    bool m_prefetch = false;
    bool m_prefetchPosted = false;
    bool m_fullWindow = false;      // a reload or resize: the whole window now
    bool m_filling = false;         // a reload building the rows at the end
    bool m_fillViewPending = false; // reloadInView, no frame painted since
    int m_layoutHeight = 0;         // the viewport's height at the last layout
    int m_prefetchBudget = 0;

    QVariantAnimation m_anim;
    int m_animFrom = 0;
    std::function<int()> m_animTarget;
};
