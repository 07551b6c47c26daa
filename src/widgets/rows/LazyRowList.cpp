#include "widgets/rows/LazyRowList.h"

#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace {
constexpr int kDefaultEstimate = 80;
}

LazyRowList::LazyRowList(QWidget *parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(40);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    viewport()->installEventFilter(this);
    m_anim.setStartValue(0.0);
    m_anim.setEndValue(1.0);
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        if (!m_animTarget) return;
        const qreal t = v.toReal();
        const int target = m_animTarget();
        applyScroll(int(m_animFrom + (target - m_animFrom) * t));
    });
    connect(&m_anim, &QVariantAnimation::finished, this, [this] {
        if (m_animTarget) applyScroll(m_animTarget());
        m_animTarget = nullptr;
    });
    m_tops.push_back(0);
}

LazyRowList::~LazyRowList() = default;

void LazyRowList::setSource(Source source) {
    m_source = std::move(source);
    // Spares were made by the earlier source.
    for (QWidget *w : std::exchange(m_spare, {})) w->deleteLater();
    reload();
}

QWidget *LazyRowList::rowWidget(int index) const {
    if (index < 0 || index >= rowCount()) return nullptr;
    const auto it = m_built.constFind(m_keys[size_t(index)]);
    return it == m_built.constEnd() ? nullptr : it->widget;
}

QList<int> LazyRowList::builtRows() const {
    QList<int> rows;
    for (auto it = m_built.constBegin(); it != m_built.constEnd(); ++it) rows << m_indexOf.value(it.key(), -1);
    std::sort(rows.begin(), rows.end());
    return rows;
}

QRect LazyRowList::rowRect(int index) const {
    if (index < 0 || index >= rowCount()) return QRect();
    return QRect(0, m_tops[size_t(index)], m_width, m_heights[size_t(index)]);
}

int LazyRowList::maxScrollOffset() const { return maxScrollOffsetFor(viewport()->height()); }

int LazyRowList::maxScrollOffsetFor(int viewHeight) const { return std::max(0, contentHeight() - viewHeight); }

int LazyRowList::estimate() const {
    return m_measuredCount > 0 ? int(m_measuredSum / m_measuredCount) : kDefaultEstimate;
}

int LazyRowList::measure(QWidget *w) const {
    const int h = w->hasHeightForWidth() ? w->heightForWidth(m_width) : w->sizeHint().height();
    return std::max(0, h);
}

int LazyRowList::heightOf(int index) const {
    const QString &key = m_keys[size_t(index)];
    const auto it = m_measured.constFind(key);
    // A row measured at another width counts with that height until it is built again: nearer
    // than the estimate, so a width change (the scroll bar showing) hardly moves the rows.
    if (it != m_measured.constEnd() && it->revision == m_revs[size_t(index)]) return it->height;
    return estimate();
}

void LazyRowList::recomputeTops() {
    const size_t n = m_keys.size();
    m_tops.resize(n + 1);
    m_tops[0] = 0;
    for (size_t i = 0; i < n; ++i) m_tops[i + 1] = m_tops[i] + m_heights[i];
}

int LazyRowList::indexAt(int y) const {
    // The row whose span holds y (the last row for y past the end).
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    const int idx = int(it - m_tops.begin()) - 1;
    return std::clamp(idx, 0, std::max(0, rowCount() - 1));
}

void LazyRowList::dropRow(const QString &key, bool park) {
    const auto it = m_built.find(key);
    if (it == m_built.end()) return;
    const Built b = *it;
    m_built.erase(it);
    b.widget->hide();
    if (!park) {
        retire(b.widget);
        return;
    }
    b.widget->removeEventFilter(this);
    m_parked.insert(key, b);
    m_parkOrder.push_back(key);
    while (int(m_parked.size()) > kParkedRows && !m_parkOrder.empty()) {
        const QString oldest = m_parkOrder.front();
        m_parkOrder.erase(m_parkOrder.begin());
        if (const auto old = m_parked.find(oldest); old != m_parked.end()) {
            retire(old->widget);
            m_parked.erase(old);
        }
    }
}

