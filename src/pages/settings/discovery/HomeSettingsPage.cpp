/*
 * Shows an ordered list of addresses and lets the user change it. m_apiUrls is the working copy,
 * and adding, editing, deleting and moving share one path: alter the vector, build the rows anew
 * from it, save the whole list. Row actions carry the position their row was built with, so a
 * change of positions must be followed by a rebuild. The dialogs are coroutines that suspend while
 * the user answers; afterwards the code checks that the page still lives and finds the chosen
 * entry again by its content, since either may have changed meanwhile.
 */
#include "pages/settings/discovery/HomeSettingsPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/card_hub/CardHubSources.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/FeatureOpeners.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/rows/RowColumn.h"
#include "widgets/rows/RowGestures.h"
#include "widgets/rows/RowReorder.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// One value for the whole process, shared by all pages; an empty optional means it has not been
// taken yet. A later change of language leaves a value already taken as it is.
std::optional<QString> &defaultBase() {
    static std::optional<QString> base;
    return base;
}

// The built-in address of the interface language at its first use in this run.
QString defaultApiBaseUrl() {
    if (!defaultBase()) defaultBase() = CardHubSources::builtInBase();
    return *defaultBase();
}

// Compares id and url but leaves out "order", which saveSettings renumbers when entries move. A
// missing field reads as null, so two entries without an id match when their addresses do.
bool sameEntry(const Json &a, const Json &b) {
    return a.value("id", Json()) == b.value("id", Json()) && a.value("url", Json()) == b.value("url", Json());
}

// An entry without a textual url gives an empty string, so its row is still built, with a blank
// label.
QString urlOf(const Json &entry) {
    const auto it = entry.find("url");
    return it != entry.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

} // namespace

void HomeSettingsPage::resetDefaultForTests() { defaultBase().reset(); }

HomeSettingsPage::HomeSettingsPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("HomeSettingsPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new PageBar(this);
    outer->addWidget(m_bar);

    auto *header = new QWidget(this);
    auto *headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(16, 12, 16, 4);
    auto *row = new QHBoxLayout;
    m_title = new QLabel(header);
    m_title->setObjectName(QStringLiteral("HomeSettingsTitle"));
    m_title->setStyleSheet(QStringLiteral("font-size: 16pt; font-weight: bold;"));
    // Beside the button it breaks over two lines where one does not hold it.
    m_title->setWordWrap(true);
    row->addWidget(m_title, 1);
    m_add = new QPushButton(header);
    m_add->setObjectName(QStringLiteral("HomeSettingsAdd"));
    m_add->setIcon(AppIcons::feather(QStringLiteral("plus"), AppTheme::colors().primary, 18));
    connect(m_add, &QPushButton::clicked, this, [this] { fireAndForget(showAddDialog()); });
    row->addWidget(m_add);
    headerColumn->addLayout(row);
    m_note = new QLabel(header);
    m_note->setObjectName(QStringLiteral("HomeSettingsNote"));
    m_note->setWordWrap(true);
    m_note->setStyleSheet(QStringLiteral("color: grey;"));
    headerColumn->addWidget(m_note);
    outer->addWidget(header);

    // The call also sets m_list, the layout that holds the rows; it is null until here.
    outer->addWidget(RowColumn::make(this, m_list, QMargins(12, 4, 12, 12), 6, RowColumn::Bar::NoHorizontal), 1);
    // The stretch stays the last item of the layout: it keeps the rows at the top, and rebuild
    // inserts each row just before it.
    m_list->addStretch(1);
    // Must exist before the first rebuild, which takes the drag handles and key handling from it.
    // retranslate below already calls rebuild, at that point with an empty list.
    m_reorder = new RowReorder(m_list->parentWidget(), [this](int from, int to) { reorder(from, to); });
    retranslate();
    loadSettings();
}

void HomeSettingsPage::retranslate() {
    m_bar->setTitle(L("发现页设置", "Discover Page Settings"));
    m_title->setText(L("API地址设置", "API URL Settings"));
    m_add->setText(L("添加API地址", "Add API URL"));
    m_note->setText(L("按顺序从上到下获取数据，ID相同的角色卡片将被后面的覆盖",
                      "Get data in order from top to bottom, cards with the same ID will be overwritten by the ones "
                      "below"));
    rebuild();
}

void HomeSettingsPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// Replaces the working copy with the stored one. The built-in address is handed over for the
// loader's use, and a stored text that could not be read is held in m_unreadable until the first
// save.
void HomeSettingsPage::loadSettings() {
    CardHubSources::Loaded loaded = CardHubSources::load(defaultApiBaseUrl());
    m_apiUrls.clear();
    m_apiUrls = std::move(loaded.entries);
    m_unreadable = std::move(loaded.unreadable);
    rebuild();
}

void HomeSettingsPage::saveSettings() {
    if (m_unreadable) {
        // The old text is put aside before save writes over it. Resetting the optional afterwards
        // makes this happen once per load, not at each save.
        CardHubSources::keepAside(*m_unreadable);
        m_unreadable.reset();
    }
    CardHubSources::save(m_apiUrls);
    // Renumbered as stored.
    for (size_t i = 0; i < m_apiUrls.size(); ++i) m_apiUrls[i]["order"] = qint64(i);
    // A change that finishes while the page is hidden is stored without a message.
    if (isVisible()) ToastUtils::showInfo(L("设置已保存", "Settings saved"));
}

void HomeSettingsPage::rebuild() {
    // Without the row layout there is nothing to fill.
    if (!m_list) return;
    RowColumn::clearAboveStretch(m_list);
    m_rows.clear();
    for (int i = 0; i < int(m_apiUrls.size()); ++i) {
        auto *content = new QFrame;
        content->setObjectName(QStringLiteral("HomeSettingsRow"));
        content->setProperty("row", i);
        // Strong focus lets the row be reached by Tab as well as by a click, which its key
        // handling needs.
        content->setFocusPolicy(Qt::StrongFocus);
        content->setAutoFillBackground(true);
        content->setStyleSheet(QStringLiteral("#HomeSettingsRow { background: %1; border-radius: 10px; }")
                                   .arg(AppTheme::colors().surfaceContainer.name()));
        // Registered under the row's present position; the number is right only until the next
        // rebuild.
        m_reorder->watchKeys(content, i);
        auto *line = new QHBoxLayout(content);
        line->setContentsMargins(4, 6, 8, 6);
        line->addWidget(m_reorder->handle(i, QStringLiteral("HomeSettingsDragHandle")));
        auto *url = new QLabel(urlOf(m_apiUrls[size_t(i)]), content);
        url->setObjectName(QStringLiteral("HomeSettingsUrl"));
        // Plain text shows an address containing markup characters exactly as it was entered.
        url->setTextFormat(Qt::PlainText);
        // With an ignored width hint a long address cannot widen the row; the label takes whatever
        // the handle and buttons leave.
        url->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(url, 1);
        QPointer<HomeSettingsPage> self(this);
        SwipeRow::addEditDelete(
            content, line, QStringLiteral("HomeSettingsEdit"), QStringLiteral("HomeSettingsDelete"),
            [this, i] { fireAndForget(showEditDialog(i)); }, [this, i] { fireAndForget(askDeleteRow(i)); });
        RowGestures::install(
            content, this,
            {{}, [this, i](const QPoint &at) { showRowMenu(i, at); }, [this, i] { fireAndForget(askDeleteRow(i)); }});
        // The first callback opens the editor and returns at once. The second is awaited: it
        // answers true only when the entry was really removed, so that the swiped row knows
        // whether to go or come back. Both check the page first, as they hold a guarded pointer.
        auto *swipe = SwipeRow::editOrDelete(
            content,
            [self, i] {
                if (self) fireAndForget(self->showEditDialog(i));
            },
            [self, i]() -> QCoro::Task<bool> {
                if (!self) co_return false;
                co_return co_await self->deleteRow(i);
            });
        swipe->setObjectName(QStringLiteral("HomeSettingsSwipeRow"));
        // Inserts above the stretch: with two rows in place count() is 3, and the new row goes in
        // at 2.
        m_list->insertWidget(m_list->count() - 1, swipe);
        m_rows << swipe;
    }
    // Handed over last, when the list of rows is complete and in the order of m_apiUrls.
    m_reorder->setRows(m_rows);
}

void HomeSettingsPage::showRowMenu(int index, const QPoint &globalPos) {
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("HomeSettingsRowMenu"));
    // popup returns at once, so the menu has to free itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(L("编辑", "Edit"), this, [this, index] { fireAndForget(showEditDialog(index)); });
    menu->addAction(L("删除", "Delete"), this, [this, index] { fireAndForget(askDeleteRow(index)); });
    menu->popup(globalPos);
}

