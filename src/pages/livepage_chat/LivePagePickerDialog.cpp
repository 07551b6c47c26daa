/*
 * Builds a modal list of LivePages and reports the user's choices through hooks, so the dialog
 * itself knows nothing about pins, storage or the chat. The constructor wires filter, list and
 * buttons, then calls refresh, which rebuilds the rows from m_pages and m_filter and asks isPinned
 * for each star. Opening a page or managing the list closes the dialog first and then runs the
 * hook, while a star press awaits its hook and refreshes in place. The pages are a copy taken at
 * construction, so later changes in storage do not appear.
 */
#include "pages/livepage_chat/LivePagePickerDialog.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A row of the list: the icon, the name over "slug: …", the star.
class PickerRow : public QWidget {
public:
    PickerRow(const LivePageConfig &page, bool pinned, std::function<void()> onStar, QWidget *parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("livePageRow_") + page.slug());
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 4, 4, 4);
        row->setSpacing(10);
        // A missing icon and an empty one both fall back to the puzzle piece.
        const QString icon = page.icon().value_or(QString()).isEmpty() ? QStringLiteral("🧩") : *page.icon();
        auto *iconLabel = new QLabel(icon, this);
        iconLabel->setObjectName(QStringLiteral("livePageRowIcon"));
        // Icon, name and slug are stored text, so plain format keeps markup in them from being
        // rendered.
        iconLabel->setTextFormat(Qt::PlainText);
        iconLabel->setStyleSheet(QStringLiteral("font-size: 20px; background: transparent;"));
        row->addWidget(iconLabel);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *name = new QLabel(page.name(), this);
        name->setTextFormat(Qt::PlainText);
        name->setStyleSheet(QStringLiteral("background: transparent;"));
        auto *slug = new QLabel(QStringLiteral("slug: ") + page.slug(), this);
        slug->setTextFormat(Qt::PlainText);
        slug->setStyleSheet(QStringLiteral("color: rgba(255,255,255,150); font-size: 12px; background: transparent;"));
        texts->addWidget(name);
        texts->addWidget(slug);
        row->addLayout(texts, 1);
        QToolButton *star = AppIcons::toolButton(
            this, QStringLiteral("livePageStar_") + page.slug(),
            pinned ? AppIcons::material(QStringLiteral("star"), Qt::white, 18)
                   : AppIcons::material(QStringLiteral("star_border"), QColor(0x9E, 0x9E, 0x9E), 18),
            pinned ? L("取消置顶", "Unpin") : L("置顶", "Pin"));
        // The state is also kept as a property, since the icon and the tooltip are otherwise the
        // only signs of it on the button.
        star->setProperty("pinned", pinned);
        connect(star, &QToolButton::clicked, this, [onStar = std::move(onStar)] { onStar(); });
        row->addWidget(star);
    }
};
} // namespace