QWidget *LazyRowList::unpark(const QString &key, quint64 revision) {
    const auto it = m_parked.find(key);
    if (it == m_parked.end()) return nullptr;
    const Built b = *it;
    m_parked.erase(it);
    m_parkOrder.erase(std::find(m_parkOrder.begin(), m_parkOrder.end(), key));
    if (b.revision != revision) {
        retire(b.widget);
        return nullptr;
    }
    b.widget->installEventFilter(this);
    return b.widget;
}

void LazyRowList::retire(QWidget *widget) {
    widget->removeEventFilter(this);
    if (m_source.recycle && int(m_spare.size()) < kSpareRows) m_spare.push_back(widget);
    else widget->deleteLater();
}

QWidget *LazyRowList::recycleSpare(int index) {
    if (m_spare.empty() || !m_source.recycle) return nullptr;
    QWidget *w = m_spare.back();
    m_spare.pop_back();
    if (m_source.recycle(w, index)) return w;
    w->deleteLater();
    return nullptr;
}

void LazyRowList::reload() { reloadRows(Fill::Window); }

void LazyRowList::reloadAtEnd() { reloadRows(Fill::End); }

void LazyRowList::rowsAppended() {
    const int n = m_source.count ? m_source.count() : 0;
    const int before = rowCount();
    if (n < before || before == 0) {
        reloadRows(Fill::Window);
        return;
    }
    // What reload() does, for the new rows alone: the rows before them keep their keys,
    // revisions, heights and places, so the built and parked rows and the anchor stay as
    // they are; only an end the list sticks to moves.
    const bool wasAtEnd = isAtEnd();
    m_keys.resize(size_t(n));
    m_revs.resize(size_t(n));
    m_heights.resize(size_t(n));
    m_tops.resize(size_t(n) + 1);
    for (int i = before; i < n; ++i) {
        m_keys[size_t(i)] = m_source.key(i);
        m_revs[size_t(i)] = m_source.revision ? m_source.revision(i) : 0;
        m_indexOf.insert(m_keys[size_t(i)], i);
        m_heights[size_t(i)] = heightOf(i);
        m_tops[size_t(i) + 1] = m_tops[size_t(i)] + m_heights[size_t(i)];
    }
    if (wasAtEnd && m_stickToEnd) m_scrollY = maxScrollOffset();
    m_fullWindow = true;
    layoutRows(true);
    m_fullWindow = false;
}

void LazyRowList::reloadInView() { reloadRows(Fill::View); }

