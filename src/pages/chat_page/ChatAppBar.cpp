/*
 * Draws the bar on top of the chat page and reports the user's choices as signals, without running
 * a command itself. The owner hands in a command table and a State; setState() compares a
 * signature of the pinned row with the one last built and recreates the buttons when it differs.
 * The menu is built anew from the same State at each opening and deletes itself on closing, so an
 * open menu does not follow later state changes. The table is read through a plain pointer and
 * must outlive the bar.
 */
#include "pages/chat_page/ChatAppBar.h"

#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>
#include <algorithm>

namespace {

constexpr int kRowHeight = 48;
constexpr int kMenuMinWidth = 200;
constexpr int kMenuMargin = 4;
constexpr int kMenuIconSize = 20;

// The name points at a string literal, so a Glyph can be copied freely; iconForId() turns it into
// a QString.
struct Glyph {
    AppIcons::Set set;
    const char *name;
};

// The switch state matters for `autospeech` alone; the other ids ignore it. An id without a line
// of its own falls through to the settings gear, so a new command still gets an icon.
Glyph glyphFor(const QString &id, bool autoSpeechOn) {
    using S = AppIcons::Set;
    if (id == QLatin1String("newtopic")) return {S::Material, "add"};
    if (id == QLatin1String("search")) return {S::MaterialOutlined, "search"};
    if (id == QLatin1String("prompts")) return {S::MaterialOutlined, "tips_and_updates"};
    if (id == QLatin1String("livepage")) return {S::MaterialOutlined, "web"};
    if (id == QLatin1String("eventbook")) return {S::MaterialOutlined, "event_note"};
    if (id == QLatin1String("notebook")) return {S::MaterialOutlined, "sticky_note_2"};
    if (id == QLatin1String("memory")) return {S::MaterialOutlined, "psychology"};
    if (id == QLatin1String("voice")) return {S::Material, "call"};
    if (id == QLatin1String("autospeech")) return {S::Material, autoSpeechOn ? "volume_up" : "volume_off"};
    if (id == QLatin1String("share")) return {S::Material, "share"};
    if (id == QLatin1String("feedback")) return {S::MaterialOutlined, "feedback"};
    if (id == QLatin1String("debug")) return {S::Material, "bug_report"};
    if (id == QLatin1String("tool_test")) return {S::Material, "build"};
    if (id == ChatCommands::kAbortRequest) return {S::Material, "stop_circle"};
    return {S::Material, "settings"};
}

// One row of the more menu: icon, title and the star. Clicking the star toggles the pin and
// closes the menu; clicking elsewhere triggers the row's action.
class MenuRow : public QWidget {
public:
    // An empty `pinned` means a row without a star, as for the abort and hide-icons rows; false
    // gives the outlined star, true the filled one. The action's enabled flag and object name are
    // read once here, so both must be set before the row is made.
    MenuRow(QMenu *menu, QAction *action, const QIcon &icon, const QString &title, std::optional<bool> pinned,
            std::function<void()> onStar)
        : QWidget(menu), m_menu(menu), m_action(action) {
        setObjectName(QStringLiteral("menuRow"));
        setMouseTracking(true);
        setMinimumHeight(kRowHeight);
        setMinimumWidth(180);
        auto *h = new QHBoxLayout(this);
        h->setContentsMargins(12, 0, 4, 0);
        h->setSpacing(12);
        auto *iconLabel = new QLabel(this);
        iconLabel->setPixmap(
            icon.pixmap(kMenuIconSize, kMenuIconSize, action->isEnabled() ? QIcon::Normal : QIcon::Disabled));
        h->addWidget(iconLabel);
        auto *label = new QLabel(title, this);
        label->setObjectName(QStringLiteral("title"));
        QFont f = label->font();
        f.setPixelSize(14);
        label->setFont(f);
        label->setTextFormat(Qt::PlainText);
        h->addWidget(label, 1);
        if (pinned) {
            auto *star = new QToolButton(this);
            star->setObjectName(QStringLiteral("star"));
            star->setAutoRaise(true);
            star->setIcon(*pinned ? AppIcons::material(QStringLiteral("star"), Qt::white, kMenuIconSize)
                                  : AppIcons::icon(AppIcons::Set::Material, QStringLiteral("star_border"),
                                                   QColor(0x9e, 0x9e, 0x9e), kMenuIconSize));
            star->setIconSize(QSize(kMenuIconSize, kMenuIconSize));
            star->setProperty("pinned", *pinned);
            // The menu is closed first because its rows show the state from when it was built, and
            // onStar leads to a new one. Closing a delete-on-close widget only schedules its
            // deletion, so this lambda can still finish.
            connect(star, &QToolButton::clicked, this, [menu = m_menu, onStar] {
                menu->close();
                onStar();
            });
            h->addWidget(star);
        }
        if (!action->isEnabled()) {
            label->setEnabled(false);
            setToolTip(ChatCommands::unavailableTooltip(action->objectName()));
        }
    }

protected:
    // A release outside the row does nothing, so a press can be cancelled by dragging away. The
    // menu closes before the action triggers; its deletion is deferred, which keeps the action
    // valid for trigger().
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (e->button() == Qt::LeftButton && m_action->isEnabled() && rect().contains(e->position().toPoint())) {
            QAction *a = m_action;
            m_menu->close();
            a->trigger();
            return;
        }
        QWidget::mouseReleaseEvent(e);
    }
    // Sets the menu's active action, which paintEvent() compares with its own to draw the
    // highlight. A disabled row is not made active here.
    void enterEvent(QEnterEvent *) override {
        if (m_action->isEnabled()) m_menu->setActiveAction(m_action);
    }
    void paintEvent(QPaintEvent *) override {
        if (m_menu->activeAction() != m_action) return;
        QPainter p(this);
        p.fillRect(rect(), QColor(255, 255, 255, 28));
    }

private:
    QMenu *m_menu;
    QAction *m_action;
};

} // namespace

