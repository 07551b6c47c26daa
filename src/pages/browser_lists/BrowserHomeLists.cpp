/*
 * Builds the bookmark tiles and recent visits as one scrolling column from two lists held as
 * members. Everything visible hangs below one body widget, which build() makes anew from those
 * lists, so a language change replaces the texts without reading the stores again. Taps on tiles,
 * rows and heading buttons pass through later(), which puts the hook call on the event queue; by
 * then the click handler has returned, and a hook may destroy this widget.
 */
#include "pages/browser_lists/BrowserHomeLists.h"

#include "l10n/L.h"
#include "platform/Preferences.h"
#include "services/browser_lists/BrowserBookmarkStore.h"
#include "services/browser_lists/BrowserHistoryStore.h"
#include "services/browser_lists/BrowserHistoryView.h"
#include "services/browser_lists/BrowserListText.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/layout/ClampedLabel.h"
#include "widgets/rows/ClickFrame.h"
#include "widgets/rows/RowColumn.h"
#include "widgets/theme/AppTheme.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

using BrowserHistoryView::text;
using BrowserHistoryView::timestamp;

namespace {

// A bookmark tile three times as wide as it is high.
class WideTile : public ClickFrame {
public:
    using ClickFrame::ClickFrame;

protected:
    // The grid gives the width; the height follows it.
    void resizeEvent(QResizeEvent *event) override {
        ClickFrame::resizeEvent(event);
        // A turn later: the layout of this resize is still to run and would keep the old height.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // A third of the width, but at least 40: a width of 360 gives 120, a width of 90
                // gives 40 rather than 30. The new height brings another resize, which finds the
                // height already as wanted and so ends the cycle.
                const int wanted = qMax(40, width() / 3);
                if (height() != wanted) setFixedHeight(wanted);
            },
            Qt::QueuedConnection);
    }
};

// Gives tiles and visit rows their shared look and returns the same frame. The name doubles as the
// id selector of the style sheet, so the two must agree or the background is lost.
QFrame *styled(QFrame *frame, const QString &name, const QString &url) {
    frame->setObjectName(name);
    frame->setProperty("url", url);
    frame->setCursor(Qt::PointingHandCursor);
    frame->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: %3px; }")
                             .arg(name, AppTheme::colors().surfaceContainer.name())
                             .arg(AppTheme::metrics().radius));
    return frame;
}

QLabel *icon(QWidget *parent, const QIcon &i) {
    auto *label = new QLabel(parent);
    label->setPixmap(i.pixmap(22, 22));
    return label;
}

} // namespace

BrowserHomeLists::BrowserHomeLists(QWidget *parent, Hooks hooks)
    : BrowserHomeLists(parent, std::move(hooks), BrowserBookmarkStore(Preferences::instance()).load(),
                       BrowserHistoryStore(Preferences::instance()).load()) {}

BrowserHomeLists::BrowserHomeLists(QWidget *parent, Hooks hooks, Json bookmarks, Json history)
    : QWidget(parent), m_hooks(std::move(hooks)), m_bookmarks(std::move(bookmarks)), m_history(std::move(history)) {
    setObjectName(QStringLiteral("BrowserHomeLists"));
    // The layout has to exist before build(), which reaches it through layout().
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    build();
}

// Queues the action on this object, to run from the event loop. Qt drops a queued call whose
// context object has been destroyed, so the action does not run once this widget is gone. An empty
// action is ignored.
void BrowserHomeLists::later(std::function<void()> action) {
    if (!action) return;
    QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
}