void LazyRowList::reloadRows(Fill fill) {
    const bool atEnd = fill == Fill::End;
    if (atEnd) m_keepKey.clear();
    // Anchor: the first visible row and how far the viewport's top is into it.
    QString anchorKey;
    int anchorDelta = 0;
    const bool wasAtEnd = rowCount() > 0 && isAtEnd();
    if (rowCount() > 0) {
        const int i = indexAt(m_scrollY);
        anchorKey = m_keys[size_t(i)];
        anchorDelta = m_scrollY - m_tops[size_t(i)];
    }
    const int n = m_source.count ? m_source.count() : 0;
    m_keys.assign(size_t(n), QString());
    m_revs.assign(size_t(n), 0);
    m_indexOf.clear();
    m_indexOf.reserve(n);
    for (int i = 0; i < n; ++i) {
        m_keys[size_t(i)] = m_source.key(i);
        m_revs[size_t(i)] = m_source.revision ? m_source.revision(i) : 0;
        m_indexOf.insert(m_keys[size_t(i)], i);
    }
    // Parked rows that are no longer listed or changed go.
    for (auto it = m_parked.begin(); it != m_parked.end();) {
        const auto at = m_indexOf.constFind(it.key());
        if (at != m_indexOf.constEnd() && it->revision == m_revs[size_t(*at)]) {
            ++it;
            continue;
        }
        m_parkOrder.erase(std::find(m_parkOrder.begin(), m_parkOrder.end(), it.key()));
        retire(it->widget);
        it = m_parked.erase(it);
    }
    // Built rows: keep the ones still listed, update changed ones.
    for (const QString &key : m_built.keys()) {
        const auto at = m_indexOf.constFind(key);
        if (at == m_indexOf.constEnd()) {
            dropRow(key);
            continue;
        }
        Built &b = m_built[key];
        if (b.revision != m_revs[size_t(*at)]) {
            if (m_source.update) m_source.update(b.widget, *at);
            else {
                dropRow(key);
                continue;
            }
            b.revision = m_revs[size_t(*at)];
        }
    }
    m_heights.assign(size_t(n), 0);
    for (int i = 0; i < n; ++i) m_heights[size_t(i)] = heightOf(i);
    // A list shown (a hidden one has no final size yet) and opening at its end.
    const bool fillFromEnd = atEnd && m_prefetch && n > 0 && isVisible();
    if (fillFromEnd) {
        // Opening at the end: rows are built from the last one up until they fill the view.
        // Nothing is measured yet, and the estimate would put more rows in view than fit.
        // A list taller than the view shows its scroll bar first: rows built at the width
        // without it would all be laid out again once it shows.
        m_filling = true;
        recomputeTops();
        if (maxScrollOffset() > 0) showScrollBarNow();
        m_width = viewport()->width();
        const int vh = viewport()->height();
        int filled = 0;
        for (int i = n - 1; i >= 0 && filled < vh; --i) {
            if (!m_built.contains(m_keys[size_t(i)])) buildAt(i);
            filled += m_heights[size_t(i)];
        }
        // The estimate said the rows fit and they do not: the layout below measures the rows
        // built so far again at the narrower width.
        if (filled > vh) showScrollBarNow();
        m_filling = false;
    }
    recomputeTops();
    if (atEnd || (wasAtEnd && m_stickToEnd)) {
        m_scrollY = maxScrollOffset();
    } else if (!anchorKey.isEmpty() && m_indexOf.contains(anchorKey)) {
        m_scrollY = m_tops[size_t(m_indexOf.value(anchorKey))] + anchorDelta;
    }
    const bool inView = fill == Fill::View && m_prefetch && n > 0;
    // Until the first frame is painted, each new size (the page's layout settling) builds the
    // view alone too.
    m_fillViewPending = inView;
    if (inView && !isVisible()) {
        // Nothing is built at a size the list does not have yet: its showing builds the rows.
        syncScrollBar();
        return;
    }
    if (inView) fillView();
    // The first frame of a list opening at its end, or reloaded in view, shows the rows in
    // view alone; the rows around them follow, one per event-loop turn.
    m_fullWindow = !fillFromEnd && !inView;
    layoutRows(true);
    m_fullWindow = false;
}

void LazyRowList::fillView() {
    // Estimates would put more rows in view than fit: each row is measured before the next
    // one is taken.
    m_filling = true;
    recomputeTops();
    if (maxScrollOffset() > 0) showScrollBarNow();
    m_width = viewport()->width();
    const int vh = viewport()->height();
    m_scrollY = std::clamp(m_scrollY, 0, maxScrollOffset());
    const int first = indexAt(m_scrollY);
    int filled = m_tops[size_t(first)] - m_scrollY;
    for (int i = first; i < rowCount() && filled < vh; ++i) {
        if (!m_built.contains(m_keys[size_t(i)])) buildAt(i);
        filled += m_heights[size_t(i)];
    }
    // Rows measured taller than their estimate leave the end where it was: the layout below
    // sees the true heights; a bar shown now takes its width from the rows built so far.
    recomputeTops();
    if (maxScrollOffset() > 0) showScrollBarNow();
    m_filling = false;
}

void LazyRowList::rowChanged(int index) {
    if (index < 0 || index >= rowCount()) return;
    m_revs[size_t(index)] = m_source.revision ? m_source.revision(index) : m_revs[size_t(index)] + 1;
    const QString &key = m_keys[size_t(index)];
    if (auto it = m_built.find(key); it != m_built.end()) {
        if (m_source.update) m_source.update(it->widget, index);
        it->revision = m_revs[size_t(index)];
    }
    const QSet<QString> only{key};
    layoutRows(true, &only);
}

bool LazyRowList::remeasureRow(const QString &key, QWidget *w) {
    const int i = m_indexOf.value(key, -1);
    if (i < 0) return false;
    const int h = measure(w);
    Measured &m = m_measured[key];
    if (m.width == 0) {
        m_measuredSum += h;
        ++m_measuredCount;
    }
    m.revision = m_revs[size_t(i)];
    m.width = m_width;
    m.height = h;
    if (m_heights[size_t(i)] == h) return false;
    m_heights[size_t(i)] = h;
    return true;
}

