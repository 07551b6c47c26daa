/*
 * Draws a backup's preview and lets the user choose what to restore. setPreview() stores the JSON
 * and builds a new body with an information card, a content card of category switches and
 * expandable item lists, and the two closing buttons. The ticks live in m_selection, not in the
 * widgets: a click changes the selection and then calls refresh(), which sets the controls from it
 * again. Item rows are built through callbacks given to LazyRowList and look their element up in
 * m_preview by list name and index. Cancel and restore are passed on as signals.
 */
#include "pages/backup/BackupPreviewView.h"

#include "l10n/L.h"
#include "pages/backup/BackupPreviewTexts.h"
#include "pages/backup/BackupSelection.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/layout/ElidedText.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/theme/AppTheme.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The tallest an open list may get before it scrolls, and the height assumed per row until the
// real rows have been measured.
constexpr int kListHeight = 360;
constexpr int kRowEstimate = 64;

const QColor kGreen(0x66, 0xBB, 0x6A);
const QColor kOrange = BackupPreviewView::kNoteColor;
const QColor kBlue(0x42, 0xA5, 0xF5);

// Plain text is set explicitly because names and descriptions come from the backup: QLabel's
// automatic detection would otherwise render something like "<b>x</b>" as markup instead of
// showing it literally.
QLabel *label(const QString &text, QWidget *parent, const QString &name = {}) {
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPointSize(AppTheme::metrics().fontSize);
    l->setFont(f);
    if (!name.isEmpty()) l->setObjectName(name);
    return l;
}

// Starts from label() and then overrides size, slant and text colour. The colour goes through the
// palette, so no style sheet is needed for a single label.
QLabel *styled(const QString &text, QWidget *parent, const QColor &colour, bool italic = false, bool small = false,
               const QString &name = {}) {
    QLabel *l = label(text, parent, name);
    QFont f = l->font();
    f.setItalic(italic);
    f.setPointSize(small ? AppTheme::metrics().fontSizeSmall : AppTheme::metrics().fontSize);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    return l;
}

QLabel *heading(const QString &text, QWidget *parent) {
    QLabel *l = label(text, parent);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSize(AppTheme::metrics().fontSize + 2);
    l->setFont(f);
    return l;
}

// The selector names this one frame. QLabel derives from QFrame, so a bare "QFrame" rule would
// also give every label inside the card the background and rounded corners.
QFrame *card(QWidget *parent, const QString &name) {
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    const auto &c = AppTheme::colors();
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: %3px; }")
                             .arg(name, c.surfaceContainer.name())
                             .arg(AppTheme::metrics().radius));
    return frame;
}

// Chooses by list name first; what remains is told apart by the item's id, which separates the
// settings and data entries of the moments list. Anything else ends at "mood".
QString iconFor(const QString &list, const Json &item) {
    if (list == "apiConfigs") return QStringLiteral("api");
    if (list == "roleConfigs") return QStringLiteral("person");
    if (list == "maskConfigs") return QStringLiteral("face");
    if (list == "chats") return QStringLiteral("chat");
    if (list == "stories") return QStringLiteral("book");
    if (list == "knowledgeBooks") return QStringLiteral("description");
    if (list == "injectedPrompts") return QStringLiteral("style");
    if (list == "eventBooks") return QStringLiteral("event_note");
    if (list == "homeSettings") return QStringLiteral("explore");
    if (list == "kvdata") return QStringLiteral("note");
    if (list == "memories") return QStringLiteral("memory");
    const Json id = item.is_object() ? item.value("id", Json()) : Json();
    if (id == Json("moments_config")) return QStringLiteral("settings");
    if (id == Json("moments_data")) return QStringLiteral("timeline");
    return QStringLiteral("mood");
}

// Handles the keys for which iconFor() has no answer of its own. momentsConfigs belongs here
// because a category has no item, and with a null item it would end at "mood".
QString categoryIcon(const QString &key) {
    if (key == "systemPrompt") return QStringLiteral("settings");
    if (key == "customPrompts") return QStringLiteral("style");
    if (key == "momentsConfigs") return QStringLiteral("timeline");
    return iconFor(key, Json());
}

QLabel *iconLabel(const QString &name, QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setPixmap(AppIcons::material(name, AppTheme::colors().onSurfaceVariant, 20).pixmap(20, 20));
    // Wider than the 20 pixel icon and fixed, so the texts beside the icons start at the same
    // position in every row.
    l->setFixedWidth(28);
    l->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    return l;
}

