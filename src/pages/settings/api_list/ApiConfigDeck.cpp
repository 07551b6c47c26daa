/*
 * Shows the API configurations as a deck of cards that overlap when collapsed and stand apart when
 * expanded, with search, add, edit, delete and activate. m_configs is the full working list; the
 * cards show the part of it that matches m_query and are built anew by rebuild() after each
 * change. Edits change the list in memory, start a save in the background and rebuild at once.
 * Reloads wait for pending saves, so initialize() must supply the storage before anything can be
 * loaded or saved. Coroutines hold a QPointer to the deck and check it after waiting.
 */
#include "pages/settings/api_list/ApiConfigDeck.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/settings/api_list/ApiConfigListRules.h"
#include "services/storage/StorageService.h"
#include "utils/api/ApiConfigRecord.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/layout/ElidedText.h"
#include "widgets/navigation/FeatureOpeners.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kCardHeight = 200;
constexpr int kCollapsedStep = 10;
// Distance between card tops when expanded: the card height of 200 plus a gap of 16.
constexpr int kExpandedStep = 216;

// A card that reports taps outside its buttons.
class DeckCard : public QFrame {
public:
    std::function<void()> onTap;
    using QFrame::QFrame;

protected:
    // The release must come from the left button and lie inside the card, so dragging off the card
    // before letting go cancels the tap. Clicks on the tool buttons are taken by those buttons and
    // do not arrive here.
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap) onTap();
        QFrame::mouseReleaseEvent(event);
    }
};
} // namespace