LivePagePickerDialog::LivePagePickerDialog(QList<LivePageConfig> pages, Hooks hooks, QWidget *parent)
    : QDialog(parent), m_pages(std::move(pages)), m_hooks(std::move(hooks)) {
    const DialogFrame::Frame frame = DialogFrame::on(this, {.name = QStringLiteral("LivePagePicker"),
                                                            .title = L("选择 LivePage", "Choose a LivePage"),
                                                            .headingPt = 12,
                                                            .headingWeight = 600});
    frame.heading->setObjectName(QStringLiteral("livePagePickerTitle"));
    // The dialog is created with new and shown without waiting, so it has to delete itself when
    // closed. Code that runs after a close must therefore not rely on members.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    resize(420, 520);
    QVBoxLayout *column = frame.column;

    m_empty = new QLabel(L("还没有 LivePage", "No LivePages yet"), this);
    m_empty->setObjectName(QStringLiteral("livePageEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    column->addWidget(m_empty, 1);

    m_filterField = new QLineEdit(this);
    m_filterField->setObjectName(QStringLiteral("livePageFilter"));
    m_filterField->setPlaceholderText(L("按名称或 slug 过滤", "Filter by name or slug"));
    m_filterField->addAction(AppIcons::material(QStringLiteral("search"), QColor(0x9E, 0x9E, 0x9E), 18),
                             QLineEdit::LeadingPosition);
    m_filterField->setClearButtonEnabled(true);
    column->addWidget(m_filterField);
    column->addSpacing(8);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("livePageList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    column->addWidget(m_list, 1);

    QPushButton *manage = frame.addButton(QStringLiteral("livePageManage"), L("管理", "Manage"), DialogFrame::kApart);
    // Management needs both a registered route and a hook. This is checked once here, so a route
    // registered while the dialog is open does not enable the button.
    const bool canManage = AppNavigator::registeredRoutes().contains(kManageRoute) && bool(m_hooks.manage);
    manage->setEnabled(canManage);
    if (!canManage) manage->setToolTip(L("LivePage 列表尚不可用", "The LivePage list is not available yet"));
    frame.addButton(QStringLiteral("livePageClose"), L("关闭", "Close"), QDialog::Rejected);
    connect(manage, &QPushButton::clicked, this, [this] {
        // The hook is copied to a local before reject, because closing starts the deletion of the
        // dialog and m_hooks goes with it.
        auto manageHook = m_hooks.manage;
        reject();
        if (manageHook) manageHook();
    });
    connect(m_filterField, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Trimming here meets the precondition of matches, which does not trim by itself.
        m_filter = text.trimmed();
        refresh();
    });
    // Finds the page through the slug stored in the item, not through the row number, because
    // filtering makes the two lists differ: with three pages and only the third shown, row 0 is
    // m_pages[2].
    auto openItem = [this](QListWidgetItem *item) {
        if (!item) return;
        const QString slug = item->data(Qt::UserRole).toString();
        for (const LivePageConfig &page : std::as_const(m_pages)) {
            if (page.slug() != slug) continue;
            auto openHook = m_hooks.open;
            // Page and hook are copied before accept for the same reason as in the manage handler:
            // both live in members of a dialog that is about to be deleted.
            const LivePageConfig chosen = page;
            accept();
            if (openHook) openHook(chosen);
            return;
        }
    };
    connect(m_list, &QListWidget::itemClicked, this, openItem);
    connect(m_list, &QListWidget::itemActivated, this, openItem);
    refresh();
}

// A substring match in either field is enough. The filter "Map" becomes "map" and matches the name
// "World Map" as well as the slug "mapview"; an empty filter matches every page.
bool LivePagePickerDialog::matches(const LivePageConfig &page, const QString &filter) {
    if (filter.isEmpty()) return true;
    const QString f = filter.toLower();
    return page.name().toLower().contains(f) || page.slug().toLower().contains(f);
}

// Reads the slugs back from the list items, so the result reflects the filter as of the last
// refresh.
QStringList LivePagePickerDialog::shownSlugs() const {
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i) out << m_list->item(i)->data(Qt::UserRole).toString();
    return out;
}

// Rebuilds all rows from scratch. The "no pages" label depends on m_pages alone, so a filter
// without matches leaves an empty list and the filter field stays visible to be changed.
void LivePagePickerDialog::refresh() {
    const bool none = m_pages.isEmpty();
    m_empty->setVisible(none);
    m_filterField->setVisible(!none);
    m_list->setVisible(!none);
    m_list->clear();
    for (const LivePageConfig &page : std::as_const(m_pages)) {
        if (!matches(page, m_filter)) continue;
        auto *item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, page.slug());
        const bool pinned = m_hooks.isPinned && m_hooks.isPinned(page.slug());
        // The star's callback holds its own copy of the page, so it does not depend on the loop
        // variable or on the position of the row.
        auto *row = new PickerRow(
            page, pinned, [this, page] { fireAndForget(toggle(page)); }, m_list);
        // A list item does not take its size from the widget placed on it, so without this hint
        // the rows would be cut to the height of an empty text line.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
    }
}

// The refresh waits for the hook, so isPinned already answers with the new state when the stars
// are redrawn. The dialog may be closed during the wait, hence the guard.
QCoro::Task<> LivePagePickerDialog::toggle(LivePageConfig page) {
    QPointer<LivePagePickerDialog> self(this);
    if (m_hooks.togglePin) co_await m_hooks.togglePin(page);
    if (self) self->refresh();
}
