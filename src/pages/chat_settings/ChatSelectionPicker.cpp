/*
 * Builds a captioned row of buttons over a scrolling field of wrapped chips, and keeps that
 * field's height in step with its contents and the window. The owner drives it: setItems throws
 * the chips away and makes new ones from the Json, and a tap travels back out through the
 * callbacks in m_options. The height depends on how the chips wrap, hence on the viewport's width,
 * so it is worked out again after new items and after resizes. scrollSelectedIntoView works on the
 * chips of the latest setItems, so it belongs after that call.
 */
#include "pages/chat_settings/ChatSelectionPicker.h"

#include "utils/chat_settings/ChatSettingsKeys.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/layout/FlowLayout.h"
#include "widgets/theme/AppTheme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// A 28 px square with a 14 px corner radius, half its side, comes out as a circle. The colours are
// read from the theme once, when the button is built.
QToolButton *roundButton(QWidget *parent, const QString &name, const QString &icon, const QString &tip) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(AppIcons::feather(icon, AppTheme::colors().onSecondaryContainer, 16));
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border-radius: 14px; min-width: 28px; "
                       "min-height: 28px; } QToolButton:disabled { background: %2; }")
            .arg(AppTheme::colors().secondaryContainer.name(), AppTheme::colors().surfaceContainerHigh.name()));
    return b;
}
// The widest a chip's name is drawn.
constexpr int kChipTextWidth = 220;
} // namespace

// The options are moved into m_options first, so the body must read m_options; the parameter is
// left in a moved-from state.
ChatSelectionPicker::ChatSelectionPicker(Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)) {
    setObjectName(m_options.name);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout();
    auto *label = new QLabel(m_options.label, this);
    label->setStyleSheet(QStringLiteral("font-weight: bold;"));
    label->setWordWrap(true); // a long caption breaks beside its buttons in a narrow window
    header->addWidget(label, 1);
    m_add = roundButton(this, m_options.name + QStringLiteral("Add"), QStringLiteral("plus"), m_options.addTip);
    m_edit = roundButton(this, m_options.name + QStringLiteral("Edit"), QStringLiteral("edit-2"), m_options.editTip);
    for (QToolButton *b : {m_add, m_edit}) {
        // Whether a button works is decided once, here, by whether its callback was supplied. A
        // disabled button stays in the header, with the reason as its tooltip.
        const bool available = b == m_add ? bool(m_options.onAdd) : bool(m_options.onEdit);
        b->setEnabled(available);
        if (!available) b->setToolTip(m_options.unavailableTip);
        header->addWidget(b);
    }
    connect(m_add, &QToolButton::clicked, this, [this] {
        // Calling an empty std::function throws, hence the test before the call.
        if (m_options.onAdd) m_options.onAdd();
    });
    connect(m_edit, &QToolButton::clicked, this, [this] {
        if (m_options.onEdit) m_options.onEdit();
    });
    // Nothing is selected before the first setItems, so there is nothing to edit yet.
    m_edit->hide();
    column->addLayout(header);

    m_area = new QScrollArea(this);
    m_area->setObjectName(m_options.name + QStringLiteral("Area"));
    m_area->setWidgetResizable(true);
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that came and went would change the viewport's width, and with it the wrapping from
    // which the height is computed. Kept on, it leaves the width independent of the height.
    m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_area->verticalScrollBar()->setStyleSheet(QStringLiteral("QScrollBar:vertical { width: 6px; }"));
    m_content = new QWidget(m_area);
    m_flow = new FlowLayout(m_content, 8, 8);
    m_area->setWidget(m_content);
    // The viewport can change width apart from the picker itself, so its resizes are watched as
    // well as resizeEvent.
    m_area->viewport()->installEventFilter(this);
    column->addWidget(m_area);
}

// A widget without a parent window is its own window(), and a fifth of its own height would feed
// back into itself, so that case gets the fixed limit. In a window 799 px high the result is 159,
// the fraction being cut off.
int ChatSelectionPicker::maxAreaHeight() const {
    const QWidget *w = window();
    if (!w || w == this) return 500;
    return int(w->height() * 0.2);
}