ChatAppBar::ChatAppBar(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatAppBar"));
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(4, 0, 4, 0);
    h->setSpacing(0);

    m_back = new QToolButton(this);
    m_back->setObjectName(QStringLiteral("back"));
    m_back->setAutoRaise(true);
    m_back->setIcon(AppIcons::material(QStringLiteral("arrow_back"), Qt::white));
    m_back->setIconSize(QSize(24, 24));
    m_back->setToolTip(L("返回", "Back"));
    connect(m_back, &QToolButton::clicked, this, &ChatAppBar::backRequested);
    h->addWidget(m_back);
    h->addStretch(1);

    m_row = new QScrollArea(this);
    m_row->setObjectName(QStringLiteral("pinnedRow"));
    m_row->setFrameShape(QFrame::NoFrame);
    m_row->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_row->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content keeps its own size instead of being stretched to the viewport; that is why
    // rebuildRow() calls adjustSize() after changing the buttons.
    m_row->setWidgetResizable(false);
    m_row->setAttribute(Qt::WA_TranslucentBackground);
    m_row->viewport()->setAutoFillBackground(false);
    m_row->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"
                                        "QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Created without a parent because setWidget() below makes the scroll area its owner.
    m_rowContent = new QWidget;
    m_rowContent->setAttribute(Qt::WA_TranslucentBackground);
    m_rowLayout = new QHBoxLayout(m_rowContent);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(0);
    m_row->setWidget(m_rowContent);
    m_row->setFixedHeight(kHeight);
    h->addWidget(m_row);

    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("more"));
    m_more->setAutoRaise(true);
    m_more->setIcon(AppIcons::material(QStringLiteral("more_vert"), Qt::white));
    m_more->setIconSize(QSize(24, 24));
    m_more->setToolTip(L("更多", "More"));
    connect(m_more, &QToolButton::clicked, this, &ChatAppBar::showMenu);
    h->addWidget(m_more);
}

QIcon ChatAppBar::iconForId(const QString &id, bool autoSpeechOn, const QColor &color, int size) {
    const Glyph g = glyphFor(id, autoSpeechOn);
    return AppIcons::icon(g.set, QString::fromLatin1(g.name), color, size);
}

void ChatAppBar::setState(const State &state) {
    m_state = state;
    rebuildRow();
}

// Reads the layout rather than the children of the row: rebuildRow() takes old buttons out of the
// layout at once but deletes them later, so those are not reported.
QList<QToolButton *> ChatAppBar::pinnedButtons() const {
    QList<QToolButton *> out;
    for (int i = 0; i < m_rowLayout->count(); ++i) {
        if (auto *b = qobject_cast<QToolButton *>(m_rowLayout->itemAt(i)->widget())) out << b;
    }
    return out;
}

