/*
 * Slides a content widget sideways over two background bands and turns a far or fast drag into a
 * dismissal. The row filters the events of the content and the widgets inside it; eventFilter()
 * follows the pointer, setOffset() moves the content, and release() chooses between springing back
 * and asking m_confirm. animateTo() runs both slides. While an answer is awaited or a slide runs,
 * a new press starts no drag. The editOrDelete() functions connect this to an edit action and a
 * deleting coroutine.
 */
#include "widgets/rows/SwipeRow.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"

#include <QChildEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>

namespace {
// Sideways travel in pixels below which a press is still left to the content as a click.
constexpr int kSlop = 8;

// One revealed side of an edit-or-delete row: the colour with its icon at the side's edge.
QWidget *side(const QColor &colour, const QIcon &icon, int radius, Qt::Alignment align) {
    auto *bg = new QWidget;
    // A palette fill has square corners, so rounded sides are drawn by a style sheet instead.
    if (radius > 0) {
        bg->setAttribute(Qt::WA_StyledBackground);
        bg->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;").arg(colour.name()).arg(radius));
    } else {
        bg->setAutoFillBackground(true);
        QPalette p = bg->palette();
        p.setColor(QPalette::Window, colour);
        bg->setPalette(p);
    }
    auto *row = new QHBoxLayout(bg);
    row->setContentsMargins(20, 0, 20, 0);
    auto *label = new QLabel(bg);
    label->setPixmap(icon.pixmap(24, 24));
    // The band's style sheet has no selector and so applies to its children too; without this the
    // label would paint a rounded box of its own.
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    row->addWidget(label, 0, align | Qt::AlignVCenter);
    return bg;
}

// Calls `answer` once on either path, because the row stays in m_waiting until it comes. The
// parameters are taken by value so that they live in the coroutine's frame across the await.
QCoro::Task<> runDelete(SwipeRow::AskDelete ask, std::function<void(bool)> answer) {
    bool gone = false;
    try {
        gone = co_await ask();
    } catch (...) {
        answer(false);
        throw;
    }
    answer(gone);
}
// The guard and the action are copied into the coroutine, since the lambda that started it may be
// gone before it resumes. The guard is checked once, before asking.
QCoro::Task<bool> guardedDelete(QPointer<QObject> guard, SwipeRow::AskDelete ask) {
    if (!guard) co_return false;
    co_return co_await ask();
}
} // namespace

SwipeRow *SwipeRow::editOrDelete(QWidget *content, std::function<void()> onEdit, AskDelete onDelete, QWidget *parent) {
    return editOrDelete(content, std::move(onEdit), std::move(onDelete), Sides{}, parent);
}

SwipeRow *SwipeRow::editOrDelete(QWidget *content, std::function<void()> onEdit, AskDelete onDelete, const Sides &sides,
                                 QWidget *parent) {
    auto *row = new SwipeRow(content, parent);
    // The default icons and the theme's colour are read when this function runs, at the first
    // drag, and not when the row is built.
    row->setBackgrounds([sides] {
        const QIcon del = sides.deleteIcon.isNull() ? AppIcons::feather(QStringLiteral("trash-2"), Qt::white)
                                                    : sides.deleteIcon;
        const QIcon edit = sides.editIcon.isNull()
                               ? AppIcons::feather(QStringLiteral("edit-2"), AppTheme::colors().primary)
                               : sides.editIcon;
        // A drag to the right uncovers the left edge first, so the delete icon sits at the left
        // and the edit icon at the right.
        return std::pair<QWidget *, QWidget *>(side(sides.deleteColour, del, sides.radius, Qt::AlignLeft),
                                               side(sides.editColour, edit, sides.radius, Qt::AlignRight));
    });
    row->setConfirm([onEdit = std::move(onEdit), onDelete = std::move(onDelete)](Direction direction,
                                                                                 std::function<void(bool)> answer) {
        if (direction == Direction::EndToStart) {
            // Editing never lets the row slide out.
            answer(false);
            // Runs after the answer, so m_waiting is already cleared and the spring back started,
            // however long the edit takes.
            if (onEdit) onEdit();
            return;
        }
        if (!onDelete) return answer(false);
        // onDelete is copied and not used up, because a refused row can be swiped again.
        fireAndForget(runDelete(onDelete, std::move(answer)));
    });
    return row;
}

SwipeRow *SwipeRow::editOrDelete(const QString &name, QWidget *content, QObject *page,
                                 std::function<QCoro::Task<>()> onEdit, AskDelete onDelete) {
    QPointer<QObject> guard(page);
    auto *row = editOrDelete(
        content,
        [guard, onEdit = std::move(onEdit)] {
            if (guard) fireAndForget(onEdit());
        },
        [guard, onDelete = std::move(onDelete)] { return guardedDelete(guard, onDelete); });
    row->setObjectName(name);
    return row;
}