// Items that are not a Json array count as none: the chips go and the area is sized again. The
// edit button follows selectedId alone, so it shows even when no item carries that id.
void ChatSelectionPicker::setItems(const Json &items, const std::optional<QString> &selectedId) {
    m_selected = selectedId;
    m_edit->setVisible(selectedId.has_value());
    m_flow->clear();
    m_chips.clear();
    const auto &colors = AppTheme::colors();
    if (items.is_array()) {
        for (const Json &item : items) {
            const QString id = ChatSettingsKeys::idOf(item);
            const QString name = str(item, "name");
            auto *chip = new QToolButton(m_content);
            chip->setObjectName(m_options.name + QStringLiteral("Chip"));
            chip->setProperty("itemId", id);
            chip->setCheckable(true);
            // An item without an "id" key is never checked, whatever idOf returns for it. Items
            // that share the selected id are all checked.
            chip->setChecked(selectedId && item.is_object() && item.contains("id") && *selectedId == id);
            chip->setCursor(Qt::PointingHandCursor);
            chip->setFocusPolicy(Qt::StrongFocus);
            chip->setStyleSheet(
                QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 8px; padding: 4px 10px; }"
                               "QToolButton:checked { background: %2; color: %3; border-color: %2; }")
                    .arg(colors.outline.name(), colors.secondaryContainer.name(), colors.onSecondaryContainer.name()));
            if (m_options.withAvatar) {
                auto *row = new QHBoxLayout(chip);
                row->setContentsMargins(6, 4, 10, 4);
                row->setSpacing(6);
                auto *avatar = new AvatarWidget(str(item, "avatar"), 30, false, false, chip);
                // The avatar and the label lie on top of the button, so they let the mouse through
                // and the chip itself gets the click.
                avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
                row->addWidget(avatar);
                // A long name is cut with "…" so the chip fits a narrow window; the tooltip has it whole.
                auto *text = new QLabel(chip);
                // Names are data; without this a name that looks like markup would be rendered as
                // rich text.
                text->setTextFormat(Qt::PlainText);
                text->ensurePolished(); // measured in the font it is drawn with
                const QString shown = text->fontMetrics().elidedText(name, Qt::ElideRight, kChipTextWidth);
                text->setText(shown);
                if (shown != name) chip->setToolTip(name);
                text->setAttribute(Qt::WA_TransparentForMouseEvents);
                row->addWidget(text);
                // A tool button computes its size from its own text and icon, both unset here, and
                // not from a layout placed inside it. The row's size has to be handed over or the
                // contents would be squeezed.
                chip->setMinimumSize(row->sizeHint());
                chip->setAccessibleName(name);
            } else {
                chip->setText(name);
            }
            connect(chip, &QToolButton::clicked, this, [this, chip, id] {
                // Qt has already flipped a checkable button when clicked arrives, so this flips it
                // back: a tap on an unchecked chip leaves it unchecked until setItems is called
                // with the new selection.
                chip->setChecked(!chip->isChecked()); // the owner decides
                if (m_options.onTap) m_options.onTap(id);
            });
            m_flow->addWidget(chip);
            m_chips << chip;
        }
    }
    // Sized twice: at once with the present width, and again from the event loop, when the layouts
    // have had a chance to settle the viewport's real width.
    QTimer::singleShot(0, this, [this] { updateAreaHeight(); });
    updateAreaHeight();
}

// In a window 700 px high the limit is 140: chips needing 90 px get an area of 90, chips needing
// 300 get 140 and scroll. The width is held to at least 1, as the viewport may have none before it
// is laid out.
void ChatSelectionPicker::updateAreaHeight() {
    const int width = std::max(1, m_area->viewport()->width());
    const int needed = m_flow->heightForWidth(width);
    m_area->setFixedHeight(std::clamp(needed, 0, maxAreaHeight()));
}

void ChatSelectionPicker::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    updateAreaHeight();
}

// The new height is set on the next turn of the event loop, not inside the viewport's own resize.
// The event itself is passed on.
bool ChatSelectionPicker::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_area->viewport() && event->type() == QEvent::Resize)
        QTimer::singleShot(0, this, [this] { updateAreaHeight(); });
    return QWidget::eventFilter(watched, event);
}

void ChatSelectionPicker::scrollSelectedIntoView() {
    if (!m_selected) return;
    QToolButton *target = nullptr;
    // With several checked chips the last one wins. A selected id that matches no item leaves no
    // target, and nothing scrolls.
    for (QToolButton *chip : m_chips)
        if (chip->isChecked()) target = chip;
    if (!target) return;
    // Pending layouts first, so the scroll range and the chip's place are current.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QScrollBar *bar = m_area->verticalScrollBar();
    const int centre = target->geometry().center().y();
    // The chip's position is in content coordinates, as is the bar's value. With a viewport 100
    // high, a chip centred at 180 asks for 130; one centred at 20 asks for -30 and is held at the
    // bar's minimum.
    const int wanted = std::clamp(centre - m_area->viewport()->height() / 2, bar->minimum(), bar->maximum());
    // A running scroll is stopped first, or two animations would set the same bar. Each deletes
    // itself once stopped, and the QPointer then turns null instead of dangling.
    if (m_animation) m_animation->stop();
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(200);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(wanted);
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