QColor badgeColour(BackupPreviewTexts::ItemRow::Badge badge) {
    switch (badge) {
    case BackupPreviewTexts::ItemRow::Badge::Both: return kGreen;
    case BackupPreviewTexts::ItemRow::Badge::Database: return kOrange;
    // Covers File and also None; textColumn() doesn't ask for a colour when the badge text is
    // empty.
    default: return kBlue;
    }
}

// A row of texts: the title, its lines, and an optional badge.
QWidget *textColumn(const BackupPreviewTexts::ItemRow &texts, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    QLabel *title = label(texts.title, box, QStringLiteral("BackupItemTitle"));
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    col->addWidget(title);
    for (int i = 0; i < texts.lines.size(); ++i) {
        // Only the last line can be the note: with three lines and the flag set, index 2 turns
        // orange and italic, while 0 and 1 keep the muted colour.
        const bool note = texts.note && i == texts.lines.size() - 1;
        col->addWidget(note ? styled(texts.lines[i], box, kOrange, true, true)
                            : styled(texts.lines[i], box, AppTheme::colors().onSurfaceVariant, false, true));
    }
    if (!texts.badge.isEmpty()) {
        QLabel *badge = styled(texts.badge, box, badgeColour(texts.badgeKind), false, true,
                               QStringLiteral("BackupItemBadge"));
        // Without wrapping and aligned left, the badge keeps to the width of its text instead of
        // filling the column.
        badge->setWordWrap(false);
        col->addWidget(badge, 0, Qt::AlignLeft);
    }
    return box;
}

// Returns a reference into the given preview, valid as long as that JSON is neither replaced nor
// changed. The static empty array gives the fallback a lifetime of its own, so callers can use
// size() and empty() without testing for a missing list.
const Json &listOf(const Json &preview, const QString &key) {
    static const Json empty = Json::array();
    const std::string k = key.toStdString();
    if (!preview.is_object() || !preview.contains(k) || !preview[k].is_array()) return empty;
    return preview[k];
}

} // namespace