SwipeRow::Buttons SwipeRow::addEditDelete(QWidget *row, QBoxLayout *line, const QString &editName,
                                          const QString &deleteName, std::function<void()> onEdit,
                                          std::function<void()> onDelete) {
    const auto &colors = AppTheme::colors();
    auto *edit = AppIcons::toolButton(row, editName, QStringLiteral("edit-2"), colors.onSurfaceVariant,
                                      L("编辑", "Edit"));
    // The row is the connection's context, so no click is delivered once it is destroyed. Both
    // actions have to be set: they are connected without a check, and calling an empty
    // std::function throws.
    QObject::connect(edit, &QToolButton::clicked, row, std::move(onEdit));
    auto *del = AppIcons::toolButton(row, deleteName, QStringLiteral("trash-2"), colors.error, L("删除", "Delete"));
    QObject::connect(del, &QToolButton::clicked, row, std::move(onDelete));
    line->addWidget(edit);
    line->addWidget(del);
    return {edit, del};
}

QLabel *SwipeRow::expandArrow(QWidget *row, bool expanded) {
    auto *arrow = new QLabel(row);
    arrow->setPixmap(AppIcons::feather(expanded ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"),
                                       AppTheme::colors().onSurfaceVariant)
                         .pixmap(18, 18));
    return arrow;
}

SwipeRow::SwipeRow(QWidget *content, QWidget *parent) : QWidget(parent), m_content(content) {
    m_content->setParent(this);
    m_content->show();
    watch(m_content);
    m_anim.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setOffset(v.toReal()); });
    connect(&m_anim, &QVariantAnimation::finished, this, [this] {
        // m_afterAnim is emptied before the call, so the function may itself start a slide with a
        // new follow-up without losing it.
        if (auto then = std::exchange(m_afterAnim, nullptr)) then();
    });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void SwipeRow::setBackgrounds(MakeBackgrounds make) {
    // This overload drops the old bands and also clears m_makeBackgrounds, so the new maker has to
    // be stored after it.
    setBackgrounds(nullptr, nullptr);
    m_makeBackgrounds = std::move(make);
}

void SwipeRow::setBackgrounds(QWidget *startToEnd, QWidget *endToStart) {
    m_makeBackgrounds = nullptr;
    if (m_bgStart) m_bgStart->deleteLater();
    if (m_bgEnd) m_bgEnd->deleteLater();
    m_bgStart = startToEnd;
    m_bgEnd = endToStart;
    for (QWidget *w : {startToEnd, endToStart}) {
        if (!w) continue;
        w->setParent(this);
        w->hide();
        // A widget parented later is stacked on top; lowering it puts the band behind the content.
        w->lower();
    }
    placeChildren();
}

void SwipeRow::setEnabledDirections(bool startToEnd, bool endToStart) {
    m_allowStart = startToEnd;
    m_allowEnd = endToStart;
}

// Mouse events go first to the innermost widget under the pointer, so the whole tree needs the
// filter. The ChildAdded case in eventFilter() extends it to widgets added later.
void SwipeRow::watch(QObject *object) {
    object->installEventFilter(this);
    for (QObject *child : object->children()) {
        if (child->isWidgetType()) watch(child);
    }
}

int SwipeRow::heightForWidth(int width) const {
    return m_content->hasHeightForWidth() ? m_content->heightForWidth(width) : m_content->sizeHint().height();
}

QSize SwipeRow::sizeHint() const { return m_content->sizeHint(); }
QSize SwipeRow::minimumSizeHint() const { return m_content->minimumSizeHint(); }

bool SwipeRow::event(QEvent *e) {
    // The content lies in no layout, so its size changes arrive here as a LayoutRequest and are
    // passed on to the layout that holds the row.
    if (e->type() == QEvent::LayoutRequest) updateGeometry();
    return QWidget::event(e);
}

void SwipeRow::resizeEvent(QResizeEvent *) { placeChildren(); }

void SwipeRow::placeChildren() {
    m_content->setGeometry(int(m_offset), 0, width(), height());
    if (m_bgStart) {
        m_bgStart->setGeometry(0, 0, width(), height());
        m_bgStart->setVisible(m_offset > 0);
    }
    if (m_bgEnd) {
        m_bgEnd->setGeometry(0, 0, width(), height());
        m_bgEnd->setVisible(m_offset < 0);
    }
}

void SwipeRow::setOffset(qreal offset) {
    if (offset != 0 && m_makeBackgrounds) {
        // The maker is taken out before it runs, so it runs once. setBackgrounds() still places
        // the bands by the old offset; the placeChildren() below shows the right one.
        const auto [start, end] = std::exchange(m_makeBackgrounds, nullptr)();
        setBackgrounds(start, end);
    }
    m_offset = offset;
    placeChildren();
}