void BrowserHomeLists::build() {
    // On a rebuild the old body leaves the layout and is hidden at once, because deleteLater()
    // keeps it alive until control is back in the event loop. On the first call m_body is null and
    // there is nothing to replace.
    if (m_body) {
        layout()->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
    }
    const auto &colors = AppTheme::colors();
    const int gap = AppTheme::metrics().spacingLarge;
    QVBoxLayout *column = nullptr;
    auto *scroll = RowColumn::make(this, column, QMargins(gap, 0, gap, gap), 8, RowColumn::Bar::NoHorizontal);
    m_body = scroll;
    layout()->addWidget(scroll);
    QWidget *host = scroll->widget();

    auto heading = [&](const QString &name, const QString &title, const QString &buttonName, const QString &buttonText,
                       std::function<void()> action) {
        auto *row = new QHBoxLayout;
        auto *label = new QLabel(title, host);
        label->setObjectName(name);
        label->setStyleSheet(QStringLiteral("font-size: 15pt; font-weight: bold;"));
        row->addWidget(label, 1);
        auto *button = new QPushButton(buttonText, host);
        button->setObjectName(buttonName);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        // A hook that was not given leaves its button visible but disabled.
        button->setEnabled(bool(action));
        connect(button, &QPushButton::clicked, this, [this, action] { later(action); });
        row->addWidget(button);
        column->addLayout(row);
    };

    // Twenty bookmarks give twelve tiles in six grid rows; with none, the heading and its button
    // are left out too.
    const int tiles = qMin(int(m_bookmarks.size()), kTiles);
    if (tiles > 0) {
        heading(QStringLiteral("BrowserBookmarksHeading"), L("常用网站", "Common websites"),
                QStringLiteral("BrowserManageBookmarks"), L("管理", "Manage"), m_hooks.openBookmarkManager);
        auto *grid = new QGridLayout;
        grid->setSpacing(8);
        for (int i = 0; i < tiles; ++i) {
            const Json &b = m_bookmarks[size_t(i)];
            // Copied by value into the tap handler, which outlives this loop and must not refer to
            // b.
            const QString url = text(b, "url");
            auto *tile = new WideTile(
                [this, url] {
                    later([this, url] {
                        // The hook is checked when the queued call runs; without one the tap does
                        // nothing.
                        if (m_hooks.openUrl) m_hooks.openUrl(url);
                    });
                },
                host);
            styled(tile, QStringLiteral("BrowserBookmarkTile"), url);
            tile->setToolTip(url);
            auto *line = new QHBoxLayout(tile);
            line->setContentsMargins(10, 4, 10, 4);
            line->addWidget(icon(tile, AppIcons::feather(QStringLiteral("bookmark"), colors.primary)));
            line->addWidget(new ClampedLabel(text(b, "title"), 1, tile), 1, Qt::AlignVCenter);
            // Filled row by row, two to a row: tile 5 lands in row 2, column 1, and an odd count
            // leaves the last cell empty.
            grid->addWidget(tile, i / 2, i % 2);
        }
        // Equal stretch shares the width between the two columns; the height of the tiles follows
        // from it.
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        column->addLayout(grid);
        column->addSpacing(gap);
    }

    const int visits = qMin(int(m_history.size()), kVisits);
    if (visits > 0) {
        heading(QStringLiteral("BrowserVisitsHeading"), L("最近访问", "Recent visits"),
                QStringLiteral("BrowserViewAllHistory"), L("查看全部", "View all"), m_hooks.openHistoryManager);
        for (int i = 0; i < visits; ++i) {
            const Json &v = m_history[size_t(i)];
            const QString url = text(v, "url");
            auto *row = new ClickFrame(
                [this, url] {
                    later([this, url] {
                        if (m_hooks.openUrl) m_hooks.openUrl(url);
                    });
                },
                host);
            styled(row, QStringLiteral("BrowserVisitTile"), url);
            row->setToolTip(url);
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(10, 6, 10, 6);
            line->addWidget(icon(row, AppIcons::material(QStringLiteral("history"), colors.onSurfaceVariant)));
            auto *texts = new QVBoxLayout;
            texts->setSpacing(2);
            const QString title = text(v, "title");
            // A visit without a title shows its address in the title's place.
            texts->addWidget(new ClampedLabel(title.isEmpty() ? url : title, 1, row));
            auto *time = new QLabel(BrowserListText::monthDayTime(timestamp(v)), row);
            time->setObjectName(QStringLiteral("BrowserVisitTime"));
            time->setStyleSheet(QStringLiteral("color: %1; font-size: %2pt;")
                                    .arg(colors.onSurfaceVariant.name())
                                    .arg(AppTheme::metrics().fontSizeSmall));
            texts->addWidget(time);
            line->addLayout(texts, 1);
            column->addWidget(row);
        }
    }
    // Takes up the height left over, so short lists stay at the top.
    column->addStretch(1);
}

void BrowserHomeLists::changeEvent(QEvent *event) {
    // The texts are fixed when the labels are made, so a new language needs a fresh body.
    if (event->type() == QEvent::LanguageChange) build();
    QWidget::changeEvent(event);
}