// Both positions count the list before the move, and `to` names the gap in front of that row; `to`
// equal to the size is the gap below the last row.
void HomeSettingsPage::reorder(int from, int to) {
    const int n = int(m_apiUrls.size());
    if (from < 0 || from >= n || to < 0 || to > n) return;
    Json moved = m_apiUrls[size_t(from)];
    m_apiUrls.erase(m_apiUrls.begin() + from);
    // Erasing shifts everything behind `from` up by one. In A B C D, moving 0 to 3 erases A and
    // inserts at 2, giving B C A D; moving 3 to 1 inserts at 1 unchanged, giving A D B C.
    const int at = from < to ? to - 1 : to;
    m_apiUrls.insert(m_apiUrls.begin() + at, std::move(moved));
    rebuild();
    saveSettings();
}

// Completes when the dialog closes: with the checked address after Save or Add, with nullopt
// otherwise. `current` is taken by value because the coroutine outlives the caller's expression.
QCoro::Task<std::optional<QString>> HomeSettingsPage::askUrl(bool edit, QString current) {
    const DialogFrame::Frame frame = DialogFrame::make(this, QStringLiteral("HomeSettingsUrlDialog"),
                                                       edit ? L("编辑API地址", "Edit API URL")
                                                            : L("添加API地址", "Add API URL"));
    QDialog *dialog = frame.dialog;
    dialog->setMinimumWidth(360);
    QVBoxLayout *column = frame.column;
    auto *label = new QLabel(L("API地址", "API URL"), dialog);
    column->addWidget(label);
    auto *field = new QLineEdit(current, dialog);
    field->setObjectName(QStringLiteral("HomeSettingsUrlField"));
    column->addWidget(field);
    auto *scan = new QPushButton(AppIcons::material(QStringLiteral("qr_code_scanner"), AppTheme::colors().primary, 18),
                                 L("扫描二维码", "Scan QR Code"), dialog);
    scan->setObjectName(QStringLiteral("HomeSettingsScanQr"));
    // Keeps Enter in the address field from pressing the scan button.
    scan->setAutoDefault(false);
    if (!FeatureOpeners::qrScanner()) {
        scan->setEnabled(false);
        scan->setToolTip(L("暂不可用：此版本没有二维码扫描", "Not available: this build has no QR scanner"));
    }
    // The scan may end after the dialog has closed, so the field is reached through a guarded
    // pointer.
    QPointer<QLineEdit> guardField(field);
    QObject::connect(scan, &QPushButton::clicked, dialog, [dialog, guardField] {
        const auto &scanner = FeatureOpeners::qrScanner();
        if (!scanner) return;
        // The inner lambda captures nothing and gets its values as parameters: parameters are kept
        // in the coroutine's own frame, while captures would vanish with the temporary lambda at
        // the first suspension.
        fireAndForget([](QDialog *d, QPointer<QLineEdit> f, FeatureOpeners::QrScanner s) -> QCoro::Task<> {
            const std::optional<QString> text = co_await s(d);
            if (text && f) f->setText(*text);
        }(dialog, guardField, scanner));
    });
    column->addWidget(scan, 0, Qt::AlignLeft);
    frame.addButton(QStringLiteral("HomeSettingsUrlCancel"), L("取消", "Cancel"), QDialog::Rejected);
    QPushButton *save = frame.addButton(QStringLiteral("HomeSettingsUrlSave"),
                                        edit ? L("保存", "Save") : L("添加", "Add"), DialogFrame::kChecked);
    // Shared between the button's handler and this coroutine, so the text can still be read when
    // the dialog and its field are gone.
    auto accepted = std::make_shared<QString>();
    // Refused input keeps the dialog open with the text as typed.
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, field, accepted] {
        const QString text = field->text().trimmed();
        if (text.isEmpty()) {
            ToastUtils::showWarning(L("请输入API地址", "Please enter the API address"));
            return;
        }
        if (!text.startsWith(QStringLiteral("http://")) && !text.startsWith(QStringLiteral("https://"))) {
            ToastUtils::showWarning(
                L("API地址必须以http://或https://开头", "API address must start with http:// or https://"));
            return;
        }
        *accepted = text;
        // Comes after the text is stored, because accepting ends the wait below and the result is
        // then read.
        dialog->accept();
    });
    field->setFocus();
    const int answer = co_await DialogAwait::show(dialog);
    if (answer != QDialog::Accepted) co_return std::nullopt;
    co_return *accepted;
}