bool SwipeRow::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::ChildAdded: {
        auto *ce = static_cast<QChildEvent *>(event);
        if (ce->child()->isWidgetType()) watch(ce->child());
        break;
    }
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton || m_waiting || m_anim.state() == QAbstractAnimation::Running) break;
        m_pressed = true;
        m_dragging = false;
        m_pressPos = me->globalPosition();
        m_lastPos = m_pressPos;
        m_pressOffset = m_offset;
        m_velocity = 0;
        m_moveClock.start();
        break;
    }
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (!m_pressed || !(me->buttons() & Qt::LeftButton)) break;
        const QPointF d = me->globalPosition() - m_pressPos;
        if (!m_dragging) {
            // The move must be clearly sideways: 10 px across and 8 down is not a drag yet (10 <
            // 12), while 10 across and 6 down is (10 >= 9).
            if (std::abs(d.x()) < kSlop || std::abs(d.x()) < std::abs(d.y()) * 1.5) break;
            if ((d.x() > 0 && !m_allowStart) || (d.x() < 0 && !m_allowEnd)) break;
            m_dragging = true;
        }
        // At least 1 ms, as two moves can fall within the same millisecond and the time is divided
        // by below.
        const qint64 ms = std::max<qint64>(1, m_moveClock.restart());
        const qreal dx = me->globalPosition().x() - m_lastPos.x();
        // Smooths out single jumps. From rest, moves of 12 px in 10 ms (1200 px/s) give 480, then
        // 768, then about 941, which is past kFlingVelocity.
        m_velocity = 0.6 * m_velocity + 0.4 * (dx * 1000.0 / ms);
        m_lastPos = me->globalPosition();
        qreal next = m_pressOffset + d.x();
        // Stops a drag that turns back from crossing zero into a direction that is not allowed.
        if (!m_allowStart) next = std::min<qreal>(next, 0);
        if (!m_allowEnd) next = std::max<qreal>(next, 0);
        setOffset(next);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton || !m_pressed) break;
        m_pressed = false;
        if (!m_dragging) break;
        // The speed changes only on moves, so after a pause the old value would still pass for a
        // fling.
        if (m_moveClock.elapsed() > 80) m_velocity = 0; // held still before letting go
        release(m_velocity);
        return true;
    }
    case QEvent::MouseButtonDblClick:
        if (m_dragging) return true;
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void SwipeRow::release(qreal velocity) {
    m_dragging = false;
    const qreal w = std::max(1, width());
    // A fling must go the way the content is already displaced. In a row 300 px wide, letting go
    // at 50 px springs back (the threshold is 120) unless the speed to the right is at least 900;
    // a flick back to the left does not count.
    const bool fling = std::abs(velocity) >= kFlingVelocity && (velocity > 0) == (m_offset > 0);
    if (m_offset == 0 || (std::abs(m_offset) < kThreshold * w && !fling)) {
        animateTo(0, nullptr);
        return;
    }
    const Direction dir = m_offset > 0 ? Direction::StartToEnd : Direction::EndToStart;
    auto proceed = [this, dir, w](bool yes) {
        m_waiting = false;
        if (!yes) {
            animateTo(0, nullptr);
            return;
        }
        animateTo(dir == Direction::StartToEnd ? w : -w, [this, dir] {
            if (m_dismissed) m_dismissed(dir);
        });
    };
    if (!m_confirm) {
        proceed(true);
        return;
    }
    // Set before asking, because the answer may come at once, as it does for an edit. Set
    // afterwards, it would stay true and block later presses.
    m_waiting = true;
    // Hold the content where it was let go until the answer comes.
    QPointer<SwipeRow> guard(this);
    // The answer may come after the row is deleted; it is then ignored.
    m_confirm(dir, [guard, proceed](bool yes) {
        if (guard) proceed(yes);
    });
}

void SwipeRow::animateTo(qreal target, std::function<void()> then) {
    // Stopping midway does not emit finished, so the follow-up of an interrupted slide is replaced
    // below without having run.
    m_anim.stop();
    m_afterAnim = std::move(then);
    m_anim.setStartValue(m_offset);
    m_anim.setEndValue(target);
    m_anim.setDuration(target == 0 ? 220 : 180);
    m_anim.start();
}

QWidget *SwipeRow::iconBackground(const QColor &colour, const QString &icon, const QColor &iconColour,
                                  Qt::Alignment side) {
    // Has no parent yet: the caller owns the band until setBackgrounds() takes it.
    auto *bg = new QWidget;
    bg->setAutoFillBackground(true);
    QPalette p = bg->palette();
    p.setColor(QPalette::Window, colour);
    bg->setPalette(p);
    auto *row = new QHBoxLayout(bg);
    auto *label = new QLabel(bg);
    label->setPixmap(AppIcons::feather(icon, iconColour).pixmap(24, 24));
    row->addWidget(label, 0, side | Qt::AlignVCenter);
    return bg;
}