bool LazyRowList::buildAt(int i) {
    const QString &key = m_keys[size_t(i)];
    QWidget *w = unpark(key, m_revs[size_t(i)]);
    if (!w && (w = recycleSpare(i))) w->installEventFilter(this);
    if (!w) {
        w = m_source.build(i);
        if (w->parentWidget() != viewport()) w->setParent(viewport());
        w->installEventFilter(this);
    }
    m_built.insert(key, Built{w, m_revs[size_t(i)]});
    w->resize(m_width, std::max(1, m_heights[size_t(i)]));
    return remeasureRow(key, w);
}

void LazyRowList::layoutRows(bool remeasureBuilt, const QSet<QString> *only) {
    if (m_inLayout) return;
    m_inLayout = true;
    m_width = viewport()->width();
    const int vh = viewport()->height();
    m_layoutHeight = vh;
    const int n = rowCount();
    const bool wasAtEnd = m_stickToEnd && isAtEnd();
    // The hold lasts while the rows stay the same ones: the text may grow in several layouts
    // (a busy machine splits them), and a new row or a scroll ends it.
    if (!m_keepKey.isEmpty() && n != m_keepRows) m_keepKey.clear();
    const int keep = m_keepKey.isEmpty() ? -1 : m_indexOf.value(m_keepKey, -1);
    if (keep < 0) m_keepKey.clear();

    // Anchor before measuring: the row at the viewport's top stays put.
    QString anchorKey;
    int anchorDelta = 0;
    if (n > 0) {
        const int i = indexAt(m_scrollY);
        anchorKey = m_keys[size_t(i)];
        anchorDelta = m_scrollY - m_tops[size_t(i)];
    }
    bool changed = false;
    if (remeasureBuilt) {
        if (only) {
            for (const QString &key : *only) {
                if (const auto it = m_built.constFind(key); it != m_built.constEnd())
                    changed |= remeasureRow(key, it->widget);
            }
        } else {
            for (auto it = m_built.begin(); it != m_built.end(); ++it) changed |= remeasureRow(it.key(), it->widget);
        }
    }
    for (int pass = 0; pass < 6 && n > 0; ++pass) {
        if (changed) {
            recomputeTops();
            if (keep >= 0) m_scrollY = m_tops[size_t(keep) + 1] - m_keepBottom;
            else if (wasAtEnd || (m_animTarget && m_stickToEnd)) m_scrollY = maxScrollOffset();
            else if (!anchorKey.isEmpty()) m_scrollY = m_tops[size_t(m_indexOf.value(anchorKey))] + anchorDelta;
        }
        changed = false;
        m_scrollY = std::clamp(m_scrollY, 0, maxScrollOffset());
        const int from = indexAt(std::max(0, m_scrollY - kCacheExtent));
        const int to = indexAt(m_scrollY + vh + kCacheExtent);
        // Without prefetch every row of the window is built now; with it, the rows in view
        // and the ones the prefetch step allows.
        const bool inViewOnly = m_prefetch && !m_fullWindow;
        const int first = inViewOnly ? indexAt(m_scrollY) : from;
        const int last = inViewOnly ? indexAt(m_scrollY + std::max(0, vh - 1)) : to;
        for (int i = first; i <= last; ++i) {
            if (!m_built.contains(m_keys[size_t(i)])) changed |= buildAt(i);
        }
        for (; m_prefetch && m_prefetchBudget > 0; --m_prefetchBudget) {
            const int next = nearestUnbuilt(from, to, first, last);
            if (next < 0) break;
            changed |= buildAt(next);
        }
        if (!changed) break;
    }
    m_prefetchBudget = 0;
    if (n > 0) {
        // Drop rows well outside the window (a little slack avoids churn at the edges).
        const int lo = m_scrollY - kCacheExtent - 400;
        const int hi = m_scrollY + vh + kCacheExtent + 400;
        for (const QString &key : m_built.keys()) {
            const int i = m_indexOf.value(key, -1);
            if (i < 0) dropRow(key);
            else if (m_tops[size_t(i) + 1] < lo || m_tops[size_t(i)] > hi) dropRow(key, true);
        }
    }
    for (auto it = m_built.begin(); it != m_built.end(); ++it) {
        const int i = m_indexOf.value(it.key());
        it->widget->setGeometry(0, m_tops[size_t(i)] - m_scrollY, m_width, m_heights[size_t(i)]);
        if (!it->widget->isVisible()) it->widget->show();
    }
    syncScrollBar();
    m_inLayout = false;
    if (m_prefetch && n > 0) {
        const int first = indexAt(m_scrollY), last = indexAt(m_scrollY + std::max(0, vh - 1));
        const int from = indexAt(std::max(0, m_scrollY - kCacheExtent)), to = indexAt(m_scrollY + vh + kCacheExtent);
        if (nearestUnbuilt(from, to, first, last) >= 0) schedulePrefetch();
    }
    emit scrolled(m_scrollY);
}