// Each entry joins the id, an on flag, an available flag and the tooltip. A switched-on, available
// `autospeech` gives "autospeech11" plus its tooltip, so a change of state, availability or
// wording alters the signature. With the icons hidden the list is empty.
QStringList ChatAppBar::rowSignature() const {
    QStringList out;
    if (!m_state.showTopIcons) return out;
    for (const QString &id : ChatCommands::rowOrder()) {
        if (!m_state.pinned.contains(id) || !m_state.offered.contains(id)) continue;
        const bool on = m_table && m_table->isOn(id);
        const bool has = m_table && m_table->has(id);
        out << id + QLatin1Char(on ? '1' : '0') + QLatin1Char(has ? '1' : '0') + ChatCommands::tooltip(id, on);
    }
    return out;
}

void ChatAppBar::rebuildRow() {
    // The row is built again only when what it shows changed (each send start and end sets
    // the state).
    const QStringList signature = rowSignature();
    // m_rowBuilt covers the first call, where an empty signature would equal the empty m_builtRow.
    // The last test holds when visibility already agrees: isHidden() is false while showTopIcons
    // is true, or the other way round.
    if (m_rowBuilt && signature == m_builtRow && m_row->isHidden() != m_state.showTopIcons) return;
    m_rowBuilt = true;
    m_builtRow = signature;
    // takeAt() passes the item to the caller, so it is deleted here. The button waits for
    // deleteLater(), since its own click may have led to this rebuild and its signal could still
    // be running.
    while (QLayoutItem *item = m_rowLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    m_row->setVisible(m_state.showTopIcons);
    if (m_state.showTopIcons) {
        for (const QString &id : ChatCommands::rowOrder()) {
            if (!m_state.pinned.contains(id) || !m_state.offered.contains(id)) continue;
            auto *b = new QToolButton(m_rowContent);
            b->setObjectName(id);
            b->setAutoRaise(true);
            // A command that is not available yet stays visible, dimmed.
            const bool on = m_table && m_table->isOn(id);
            QIcon icon = iconForId(id, on, Qt::white);
            // The disabled state gets its own pixmap, white at alpha 90 of 255 (about 35 %), in
            // place of the greyed version the style would derive.
            icon.addPixmap(iconForId(id, on, QColor(255, 255, 255, 90)).pixmap(24, 24), QIcon::Disabled);
            b->setIcon(icon);
            b->setIconSize(QSize(24, 24));
            b->setFixedSize(44, 44);
            const bool available = m_table && m_table->has(id);
            b->setToolTip(available ? ChatCommands::tooltip(id, on) : ChatCommands::unavailableTooltip(id));
            b->setEnabled(available);
            connect(b, &QToolButton::clicked, this, [this, id] { emit commandTriggered(id); });
            m_rowLayout->addWidget(b);
            // Shown now, so the row's size below counts it.
            b->show();
        }
    }
    m_rowContent->adjustSize();
    // The row is as wide as its buttons but leaves kRowMargin free. In a bar 400 wide, 304 remain:
    // six buttons of 44 take 264 and fit, seven need 308, so the row is cut to 304 and scrolls.
    // qMax keeps a very narrow bar from giving a negative width.
    const int available = qMax(0, width() - kRowMargin);
    m_row->setFixedWidth(qMin(available, m_rowContent->sizeHint().width()));
    // Reversed: start at the right end, next to the menu button.
    QTimer::singleShot(0, m_row, [row = QPointer<QScrollArea>(m_row)] {
        // Deferred to the next event loop turn, because the scroll bar's maximum follows the new
        // sizes only after the layout has been processed.
        if (row) row->horizontalScrollBar()->setValue(row->horizontalScrollBar()->maximum());
    });
    update();
}

// The buttons stay as they are; only the width limit changes with the bar, so it is worked out
// again and the row is moved back to its right end.
void ChatAppBar::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const int available = qMax(0, width() - kRowMargin);
    m_row->setFixedWidth(qMin(available, m_rowContent->sizeHint().width()));
    m_row->horizontalScrollBar()->setValue(m_row->horizontalScrollBar()->maximum());
}