ApiConfigDeck::ApiConfigDeck(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ApiConfigDeck"));
    const auto &colors = AppTheme::colors();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout();
    m_heading = new QLabel(this);
    m_heading->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 20pt;"));
    m_heading->setWordWrap(true);
    header->addWidget(m_heading, 1);
    m_searchButton = new QToolButton(this);
    m_searchButton->setObjectName(QStringLiteral("DeckSearchButton"));
    m_searchButton->setIcon(AppIcons::material(QStringLiteral("search"), colors.onSurface));
    m_searchButton->setAutoRaise(true);
    connect(m_searchButton, &QToolButton::clicked, this, [this] { setSearching(true); });
    header->addWidget(m_searchButton);
    m_addButton = new QToolButton(this);
    m_addButton->setObjectName(QStringLiteral("DeckAddButton"));
    m_addButton->setIcon(AppIcons::material(QStringLiteral("add"), colors.onSurface));
    m_addButton->setAutoRaise(true);
    connect(m_addButton, &QToolButton::clicked, this, &ApiConfigDeck::handleAddConfig);
    header->addWidget(m_addButton);
    column->addLayout(header);

    m_searchRow = new QWidget(this);
    auto *searchLayout = new QHBoxLayout(m_searchRow);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    m_search = new QLineEdit(m_searchRow);
    m_search->setObjectName(QStringLiteral("DeckSearchField"));
    m_search->addAction(AppIcons::material(QStringLiteral("search"), colors.onSurfaceVariant, 18),
                        QLineEdit::LeadingPosition);
    // Typing and setSearchQuery() both come through this signal, so the query and the shown cards
    // change together.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &t) {
        m_query = t;
        rebuild();
    });
    searchLayout->addWidget(m_search, 1);
    auto *closeSearch = new QToolButton(m_searchRow);
    closeSearch->setObjectName(QStringLiteral("DeckSearchClose"));
    closeSearch->setIcon(AppIcons::material(QStringLiteral("close"), colors.onSurface, 18));
    closeSearch->setAutoRaise(true);
    connect(closeSearch, &QToolButton::clicked, this, [this] { setSearching(false); });
    searchLayout->addWidget(closeSearch);
    m_searchRow->hide();
    column->addWidget(m_searchRow);

    m_area = new QWidget(this);
    m_area->setObjectName(QStringLiteral("DeckArea"));
    // The cards have no layout to size them, so eventFilter() follows the width of this area.
    m_area->installEventFilter(this);
    column->addWidget(m_area);
    m_empty = new QLabel(m_area);
    m_empty->setObjectName(QStringLiteral("DeckEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    // The texts and the first rebuild come last because they use the heading, the search field and
    // the empty label created above.
    retranslate();
    rebuild();
}

ApiConfigDeck::~ApiConfigDeck() = default;

void ApiConfigDeck::retranslate() {
    m_heading->setText(L("API设置", "API Settings"));
    m_search->setPlaceholderText(L("搜索API配置...", "Search API configurations..."));
    m_empty->setText(L("没有匹配的API配置", "No matching API configurations"));
}

QCoro::Task<> ApiConfigDeck::initialize(StorageService *storage) {
    m_storage = storage;
    co_await updateApiConfigs();
}

// Replaces the working list with the stored one. If loading throws, the list and cards stay as
// they were and a toast shows the error; a stored value that is not an array counts as an empty
// list.
QCoro::Task<> ApiConfigDeck::updateApiConfigs() {
    if (!m_storage) co_return;
    QPointer<ApiConfigDeck> self(this);
    // A reload waits for the saves started before it, so it never brings back an older list.
    co_await waitForSaves();
    if (!self) co_return;
    Json loaded;
    try {
        loaded = co_await m_storage->apiConfigs().getApiConfigs();
    } catch (const std::exception &e) {
        if (self)
            ToastUtils::showError(L("加载API配置失败: ", "Failed to load API configurations: ") +
                                  QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self) co_return;
    self->m_configs = loaded.is_array() ? loaded : Json::array();
    ApiConfigListRules::sortConfigs(self->m_configs);
    self->rebuild();
}

QCoro::Task<> ApiConfigDeck::refreshApiConfigs() { co_await updateApiConfigs(); }

// Waits in a loop because a new save may have started between the signal and the moment this
// coroutine resumes. It also ends when the deck is gone, so callers must check their own pointer
// afterwards.
QCoro::Task<> ApiConfigDeck::waitForSaves() {
    QPointer<ApiConfigDeck> self(this);
    while (self && self->m_pendingSaves > 0) co_await qCoro(self.data(), &ApiConfigDeck::savesIdle);
}

// Writes a snapshot of the whole list without making the caller wait. The counter rises before the
// coroutine starts, so a reload requested right after this call already sees the save as pending.
void ApiConfigDeck::save() {
    if (!m_storage) return;
    ++m_pendingSaves;
    // Everything is passed as a parameter and nothing is captured: parameters are copied into the
    // coroutine frame, whereas captures would vanish with the temporary lambda at the first
    // suspension. The storage is a plain pointer here and must outlive the save.
    fireAndForget([](QPointer<ApiConfigDeck> self, StorageService *storage, Json list) -> QCoro::Task<> {
        try {
            co_await storage->apiConfigs().saveApiConfigs(list);
        } catch (const std::exception &e) {
            ToastUtils::showError(L("保存API配置失败: ", "Failed to save API configurations: ") +
                                  QString::fromUtf8(e.what()));
        }
        // Reached after a failed save too, so an error cannot leave reloads waiting. With two
        // saves running, the first to end takes the counter from 2 to 1 silently, and the second
        // brings it to 0 and emits the signal.
        if (self && --self->m_pendingSaves == 0) emit self->savesIdle();
    }(QPointer<ApiConfigDeck>(this), m_storage, m_configs));
}

Json ApiConfigDeck::filteredConfigs() const { return ApiConfigListRules::filterConfigs(m_configs, m_query); }

void ApiConfigDeck::setSearching(bool searching) {
    m_searching = searching;
    m_searchButton->setVisible(!searching);
    m_searchRow->setVisible(searching);
    if (searching) {
        m_search->setFocus();
    } else {
        // Without the blocker, clearing a filled field would fire textChanged and rebuild the
        // cards once more than needed.
        const QSignalBlocker block(m_search);
        m_search->clear();
        m_query.clear();
        rebuild();
    }
}

void ApiConfigDeck::setSearchQuery(const QString &query) { m_search->setText(query); }

void ApiConfigDeck::toggleExpand() {
    m_expanded = !m_expanded;
    rebuild();
}

// Takes a position among the shown cards, not in m_configs. Tapping the selected card toggles the
// deck and sorts the list again; tapping another card selects it and leaves the deck expanded.
void ApiConfigDeck::tapCard(int shownIndex) {
    if (shownIndex == m_selected) {
        m_expanded = !m_expanded;
        ApiConfigListRules::sortConfigs(m_configs);
    } else {
        m_selected = shownIndex;
        m_expanded = true;
    }
    rebuild();
}

void ApiConfigDeck::activate(int index) {
    ApiConfigListRules::activate(m_configs, index);
    save();
    rebuild();
}

// Height for the filtered cards, or 60 for the empty label. Three cards need 3 * 216 = 648 when
// expanded and 200 + 3 * 10 = 230 when collapsed, where the last card starts at 20 and ends at
// 220.
int ApiConfigDeck::deckHeight() const {
    const int n = int(filteredConfigs().size());
    if (n == 0) return 60;
    return m_expanded ? kExpandedStep * n : kCardHeight + kCollapsedStep * n;
}

// Drops all cards and builds new ones from the filtered list. Old cards are hidden at once but
// deleted later, since the call may come from a signal of a button on one of them.
void ApiConfigDeck::rebuild() {
    for (QWidget *card : std::as_const(m_cards)) {
        card->hide();
        card->deleteLater();
    }
    m_cards.clear();
    const Json shown = filteredConfigs();
    m_area->setFixedHeight(deckHeight());
    m_empty->setGeometry(0, 0, std::max(1, m_area->width()), 60);
    m_empty->setVisible(shown.empty());
    for (size_t i = 0; i < shown.size(); ++i) {
        QWidget *card = buildCard(shown[i], int(i));
        const int y = m_expanded ? kExpandedStep * int(i) : kCollapsedStep * int(i);
        // The width is kept at 1 or more, as the area may not have been laid out yet; the later
        // resize event brings the real width.
        card->setGeometry(0, y, std::max(1, m_area->width()), kCardHeight);
        card->show();
        card->raise(); // later cards lie above earlier ones
        m_cards << card;
    }
}

QWidget *ApiConfigDeck::buildCard(const Json &config, int shownIndex) {
    const auto &colors = AppTheme::colors();
    auto *card = new DeckCard(m_area);
    card->setObjectName(QStringLiteral("ApiConfigCard"));
    card->setStyleSheet(QStringLiteral("#ApiConfigCard { background: %1; border-radius: 8px; border: 1px solid %2; }")
                            .arg(colors.surfaceContainerHigh.name(), colors.outlineVariant.name()));
    // The tap is put off to the next turn of the event loop, so the rebuild it causes does not run
    // while this card is still handling its mouse event.
    card->onTap = [this, shownIndex] { QTimer::singleShot(0, this, [this, shownIndex] { tapCard(shownIndex); }); };
    // The position in the working list, not in the shown one.
    const std::string id = config.value("id", std::string());
    // Searched by comparing whole records, so of two identical ones the first is found. With a
    // filter on, card 0 may stand for entry 4 of m_configs: shownIndex is then 0 and index is 4.
    // The handlers below capture index, which holds until the next rebuild.
    int index = -1;
    for (size_t i = 0; i < m_configs.size(); ++i)
        if (m_configs[i] == config) {
            index = int(i);
            break;
        }
    card->setContextMenuPolicy(Qt::CustomContextMenu);
    // exec() blocks until the menu closes and returns null when nothing was chosen, which matches
    // neither action.
    connect(card, &QWidget::customContextMenuRequested, this, [this, card, index](const QPoint &pos) {
        QMenu menu(this);
        QAction *edit = menu.addAction(L("编辑", "Edit"));
        QAction *remove = menu.addAction(L("删除", "Delete"));
        QAction *chosen = menu.exec(card->mapToGlobal(pos));
        if (chosen == edit) handleEditConfig(index);
        else if (chosen == remove) fireAndForget(deleteConfig(index));
    });
    auto *v = new QVBoxLayout(card);
    v->setContentsMargins(14, 10, 10, 10);
    auto *top = new QHBoxLayout();
    // One line, cut with "…" when the card is narrower.
    auto *name = new ElidedText<QLabel>(str(config, "name"), card, Qt::ElideRight);
    name->setObjectName(QStringLiteral("CardName"));
    // Names come from user data; plain text keeps any markup in them from being rendered.
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 18pt; background: transparent; border: none;"));
    name->setMinimumWidth(10);
    top->addWidget(name, 1);
    auto *edit = new QToolButton(card);
    edit->setObjectName(QStringLiteral("CardEdit"));
    edit->setIcon(AppIcons::material(QStringLiteral("edit"), colors.primary, 20));
    edit->setToolTip(L("编辑", "Edit"));
    edit->setAutoRaise(true);
    connect(edit, &QToolButton::clicked, this, [this, index] { handleEditConfig(index); });
    top->addWidget(edit);
    auto *remove = new QToolButton(card);
    remove->setObjectName(QStringLiteral("CardDelete"));
    remove->setIcon(AppIcons::material(QStringLiteral("delete"), colors.error, 20));
    remove->setToolTip(L("删除", "Delete"));
    remove->setAutoRaise(true);
    connect(remove, &QToolButton::clicked, this, [this, index] { fireAndForget(deleteConfig(index)); });
    top->addWidget(remove);
    const bool active = ApiConfigListRules::isActive(config);
    auto *mark = new QToolButton(card);
    mark->setObjectName(QStringLiteral("CardActiveMark"));
    mark->setCheckable(true);
    mark->setChecked(active);
    mark->setAutoRaise(true);
    mark->setIcon(active ? AppIcons::material(QStringLiteral("check_circle"), colors.primary)
                         : AppIcons::material(QStringLiteral("radio_button_unchecked"), QColor(255, 255, 255, 204)));
    // Deferred like the card tap, so the button finishes its own click before activate() rebuilds
    // the deck.
    connect(mark, &QToolButton::clicked, this,
            [this, index] { QTimer::singleShot(0, this, [this, index] { activate(index); }); });
    top->addWidget(mark);
    v->addLayout(top);
    auto row = [card, v, &colors](const QString &icon, const QString &objectName, const QString &text) {
        auto *line = new QHBoxLayout();
        auto *i = new QLabel(card);
        i->setPixmap(AppIcons::material(icon, colors.onSurfaceVariant, 16).pixmap(16, 16));
        i->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        line->addWidget(i);
        auto *label = new QLabel(text, card);
        label->setObjectName(objectName);
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        // The ignored width hint lets a long URL or model name be cut off instead of forcing the
        // card wider.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(label, 1);
        v->addLayout(line);
    };
    row(QStringLiteral("key"), QStringLiteral("CardKey"), ApiConfigListRules::maskKey(str(config, "apiKey")));
    row(QStringLiteral("link"), QStringLiteral("CardUrl"), str(config, "apiBaseUrl"));
    row(QStringLiteral("chat_bubble"), QStringLiteral("CardModel"), str(config, "chatModel"));
    if (!str(config, "embeddingModel").isEmpty())
        row(QStringLiteral("psychology"), QStringLiteral("CardEmbedding"), str(config, "embeddingModel"));
    v->addStretch(1);
    return card;
}

// Opens the editor through a registered opener and does nothing if none is set. The result
// callback changes the list, sorts, saves and rebuilds; the duplicate callback is handed over when
// editing and stays empty when adding.
void ApiConfigDeck::openEditor(const Json &config, bool editing) {
    const FeatureOpeners::ApiEditor &editor = FeatureOpeners::apiEditor();
    if (!editor) return;
    FeatureOpeners::RecordFn onDuplicate;
    if (editing) onDuplicate = [this](const Json &record) { fireAndForget(this->onDuplicate(record)); };
    QDialog *dialog = editor(
        this, editing ? config : Json(),
        [this, editing](const Json &record) {
            if (editing) ApiConfigRecord::editFromSettings(m_configs, record);
            else ApiConfigRecord::addFromSettings(m_configs, record);
            ApiConfigListRules::sortConfigs(m_configs);
            save();
            rebuild();
        },
        std::move(onDuplicate));
    if (!dialog) return;
    m_editor = dialog;
    QPointer<ApiConfigDeck> self(this);
    // Runs on cancel as well as on accept. The reload waits for a save begun by the result
    // callback, so it reads the list with the edit in it.
    connect(dialog, &QDialog::finished, this, [self] {
        if (self) fireAndForget(self->refreshApiConfigs());
    });
}

void ApiConfigDeck::handleAddConfig() {
    if (!m_storage || m_editor) return;
    openEditor(Json(), false);
}

void ApiConfigDeck::handleEditConfig(int index) {
    // m_editor blocks a second editor while one is open. The index is checked because it may be -1
    // from a failed search or point past a list that has since become shorter.
    if (!m_storage || m_editor || index < 0 || size_t(index) >= m_configs.size()) return;
    openEditor(m_configs[size_t(index)], true);
}

// Closes the open editor, makes sure the duplicate is in the list and opens an editor on it. The
// record is taken by value, since it is needed after the wait.
QCoro::Task<> ApiConfigDeck::onDuplicate(Json record) {
    QPointer<ApiConfigDeck> self(this);
    if (m_editor) {
        // Cuts the finished connection made in openEditor() first, so that reject() does not start
        // a second reload beside the one below.
        m_editor->disconnect(this);
        m_editor->reject();
    }
    co_await refreshApiConfigs();
    if (!self) co_return;
    const std::string id = record.value("id", std::string());
    auto find = [&]() -> int {
        for (size_t i = 0; i < self->m_configs.size(); ++i)
            if (self->m_configs[i].value("id", std::string()) == id) return int(i);
        return -1;
    };
    int at = find();
    if (at < 0) {
        // The copy joins as inactive, so adding it does not change which configuration is in use.
        // The flag is stored as a string, not as a boolean.
        record["isActive"] = "false";
        self->m_configs.push_back(record);
        ApiConfigListRules::sortConfigs(self->m_configs);
        self->save();
        self->rebuild();
        // Searched again because sorting may have moved the new record away from the end.
        at = find();
    }
    // Opening waits for the next turn of the event loop, and handleEditConfig() checks the
    // position and the open editor again at that time.
    QTimer::singleShot(0, self, [self, at] {
        if (self) self->handleEditConfig(at);
    });
}

QCoro::Task<> ApiConfigDeck::deleteConfig(int index) {
    if (!m_storage || index < 0 || size_t(index) >= m_configs.size()) co_return;
    // Counts the full list, not the filtered cards, so a search that shows one card does not block
    // deletion when others exist.
    if (m_configs.size() < 2) {
        ToastUtils::showWarning(
            L("至少需要保留一个API配置，无法删除", "At least one API configuration must be kept, cannot delete"));
        co_return;
    }
    // A copy of the record, as the index may mean another entry by the time the dialog is
    // answered.
    const Json target = m_configs[size_t(index)];
    QPointer<ApiConfigDeck> self(this);
    // Compared exactly: letter case and blanks count.
    auto o = TypedConfirmDialog::words(
        QStringLiteral("DeleteConfigDialog"), L("确认删除", "Confirm Delete"),
        {L("请输入\"delete\"以确认删除：", "Please enter \"delete\" to confirm deletion:")},
        L("请输入delete", "Please enter delete"), QStringLiteral("delete"),
        L("输入的确认词不正确", "The input confirmation word is incorrect"), L("删除", "Delete"));
    o.named(QStringLiteral("DeleteWord"), QStringLiteral("DeleteCancel"), QStringLiteral("DeleteConfirm"));
    const bool confirmed = co_await TypedConfirmDialog::ask(this, o);
    if (!self || !confirmed) co_return;
    // The list may have been reloaded meanwhile: find the configuration again.
    int at = -1;
    // Matches the whole record, not just its id. If it was changed or removed during the dialog,
    // the position stays -1, and a false result from removeAt() ends the deletion without a save.
    for (size_t i = 0; i < self->m_configs.size(); ++i)
        if (self->m_configs[i] == target) {
            at = int(i);
            break;
        }
    if (!ApiConfigListRules::removeAt(self->m_configs, at)) co_return;
    self->save();
    self->rebuild();
}

// Fits the cards and the empty label to a new area width while keeping their positions, so no
// rebuild is needed. The event is passed on to the base class rather than consumed.
bool ApiConfigDeck::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_area && event->type() == QEvent::Resize) {
        for (QWidget *card : std::as_const(m_cards)) card->resize(m_area->width(), kCardHeight);
        m_empty->resize(m_area->width(), 60);
    }
    return QWidget::eventFilter(watched, event);
}