int LazyRowList::nearestUnbuilt(int from, int to, int first, int last) const {
    for (int d = 1; last + d <= to || first - d >= from; ++d) {
        // Above first: a list read upwards (a chat) reaches those next.
        if (first - d >= from && !m_built.contains(m_keys[size_t(first - d)])) return first - d;
        if (last + d <= to && !m_built.contains(m_keys[size_t(last + d)])) return last + d;
    }
    return -1;
}

void LazyRowList::schedulePrefetch() {
    if (m_prefetchPosted) return;
    m_prefetchPosted = true;
    QTimer::singleShot(0, this, [this] {
        m_prefetchPosted = false;
        m_prefetchBudget = 1;
        scrollStep();
    });
}

void LazyRowList::syncScrollBar() {
    m_syncing = true;
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(std::max(1, viewport()->height()));
    bar->setRange(0, maxScrollOffset());
    bar->setValue(m_scrollY);
    m_syncing = false;
}

void LazyRowList::applyScroll(int offset) {
    const int clamped = std::clamp(offset, 0, maxScrollOffset());
    if (clamped == m_scrollY && !m_built.isEmpty()) {
        syncScrollBar();
        return;
    }
    m_scrollY = clamped;
    scrollStep();
}

void LazyRowList::scrollStep() { layoutRows(false); }

void LazyRowList::scrollContentsBy(int, int) {
    if (m_syncing || m_inLayout) return;
    m_keepKey.clear();
    if (!m_animTarget) m_anim.stop();
    m_scrollY = verticalScrollBar()->value();
    scrollStep();
}

void LazyRowList::scrollTo(int offset, int durationMs) {
    m_keepKey.clear();
    if (durationMs <= 0) {
        m_anim.stop();
        m_animTarget = nullptr;
        applyScroll(offset);
        return;
    }
    m_anim.stop();
    m_animFrom = m_scrollY;
    m_animTarget = [offset] { return offset; };
    m_anim.setDuration(durationMs);
    m_anim.setEasingCurve(QEasingCurve::OutCubic);
    m_anim.start();
}

void LazyRowList::scrollToEnd(bool animated, int durationMs) {
    m_keepKey.clear();
    if (!animated) {
        m_anim.stop();
        m_animTarget = nullptr;
        // Measuring the rows at the end may change the end: repeat until it holds.
        for (int i = 0; i < 6; ++i) {
            const int end = maxScrollOffset();
            applyScroll(end);
            if (maxScrollOffset() == end && m_scrollY == end) break;
        }
        return;
    }
    m_anim.stop();
    m_animFrom = m_scrollY;
    m_animTarget = [this] { return maxScrollOffset(); };
    m_anim.setDuration(durationMs);
    m_anim.setEasingCurve(QEasingCurve::InOutCubic);
    m_anim.start();
}

QWidget *LazyRowList::rowOf(const QWidget *descendant) const {
    const QWidget *w = descendant;
    while (w && w->parentWidget() != viewport()) w = w->parentWidget();
    return const_cast<QWidget *>(w);
}

void LazyRowList::keepRowBottom(const QWidget *descendant) {
    const QWidget *row = descendant ? rowOf(descendant) : nullptr;
    for (auto it = m_built.constBegin(); row && it != m_built.constEnd(); ++it) {
        if (it->widget != row) continue;
        const int i = m_indexOf.value(it.key(), -1);
        if (i < 0) return;
        m_keepKey = it.key();
        m_keepBottom = m_tops[size_t(i) + 1] - m_scrollY;
        m_keepRows = rowCount();
        return;
    }
}