QCoro::Task<> HomeSettingsPage::showAddDialog() {
    QPointer<HomeSettingsPage> self(this);
    const std::optional<QString> url = co_await askUrl(false, QString());
    // Cancelling gives no address, and a page destroyed under the dialog leaves no list to add to;
    // both end here.
    if (!url || !self) co_return;
    Json entry = Json::object();
    // The id is the present time in milliseconds, written as text.
    entry["id"] = QString::number(Clock::nowMillis()).toStdString();
    entry["url"] = fromQString(*url);
    // The size before the insertion is the new last position: the fourth entry gets 3.
    entry["order"] = qint64(m_apiUrls.size());
    m_apiUrls.push_back(std::move(entry));
    rebuild();
    saveSettings();
}

QCoro::Task<> HomeSettingsPage::showEditDialog(int index) {
    if (index < 0 || index >= int(m_apiUrls.size())) co_return;
    QPointer<HomeSettingsPage> self(this);
    // A copy, not a reference: the vector may change or reallocate while the dialog is open.
    const Json before = m_apiUrls[size_t(index)];
    const std::optional<QString> url = co_await askUrl(true, urlOf(before));
    if (!url || !self) co_return;
    // The row the user chose. Ids need not be there nor unique (a restored or hand-edited
    // list), so the entry is never looked up by one; should the list have changed under the
    // dialog, the nearest entry equal to the chosen one is edited, or none.
    int at = -1;
    // Searches outwards from the old position. For index 3 it tries 3, then 2 and 4, then 1 and 5;
    // at equal distance the upper row wins. Distances up to the size less one reach every position
    // from any start.
    for (int distance = 0; at < 0 && distance < int(m_apiUrls.size()); ++distance)
        for (const int i : {index - distance, index + distance})
            if (at < 0 && i >= 0 && i < int(m_apiUrls.size()) && m_apiUrls[size_t(i)] == before) at = i;
    if (at < 0) co_return;
    // Only the address changes; the id and any further fields of the entry stay.
    m_apiUrls[size_t(at)]["url"] = fromQString(*url);
    rebuild();
    saveSettings();
}

QCoro::Task<bool> HomeSettingsPage::confirmDelete() {
    const QString line = L("请输入 \"delete\" 以确认删除", "Please enter \"delete\" to confirm deleting");
    TypedConfirmDialog::Options o = TypedConfirmDialog::words(
        QStringLiteral("HomeSettingsDeleteDialog"), L("确认删除", "Confirm Delete"),
        {L("确定要删除这个API地址吗？", "Are you sure you want to delete this API URL?"), line}, line,
        QStringLiteral("delete"), L("输入的确认词不正确", "The input confirmation word is incorrect"),
        L("删除", "Delete"));
    o.trimmed = true;
    o.destructiveYes = true;
    co_return co_await TypedConfirmDialog::ask(this, o);
}

// Returns true only after an entry has been removed; a bad index, a refusal, a destroyed page or
// an entry no longer found gives false.
QCoro::Task<bool> HomeSettingsPage::deleteRow(int index) {
    QPointer<HomeSettingsPage> self(this);
    if (index < 0 || index >= int(m_apiUrls.size())) co_return false;
    // Copied before the wait, since the position may mean another entry by the time the user has
    // confirmed.
    const Json before = m_apiUrls[size_t(index)];
    const bool confirmed = co_await confirmDelete();
    if (!confirmed || !self) co_return false;
    // The entry confirmed, wherever it stands now.
    for (int i = 0; i < int(m_apiUrls.size()); ++i)
        if (sameEntry(m_apiUrls[size_t(i)], before)) {
            removeApiUrl(i);
            co_return true;
        }
    co_return false;
}

// Drops the answer for the button and menu paths, which have no swiped row waiting for it.
QCoro::Task<> HomeSettingsPage::askDeleteRow(int index) { co_await deleteRow(index); }

void HomeSettingsPage::removeApiUrl(int index) {
    if (index < 0 || index >= int(m_apiUrls.size())) return;
    m_apiUrls.erase(m_apiUrls.begin() + index);
    // The swiped row slides out itself; the rest are rebuilt a turn later.
    QMetaObject::invokeMethod(
        this, [this] { rebuild(); }, Qt::QueuedConnection);
    saveSettings();
}