// A fade from opaque black at the top to fully transparent at the bottom keeps the white glyphs
// readable. It is left out together with the icons.
void ChatAppBar::paintEvent(QPaintEvent *) {
    if (!m_state.showTopIcons) return;
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0, 0, 0, 255));
    g.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(rect(), g);
}

// The rows come in a fixed order: abort while a request runs, the show/hide switch, then the
// offered commands. With delete-on-close the QPointer m_menu becomes null by itself, which
// openMenu() relies on.
QMenu *ChatAppBar::buildMenu() {
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("chatMoreMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setMinimumWidth(kMenuMinWidth);
    // Dark like the bar above it, so the white glyphs read.
    menu->setStyleSheet(QStringLiteral("QMenu { background: #2b2f36; border: 1px solid #3c414a; padding: 4px 0; }"
                                       "QMenu::separator { height: 1px; background: #4a505a; margin: 4px 8px; }"
                                       "QLabel { color: white; } QLabel:disabled { color: #8a8f98; }"));

    // Name, text and enabled flag are set before the MenuRow is constructed, because its
    // constructor reads them from the action. The id is captured by value since the lambdas run
    // long after this call.
    auto addRow = [this, menu](const QString &id, const QIcon &icon, const QString &title, bool enabled,
                               std::optional<bool> pinned) {
        auto *action = new QWidgetAction(menu);
        action->setObjectName(id);
        action->setText(title);
        action->setEnabled(enabled);
        action->setDefaultWidget(new MenuRow(menu, action, icon, title, pinned, [this, id] { emit pinToggled(id); }));
        connect(action, &QAction::triggered, this, [this, id] { emit commandTriggered(id); });
        menu->addAction(action);
    };

    if (m_state.requesting) {
        addRow(ChatCommands::kAbortRequest, iconForId(ChatCommands::kAbortRequest, false, Qt::white, kMenuIconSize),
               L("中止请求", "Abort Request"), true, std::nullopt);
        menu->addSeparator();
    }
    const bool shown = m_state.showTopIcons;
    addRow(ChatCommands::kToggleIcons,
           AppIcons::material(shown ? QStringLiteral("visibility_off") : QStringLiteral("visibility"), Qt::white,
                              kMenuIconSize),
           shown ? L("隐藏顶部图标", "Hide Top Icons") : L("显示顶部图标", "Show Top Icons"), true, std::nullopt);
    menu->addSeparator();
    for (const QString &id : m_state.offered) {
        addRow(id, iconForId(id, m_table && m_table->isOn(id), Qt::white, kMenuIconSize), ChatCommands::title(id),
               m_table && m_table->has(id), m_state.pinned.contains(id));
    }
    return menu;
}

void ChatAppBar::showMenu() {
    if (m_menu) m_menu->close();
    m_menu = buildMenu();
    // The menu opens inside the window: as wide as its longest entry needs (up to the
    // window's width), its right edge under the button, moved in where the window ends.
    const QRect area(window()->mapToGlobal(QPoint(0, 0)), window()->size());
    const QRect inside = area.adjusted(kMenuMargin, kMenuMargin, -kMenuMargin, -kMenuMargin);
    // The lower bound keeps the maximum from falling below the minimum width set in buildMenu()
    // when the window is very narrow.
    m_menu->setMaximumWidth(std::max(kMenuMinWidth, inside.width()));
    // Applies the style sheet now, so adjustSize() measures the menu with its padding and border.
    m_menu->ensurePolished();
    m_menu->adjustSize();
    const QSize size = m_menu->size();
    const QPoint anchor = m_more->mapToGlobal(QPoint(m_more->width(), kMenuOffset));
    // The inner min pulls the menu back from the right or bottom edge, the outer max wins if it is
    // larger than the space. For y, with a window 600 high at 0, a menu 560 high and an anchor at
    // 48: inside ends at 595, min(48, 596 - 560) is 36, and 36 is above the top limit of 4.
    const int x = std::max(inside.left(), std::min(anchor.x() - size.width(), inside.right() + 1 - size.width()));
    const int y = std::max(inside.top(), std::min(anchor.y(), inside.bottom() + 1 - size.height()));
    // popup() returns at once instead of waiting for a choice, so menuShown is sent while the menu
    // is open.
    m_menu->popup(QPoint(x, y));
    emit menuShown(m_menu);
}