// Creates just the empty column; the content comes with setPreview(). The selection is held by
// reference and must outlive this view.
BackupPreviewView::BackupPreviewView(BackupSelection &selection, QWidget *parent)
    : QWidget(parent), m_selection(selection) {
    setObjectName(QStringLiteral("BackupPreview"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
}

// Replaces the whole body, so it can be called again for another backup. The JSON is kept in
// m_preview because row callbacks and click handlers read it long after this call. The checkboxes
// take their first state from m_selection while they are built.
void BackupPreviewView::setPreview(const Json &preview, const QString &fileName) {
    m_preview = preview;
    m_fileName = fileName;
    // Both maps refer to widgets inside the old body, so they are emptied before it is deleted;
    // refresh() would otherwise walk over destroyed controls.
    m_switches.clear();
    m_sections.clear();
    delete m_body;
    m_body = new QWidget(this);
    auto *col = new QVBoxLayout(m_body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(AppTheme::metrics().spacingLarge);
    col->addWidget(heading(L("备份详情", "Backup Details"), m_body));
    col->addWidget(buildInfoCard(m_body));
    col->addWidget(buildContentCard(m_body));
    auto *buttons = new QHBoxLayout();
    m_cancel = new QPushButton(L("取消", "Cancel"), m_body);
    m_cancel->setObjectName(QStringLiteral("BackupCancelButton"));
    m_restore = new QPushButton(L("恢复备份", "Restore Backup"), m_body);
    m_restore->setObjectName(QStringLiteral("BackupRestoreButton"));
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(m_restore, 1);
    col->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &BackupPreviewView::cancelRequested);
    connect(m_restore, &QPushButton::clicked, this, &BackupPreviewView::restoreRequested);
    m_column->addWidget(m_body);
}

QWidget *BackupPreviewView::buildInfoCard(QWidget *parent) {
    QFrame *frame = card(parent, QStringLiteral("BackupInfoCard"));
    auto *col = new QVBoxLayout(frame);
    col->addWidget(heading(L("备份信息", "Backup Info"), frame));
    // Adds one caption and value row. The caption keeps to one line, and the value takes the
    // remaining width and may wrap.
    const auto line = [&](const QString &name, const QString &key, const QString &value) {
        auto *row = new QHBoxLayout();
        QLabel *k = label(key, frame);
        k->setWordWrap(false);
        row->addWidget(k);
        row->addWidget(label(value, frame, name), 1);
        col->addLayout(row);
    };
    {
        // A file name has no place to break: it takes a line of its own under its caption and,
        // longer than that, is cut in its middle rather than widen the preview past the window
        // (the whole name in its tooltip).
        QLabel *k = label(L("文件名:", "File Name:"), frame);
        col->addWidget(k);
        auto *name = new ElidedText<QLabel>(m_fileName, frame);
        name->setObjectName(QStringLiteral("BackupFileName"));
        name->setTextFormat(Qt::PlainText);
        QFont f = name->font();
        f.setPointSize(AppTheme::metrics().fontSize);
        name->setFont(f);
        col->addWidget(name);
    }
    line(QStringLiteral("BackupCreateTime"), L("创建时间:", "Create Time:"),
         BackupPreviewTexts::createTime(toQString(m_preview.value("timestamp", std::string()))));
    // A size that is missing or not an integer is shown as 0 bytes, "0.00 MB".
    const Json size = m_preview.value("size", Json(0));
    line(QStringLiteral("BackupFileSize"), L("文件大小:", "File Size:"),
         BackupPreviewTexts::fileSize(size.is_number_integer() ? size.get<qint64>() : 0));
    // Tested before hasDatabase, so a damaged database is never presented as a plain "Yes", even
    // when that flag is true as well.
    if (const auto damage = BackupPreviewTexts::damagedDatabase(m_preview)) {
        // Shown as such and not offered: the restore leaves it out.
        auto *row = new QHBoxLayout();
        QLabel *k = label(L("包含数据库:", "Contains Database:"), frame);
        k->setWordWrap(false);
        row->addWidget(k);
        row->addWidget(styled(L("已损坏", "Damaged"), frame, AppTheme::colors().error, false, false,
                              QStringLiteral("BackupHasDatabase")),
                       1);
        col->addLayout(row);
        col->addWidget(styled(BackupPreviewTexts::damagedDatabaseNote(*damage), frame, AppTheme::colors().error, true,
                              false, QStringLiteral("BackupDatabaseDamagedNote")));
    } else if (m_preview.contains("hasDatabase") && m_preview["hasDatabase"].is_boolean()) {
        // Reached for a real boolean alone, which get<bool>() requires. When the flag is missing
        // or of another type, the card has no database row at all.
        const bool has = m_preview["hasDatabase"].get<bool>();
        auto *row = new QHBoxLayout();
        QLabel *k = label(L("包含数据库:", "Contains Database:"), frame);
        k->setWordWrap(false);
        row->addWidget(k);
        row->addWidget(styled(has ? L("是", "Yes") : L("否", "No"), frame, has ? kGreen : AppTheme::colors().error,
                              false, false, QStringLiteral("BackupHasDatabase")),
                       1);
        col->addLayout(row);
        if (has)
            col->addWidget(styled(BackupPreviewTexts::databaseNote(), frame, kGreen, true, false,
                                  QStringLiteral("BackupDatabaseNote")));
    }
    // The memory files are listed here for information and not in the content card, as they follow
    // the chats and have no switch of their own.
    const Json &memories = listOf(m_preview, QStringLiteral("memories"));
    if (!memories.empty()) {
        col->addWidget(styled(BackupPreviewTexts::memoryNote(int(memories.size())), frame, kGreen, true, false,
                              QStringLiteral("BackupMemoryNote")));
        col->addWidget(buildList(QStringLiteral("memories"), memories, frame));
    }
    return frame;
}

QWidget *BackupPreviewView::buildContentCard(QWidget *parent) {
    QFrame *frame = card(parent, QStringLiteral("BackupContentCard"));
    auto *col = new QVBoxLayout(frame);
    col->addWidget(heading(L("备份内容", "Backup Content"), frame));
    // Fixes the order of the rows on screen. Each key is used for the title, subtitle, icon,
    // selection and object names alike, so a new category also needs its entries in those lookups.
    const QStringList order{"apiConfigs",   "roleConfigs", "maskConfigs",    "systemPrompt",    "customPrompts",
                            "chats",        "stories",     "knowledgeBooks", "injectedPrompts", "eventBooks",
                            "homeSettings", "kvdata",      "momentsConfigs"};
    for (const QString &key : order) {
        auto *row = new QWidget(frame);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(iconLabel(categoryIcon(key), row));
        auto *texts = new QWidget(row);
        auto *v = new QVBoxLayout(texts);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        QLabel *title = label(BackupPreviewTexts::categoryTitle(key), texts);
        v->addWidget(title);
        v->addWidget(styled(BackupPreviewTexts::categorySubtitle(key, m_preview), texts,
                            AppTheme::colors().onSurfaceVariant, false, true, QStringLiteral("BackupSubtitle_") + key));
        if (const auto note = BackupPreviewTexts::categoryNote(key, m_preview))
            v->addWidget(styled(*note, texts, kOrange, true, true, QStringLiteral("BackupNote_") + key));
        h->addWidget(texts, 1);
        auto *toggle = new QCheckBox(row);
        toggle->setObjectName(QStringLiteral("BackupSwitch_") + key);
        toggle->setChecked(m_selection.category(key));
        toggle->setAccessibleName(BackupPreviewTexts::categoryTitle(key));
        // Uses clicked and not toggled: setChecked() in refresh() emits toggled but not clicked,
        // so updating the switches from the selection can't call back into this handler.
        connect(toggle, &QCheckBox::clicked, this, [this, key](bool on) {
            m_selection.setCategory(key, on);
            refresh();
        });
        h->addWidget(toggle);
        m_switches.insert(key, toggle);
        col->addWidget(row);

        const Json &elements = listOf(m_preview, key);
        // An empty or missing list gets no expander. The two prompt categories are excluded by
        // name, so they stay without one even if the preview holds an array under their key.
        if (elements.empty() || key == "systemPrompt" || key == "customPrompts") continue;
        QWidget *before = nullptr;
        // Puts the database explanation, and the warning when the counts differ, directly above
        // the chat list. A backup without chats never gets here because of the continue above.
        if (key == "chats" && m_preview.value("hasDatabase", Json(false)) == Json(true)) {
            QFrame *box = new QFrame(frame);
            box->setObjectName(QStringLiteral("BackupChatsDatabaseBox"));
            box->setStyleSheet(
                QStringLiteral("QFrame#BackupChatsDatabaseBox { border: 1px solid %1; border-radius: %2px; }")
                    .arg(kGreen.name())
                    .arg(AppTheme::metrics().radiusSmall));
            auto *b = new QVBoxLayout(box);
            b->addWidget(styled(BackupPreviewTexts::databaseNote(), box, kGreen, true));
            if (const auto warning = BackupPreviewTexts::databaseWarning(m_preview))
                b->addWidget(styled(*warning, box, kOrange, false, false, QStringLiteral("BackupChatsWarning")));
            before = box;
        }
        col->addWidget(buildList(key, elements, frame, before));
    }
    return frame;
}

// Builds an expander button with a hidden content area below it, holding the item rows and, except
// for memories, the select-all box. The optional widget passed as before is placed on top and
// becomes a child of the new box, which then owns it.
QWidget *BackupPreviewView::buildList(const QString &list, const Json &elements, QWidget *parent, QWidget *before) {
    auto *box = new QWidget(parent);
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    if (before) {
        before->setParent(box);
        col->addWidget(before);
    }
    const bool memories = list == QLatin1String("memories");
    auto *toggle = new QToolButton(box);
    toggle->setObjectName(QStringLiteral("BackupListToggle_") + list);
    toggle->setText(memories ? L("长期记忆文件列表", "Long Term Memory Files List")
                             : BackupPreviewTexts::listTitle(list));
    toggle->setCheckable(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setAutoRaise(true);
    toggle->setIcon(AppIcons::material(QStringLiteral("expand_more"), AppTheme::colors().onSurfaceVariant, 20));
    col->addWidget(toggle);
    auto *content = new QWidget(box);
    content->setVisible(false);
    auto *inner = new QVBoxLayout(content);
    inner->setContentsMargins(AppTheme::metrics().spacingLarge, 0, 0, 0);
    Section section;
    // Memory files can't be chosen one by one, so selectAll stays unset for them and refresh() has
    // to test it.
    if (!memories) {
        section.selectAll = new QCheckBox(L("全选/取消", "Select All/Cancel"), content);
        section.selectAll->setObjectName(QStringLiteral("BackupSelectAll_") + list);
        section.selectAll->setChecked(m_selection.allSelected(list));
        // The preview is passed along because the selection needs the list's elements to mark them
        // all. The refresh then brings the category switch and the visible rows into line.
        connect(section.selectAll, &QCheckBox::clicked, this, [this, list](bool on) {
            m_selection.setAll(list, on, m_preview);
            refresh();
        });
        inner->addWidget(section.selectAll);
        auto *divider = new QFrame(content);
        divider->setFrameShape(QFrame::HLine);
        inner->addWidget(divider);
    }
    section.items = new LazyRowList(content);
    section.items->setObjectName(QStringLiteral("BackupItems_") + list);
    // A first estimate until the list is opened: 3 items give 3 * 64 + 8 = 200 pixels, while 6
    // would give 392 and are held at 360.
    section.items->setFixedHeight(std::min(kListHeight, int(elements.size()) * kRowEstimate + 8));
    // Copied by value into the callback below, since the elements reference is not captured and
    // the callback outlives this function.
    const size_t count = elements.size();
    // In order: the row count, a key for each row such as "chats/3", a revision shared by all
    // rows, the builder of a row, the updater of an existing row, and an empty last entry. The
    // builder uses the viewport as parent, so rows scroll with the list.
    section.items->setSource({
        [count] { return int(count); },
        [list](int i) { return list + QLatin1Char('/') + QString::number(i); },
        [this](int) { return m_revision; },
        [this, list, items = section.items](int i) { return buildItemRow(list, i, items->viewport()); },
        [this, list](QWidget *row, int i) { updateItemRow(row, list, i); },
        {},
    });
    inner->addWidget(section.items);
    col->addWidget(content);
    LazyRowList *items = section.items;
    // Captures the items pointer separately because section is a local copy that ends with this
    // function.
    connect(toggle, &QToolButton::toggled, this, [toggle, content, items](bool open) {
        content->setVisible(open);
        if (open) {
            // Fitted to the rows once they are measured, up to a height that scrolls.
            items->reload();
            // Replaces the estimate with the measured height: rows of 150 pixels in total give
            // 154, and 500 are held at 360 and scroll.
            items->setFixedHeight(std::min(kListHeight, items->contentHeight() + 4));
        }
        toggle->setIcon(AppIcons::material(open ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                           AppTheme::colors().onSurfaceVariant, 20));
    });
    // The list name is the key here, which lets refresh() ask the selection about each section by
    // name.
    m_sections.insert(list, section);
    return box;
}

QWidget *BackupPreviewView::buildItemRow(const QString &list, int index, QWidget *parent) {
    // The index is not range-checked by operator[], so it must lie below the array's size. That
    // holds while the list's count comes from the same preview.
    const Json &element = listOf(m_preview, list)[size_t(index)];
    auto *row = new QWidget(parent);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 8, 4);
    const bool memories = list == QLatin1String("memories");
    h->addWidget(iconLabel(iconFor(list, element), row));
    h->addWidget(
        textColumn(memories ? BackupPreviewTexts::memoryRow(element) : BackupPreviewTexts::itemRow(list, element), row),
        1);
    // Matches buildList(): memory rows show their texts without a checkbox.
    if (!memories) {
        auto *check = new QCheckBox(row);
        check->setObjectName(QStringLiteral("BackupItemCheck"));
        // Captures the list name and index instead of the element, and looks it up at the moment
        // of the click, so no reference into the JSON is stored.
        connect(check, &QCheckBox::clicked, this, [this, list, index](bool on) {
            m_selection.setItem(list, listOf(m_preview, list)[size_t(index)], on);
            refresh();
        });
        h->addWidget(check, 0, Qt::AlignVCenter);
    }
    // The first tick is set by the same function as later updates, so a row scrolled into view
    // late still shows the current selection.
    updateItemRow(row, list, index);
    return row;
}

// Renews the tick and nothing else, as the texts depend on the preview, which doesn't change
// during a row's life. Memory rows have no such checkbox and are left alone.
void BackupPreviewView::updateItemRow(QWidget *row, const QString &list, int index) {
    if (auto *check = row->findChild<QCheckBox *>(QStringLiteral("BackupItemCheck")))
        check->setChecked(m_selection.item(list, listOf(m_preview, list)[size_t(index)]));
}

// Must follow every change of the selection. It reads all controls again instead of working out
// which ones a change touched, since a single click may affect the switch, the select-all box and
// many rows.
void BackupPreviewView::refresh() {
    for (auto it = m_switches.constBegin(); it != m_switches.constEnd(); ++it)
        it.value()->setChecked(m_selection.category(it.key()));
    // Raised before the reloads below, so that the lists meet a new revision for their rows; with
    // the old number they would have no sign that the ticks have changed.
    ++m_revision;
    for (auto it = m_sections.constBegin(); it != m_sections.constEnd(); ++it) {
        if (it.value().selectAll) it.value().selectAll->setChecked(m_selection.allSelected(it.key()));
        // Includes lists that are still collapsed, so they are up to date when opened.
        if (it.value().items) it.value().items->reload();
    }
}