void LazyRowList::ensureVisible(QWidget *descendant, qreal alignment, int durationMs) {
    if (!descendant || !rowOf(descendant)) return;
    m_keepKey.clear();
    const QRect r(descendant->mapTo(viewport(), QPoint(0, 0)), descendant->size());
    const int top = r.top() + m_scrollY;
    const int target = int(top - (viewport()->height() - r.height()) * alignment);
    m_anim.stop();
    m_animFrom = m_scrollY;
    m_animTarget = [target] { return target; };
    m_anim.setDuration(std::max(1, durationMs));
    m_anim.setEasingCurve(QEasingCurve::OutCubic);
    m_anim.start();
}

bool LazyRowList::isFullyVisible(QWidget *descendant) const {
    if (!descendant || !rowOf(descendant)) return false;
    const QRect r(descendant->mapTo(viewport(), QPoint(0, 0)), descendant->size());
    return r.top() >= 0 && r.bottom() < viewport()->height();
}

LazyRowList *LazyRowList::enclosing(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *list = qobject_cast<LazyRowList *>(const_cast<QWidget *>(w))) {
            if (list != widget) return list;
        }
    }
    return nullptr;
}

void LazyRowList::showScrollBarNow() {
    QScrollBar *bar = verticalScrollBar();
    if (!isVisible() || bar->isVisible() || verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded) return;
    bar->setRange(0, std::max(1, maxScrollOffset()));
    // The scroll area shows the bar for a new range in a queued call; setting the policy lays
    // its children out at once.
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void LazyRowList::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    // The bar shown while a reload builds its rows: the reload lays them out.
    if (m_filling) return;
    const int oldWidth = m_width;
    // Taken before the heights change with the width, and with the height the viewport had at
    // the last layout (it has its new one by now): a list kept at its end stays there, any
    // other keeps the row at its top in place.
    const bool wasAtEnd = m_stickToEnd && rowCount() > 0 && isAtEndFor(m_layoutHeight);
    QString anchorKey;
    int anchorDelta = 0;
    if (rowCount() > 0) {
        const int i = indexAt(m_scrollY);
        anchorKey = m_keys[size_t(i)];
        anchorDelta = m_scrollY - m_tops[size_t(i)];
    }
    m_width = viewport()->width();
    if (oldWidth != m_width) {
        for (int i = 0; i < rowCount(); ++i) m_heights[size_t(i)] = heightOf(i);
        recomputeTops();
        if (!wasAtEnd && !anchorKey.isEmpty()) m_scrollY = m_tops[size_t(m_indexOf.value(anchorKey))] + anchorDelta;
    }
    if (wasAtEnd) m_scrollY = maxScrollOffset();
    // A size before the first frame after reloadInView: the rows in view, one by one.
    const bool fillPending = m_fillViewPending && m_prefetch && rowCount() > 0 && !viewport()->size().isEmpty();
    if (fillPending) fillView();
    // A new height alone (an input area growing, a bar showing) lays out the rows in view and
    // leaves the rest to the prefetch: the built rows keep their layout.
    m_fullWindow = (oldWidth != m_width && !fillPending) || !m_prefetch;
    layoutRows(true);
    m_fullWindow = false;
}

void LazyRowList::showEvent(QShowEvent *event) {
    QAbstractScrollArea::showEvent(event);
    // Shown again at the size it had, after a reloadInView while hidden: no resize builds.
    if (!m_fillViewPending || !m_prefetch || rowCount() == 0) return;
    fillView();
    layoutRows(true);
}

bool LazyRowList::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::Paint) m_fillViewPending = false;
    if (event->type() == QEvent::LayoutRequest) {
        layoutRows(true);
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool LazyRowList::eventFilter(QObject *watched, QEvent *event) {
    // A row whose size hint changed asks for a new layout (posted, so a burst costs one pass);
    // only the rows that asked are measured again.
    if (watched != viewport() && event->type() == QEvent::LayoutRequest) {
        bool known = false;
        for (auto it = m_built.constBegin(); it != m_built.constEnd() && !known; ++it) {
            if (it->widget != watched) continue;
            m_relayoutKeys.insert(it.key());
            known = true;
        }
        if (!known) m_relayoutAll = true;
        if (!m_relayoutPosted) {
            m_relayoutPosted = true;
            QTimer::singleShot(0, this, [this] {
                m_relayoutPosted = false;
                const QSet<QString> keys = std::exchange(m_relayoutKeys, {});
                const bool all = std::exchange(m_relayoutAll, false);
                layoutRows(true, all ? nullptr : &keys);
            });
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}
