/*
 * Shows and edits the event-book part of one chat record: whether it is on, which book is chosen,
 * and the flags of each event. load() reads the books and turns the record's eventData into
 * m_state, and rebuild() draws the whole body from m_state. An edit goes through change(), which
 * applies it to m_state at once, redraws and queues it; drain() takes the queue in order, and
 * saveWith() applies each edit again to the freshly read chat before storing it. Widgets are
 * thrown away at each redraw, so nothing lasting may live in them.
 */
#include "pages/eventbook/ChatEventBookSettingsPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/eventbook/EventBookWidgets.h"
#include "platform/Preferences.h"
#include "services/events/EventBookRules.h"
#include "services/events/EventChecker.h"
#include "services/events/EventState.h"
#include "services/storage/StorageService.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/media/UrlImagePreview.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using EventBookWidgets::plainLabel;

namespace {
const QString kLibraryRoute = QStringLiteral("/creator/eventbook");

// The layout comes back without a parent and the caller must add it to one; the two labels already
// belong to the parent widget. The icon sits at the top so that it stays beside the first line of
// a long text.
QHBoxLayout *iconLine(QWidget *parent, const QString &icon, const QString &text, const QString &name) {
    auto *row = new QHBoxLayout;
    auto *mark = new QLabel(parent);
    mark->setPixmap(AppIcons::feather(icon, AppTheme::colors().onSurfaceVariant).pixmap(16, 16));
    row->addWidget(mark, 0, Qt::AlignTop);
    auto *label = plainLabel(text, parent);
    label->setObjectName(name);
    row->addWidget(label, 1);
    return row;
}
} // namespace

// Anything but an object becomes an empty object, since the page reads and writes keys on
// m_record.
ChatEventBookSettingsPage::ChatEventBookSettingsPage(Json chatRecord, QWidget *parent)
    : QWidget(parent), m_record(chatRecord.is_object() ? std::move(chatRecord) : Json::object()) {
    setObjectName(QStringLiteral("ChatEventBookSettingsPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new PageBar(this);
    bar->titleLabel()->setObjectName(QStringLiteral("CeTitle"));
    bar->setTitle(L("事件书设置", "Event book settings"));
    m_reset = bar->addAction(QStringLiteral("CeReset"), QStringLiteral("rotate-ccw"),
                             L("重置事件记录", "Reset event record"));
    connect(m_reset, &QToolButton::clicked, this, [this] { fireAndForget(confirmReset()); });
    outer->addWidget(bar);

    m_progress = new QLabel(L("加载中...", "Loading..."), this);
    m_progress->setObjectName(QStringLiteral("CeLoading"));
    m_progress->setAlignment(Qt::AlignCenter);
    outer->addWidget(m_progress, 1);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *host = new QWidget(m_scroll);
    m_body = new QVBoxLayout(host);
    m_scroll->setWidget(host);
    outer->addWidget(m_scroll, 1);

    rebuild();
    fireAndForget(load());
}

void ChatEventBookSettingsPage::openLibrary() {
    AppNavigator *nav = AppNavigator::of(this);
    QWidget *library = nav ? nav->pushNamed(kLibraryRoute) : nullptr;
    if (!library) return;
    // A book made there shows here once the library is closed.
    QPointer<ChatEventBookSettingsPage> self(this);
    connect(library, &QObject::destroyed, this, [self] {
        if (self) fireAndForget(self->load());
    });
}

void ChatEventBookSettingsPage::registerRoute() {
    AppNavigator::registerRoute(QStringLiteral("/chat_event_book"), [](const Json &arguments) {
        const Json record = arguments.is_object() ? arguments.value("chatRecord", Json::object()) : Json::object();
        return new ChatEventBookSettingsPage(record);
    });
}

// Also runs after the library closes. Setting m_loading does not redraw by itself, so the body
// already shown stays until the books arrive, unless another rebuild() comes first and shows the
// loading text.
QCoro::Task<> ChatEventBookSettingsPage::load() {
    QPointer<ChatEventBookSettingsPage> self(this);
    m_loading = true;
    StorageService storage(Preferences::instance());
    std::vector<Json> books = co_await storage.eventBooks().getEventBooks();
    if (!self) co_return;
    m_books = std::move(books);
    m_loading = false;
    if (!m_record.contains("eventData")) m_record["eventData"] = Json::object();
    // Event data that cannot be read leaves a default state and a logged line, so the page still
    // opens.
    try {
        m_state = ChatEventBookState(m_record["eventData"], m_books);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Chat event book page - the chat's event state was not read:" << e.what();
        m_state = ChatEventBookState();
    }
    rebuild();
    emit loaded();
}

// Gives an empty array when no book is chosen or the chosen id is not among the loaded books;
// rebuild() then draws no event cards.
Json ChatEventBookSettingsPage::selectedEvents() const {
    const auto id = m_state.selectedBookId();
    const Json *book = id ? EventState::findBook(m_books, *id) : nullptr;
    return book ? EventState::eventsOf(*book) : Json::array();
}

void ChatEventBookSettingsPage::rebuild() {
    const auto &colors = AppTheme::colors();
    m_progress->setVisible(m_loading);
    m_scroll->setVisible(!m_loading);
    m_reset->setVisible(!m_loading && m_state.selectedBookId().has_value());
    // takeAt hands the item over, so it is deleted here, but a widget is not deleted with its
    // item. It is hidden at once and removed later by the event loop. The loop looks at widgets
    // only: a layout added straight to m_body would leave its widgets behind, so rows go in
    // wrapped in a widget.
    while (QLayoutItem *item = m_body->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (m_loading) return;
    QWidget *host = m_scroll->widget();
    auto *enable = new QCheckBox(L("启用事件书", "Enable event book"), host);
    enable->setObjectName(QStringLiteral("CeEnable"));
    enable->setChecked(m_state.enabled());
    // clicked comes from the user and not from setChecked, so drawing the state does not start a
    // save. The zero timer lets the click finish first, because the change rebuilds the body and
    // discards this box; the timer does nothing once the page is gone.
    connect(enable, &QCheckBox::clicked, this,
            [this](bool on) { QTimer::singleShot(0, this, [this, on] { toggleEventBookEnabled(on); }); });
    m_body->addWidget(enable);
    // With no books but the switch on, the box stays usable so that it can be switched off.
    if (m_books.empty() && !m_state.enabled()) {
        // Without a book there is nothing to switch on: the library makes one.
        enable->setEnabled(false);
        enable->setToolTip(L("还没有事件书：请先在“事件书管理”中创建事件书",
                             "No event book yet: create one in \"Event Book Management\" first"));
        auto *open = new QPushButton(L("打开事件书管理", "Open Event Book Management"), host);
        open->setObjectName(QStringLiteral("CeOpenLibrary"));
        if (AppNavigator::hasRoute(kLibraryRoute)) {
            connect(open, &QPushButton::clicked, this, [this] { openLibrary(); });
        } else {
            open->setEnabled(false);
            open->setToolTip(L("事件书管理不可用", "Event Book Management is not available"));
        }
        m_body->addWidget(open, 0, Qt::AlignLeft);
    }
    if (m_state.enabled()) {
        auto *detect = new QCheckBox(L("AI检测事件完成", "AI detect event complete"), host);
        detect->setObjectName(QStringLiteral("CeAutoDetect"));
        detect->setChecked(m_state.autoDetect());
        connect(detect, &QCheckBox::clicked, this,
                [this](bool on) { QTimer::singleShot(0, this, [this, on] { toggleAutoDetect(on); }); });
        m_body->addWidget(detect);
        auto *sub = plainLabel(
            L("调用总结模型判断，会多一次AI调用", "Call summary model to determine, will call AI once"), host);
        sub->setStyleSheet(QStringLiteral("color: grey; margin-left: 24px;"));
        m_body->addWidget(sub);
        if (m_books.empty()) {
            auto *none = plainLabel(
                L("没有可用的事件书，请先创建事件书", "No event book available, please create event book first"), host);
            none->setObjectName(QStringLiteral("CeNoBooks"));
            m_body->addWidget(none);
        } else {
            m_body->addWidget(new QLabel(L("选择事件书", "Select event book"), host));
            auto *picker = new QComboBox(host);
            picker->setObjectName(QStringLiteral("CeBookPicker"));
            for (const Json &b : m_books) picker->addItem(EventBookRules::bookName(b), str(b, "id"));
            const auto selected = m_state.selectedBookId();
            // findData gives -1 when the chosen book is not in the list, the same as no choice:
            // the picker then shows nothing selected.
            picker->setCurrentIndex(selected ? picker->findData(*selected) : -1);
            // activated comes for a user's choice only, also when the entry already shown is
            // picked again; selectEventBook handles that case.
            connect(picker, &QComboBox::activated, this, [this, picker](int) {
                const QString id = picker->currentData().toString();
                QTimer::singleShot(0, this, [this, id] { selectEventBook(id); });
            });
            m_body->addWidget(picker);
        }
        const Json events = selectedEvents();
        for (const Json &e : events) m_body->addWidget(buildEvent(e, events));
    }
    m_body->addStretch(1);
    Q_UNUSED(colors);
}

// Builds one card. A closed card stops after its header, so the condition texts, the picture and
// the flag boxes are made just for open cards.
QWidget *ChatEventBookSettingsPage::buildEvent(const Json &event, const Json &bookEvents) {
    const auto &colors = AppTheme::colors();
    const QString id = EventState::eventId(event).value_or(QString());
    const Json st = m_state.eventState(id);
    const bool unlocked = EventState::flag(st, "is_unlocked");
    const bool complete = EventState::flag(st, "is_complete");
    const bool active = EventState::flag(st, "is_active");
    // Kept by event id, so a card stays open when rebuild() makes new widgets; an unknown id
    // counts as closed.
    const bool expanded = m_expanded.value(id, false);

    auto *card = new QFrame(m_scroll->widget());
    card->setObjectName(QStringLiteral("CeEvent"));
    card->setProperty("eventId", id);
    card->setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(card);
    auto *header = new QPushButton(card);
    header->setObjectName(QStringLiteral("CeEventHeader"));
    header->setFlat(true);
    header->setCursor(Qt::PointingHandCursor);
    auto *headRow = new QHBoxLayout(header);
    headRow->setContentsMargins(4, 4, 4, 4);
    headRow->addWidget(EventBookWidgets::numberBadge(EventBookRules::numberLabel(event), header));
    auto *texts = new QVBoxLayout;
    auto *title = plainLabel(str(event, "title"), header, false);
    title->setObjectName(QStringLiteral("CeEventTitle"));
    QString titleStyle;
    if (complete) titleStyle += QStringLiteral("color: grey;");
    if (active) titleStyle += QStringLiteral("font-weight: bold;");
    title->setStyleSheet(titleStyle);
    texts->addWidget(title);
    // Active is tested first. In the subtitle, an unlocked event that is complete and active reads
    // "Unlocked | Completed | In progress"; one merely unlocked reads "Unlocked | Pending |
    // Pending".
    const QString progress = active     ? L("进行中", "In progress")
                             : complete ? L("已完成", "Completed")
                                        : L("待进行", "Pending");
    auto *subtitle = plainLabel((unlocked ? L("已解锁", "Unlocked") : L("未解锁", "Locked")) + QStringLiteral(" | ") +
                                    (complete ? L("已完成", "Completed") : L("待进行", "Pending")) +
                                    QStringLiteral(" | ") + progress,
                                header, false);
    subtitle->setObjectName(QStringLiteral("CeEventSubtitle"));
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(active ? colors.primary.name() : QStringLiteral("grey")));
    texts->addWidget(subtitle);
    headRow->addLayout(texts, 1);
    auto *indicator = new QLabel(header);
    indicator->setPixmap(AppIcons::feather(expanded ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"),
                                           colors.onSurfaceVariant)
                             .pixmap(18, 18));
    headRow->addWidget(indicator);
    // A button's own size hint counts its text and icon, not a layout placed on it. Without this
    // minimum the button, which has no text, would be too low for its badge and two lines.
    header->setMinimumHeight(headRow->sizeHint().height());
    connect(header, &QPushButton::clicked, this, [this, id] {
        QTimer::singleShot(0, this, [this, id] {
            m_expanded[id] = !m_expanded.value(id, false);
            rebuild();
        });
    });
    column->addWidget(header);
    if (!expanded) return card;

    auto *desp = plainLabel(str(event, "desp"), card);
    desp->setObjectName(QStringLiteral("CeEventDesp"));
    column->addWidget(desp);
    column->addLayout(
        iconLine(card, QStringLiteral("unlock"),
                 L("解锁条件: ", "Unlock Condition: ") + EventChecker::getUnlockConditionText(event, bookEvents),
                 QStringLiteral("CeUnlockText")));
    column->addLayout(
        iconLine(card, QStringLiteral("check-circle"),
                 L("完成条件: ", "Complete Condition: ") + EventChecker::getCompleteConditionText(event, bookEvents),
                 QStringLiteral("CeCompleteText")));
    const QString image = str(event, "backgroundImage");
    if (!image.isEmpty()) {
        auto *preview = new UrlImagePreview(image, 28, L("背景图片:", "Background Image:"), card);
        preview->setObjectName(QStringLiteral("CeBackgroundPreview"));
        column->addWidget(preview);
    }
    // Captures by reference and so must be used within this call; the click handlers copy id and
    // flag, which they need after it. The flag is the key handed to updateEventStatus, the text
    // just the label.
    auto flagBox = [&](const QString &text, const QString &name, const QString &flag, bool value) {
        auto *box = new QCheckBox(text, card);
        box->setObjectName(name);
        box->setChecked(value);
        connect(box, &QCheckBox::clicked, this, [this, id, flag](bool on) {
            QTimer::singleShot(0, this, [this, id, flag, on] { updateEventStatus(id, flag, on); });
        });
        return box;
    };
    auto *pair = new QHBoxLayout;
    pair->addWidget(
        flagBox(L("已解锁", "Unlocked"), QStringLiteral("CeUnlocked"), QStringLiteral("is_unlocked"), unlocked));
    pair->addWidget(
        flagBox(L("已完成", "Completed"), QStringLiteral("CeCompleted"), QStringLiteral("is_complete"), complete));
    column->addLayout(pair);
    column->addWidget(
        flagBox(L("进行中", "In progress"), QStringLiteral("CeActive"), QStringLiteral("is_active"), active));
    return card;
}

// A change is run more than once: here on m_state, in saveWith() on the stored data, and perhaps
// again on top of an earlier save's result. It must therefore carry its values by copy and give
// the same outcome when repeated.
void ChatEventBookSettingsPage::change(ChatEventBookState::Change change, QString doneToast) {
    change(m_state);
    rebuild();
    m_pending.push_back({std::move(change), std::move(doneToast)});
    // One drain at a time, so that two saves from this page cannot both read the old chat and the
    // later one overwrite the earlier.
    if (!m_draining) fireAndForget(drain());
}

QCoro::Task<> ChatEventBookSettingsPage::drain() {
    QPointer<ChatEventBookSettingsPage> self(this);
    m_draining = true;
    while (self && !m_pending.empty()) {
        // Taken out before the save, so that m_pending holds only later changes, which is what
        // saveWith() replays. A change that fails is not put back.
        Pending next = std::move(m_pending.front());
        m_pending.pop_front();
        // A failing store reaches the handler of uncaught errors; later changes still save.
        try {
            co_await saveWith(std::move(next.change), std::move(next.doneToast));
        } catch (...) {
            reportUncaughtError(std::current_exception());
        }
        // Comes after each attempt, also after one that warned or threw, unless the page is gone.
        if (self) emit saveFinished();
    }
    if (self) m_draining = false;
}

// Reads the chat again instead of relying on m_record, so that changes made to its other fields
// since the page opened are kept; just eventData is replaced.
QCoro::Task<> ChatEventBookSettingsPage::saveWith(ChatEventBookState::Change change, QString doneToast) {
    QPointer<ChatEventBookSettingsPage> self(this);
    const std::vector<Json> books = m_books;
    StorageService storage(Preferences::instance());
    const QString chatId = str(m_record, "id");
    Json stored;
    if (!chatId.isEmpty()) stored = co_await storage.chats().getChatRecord(chatId);
    if (!self) co_return;
    // A chat without an id, or one the store does not return, falls back to the record the page
    // holds.
    if (!stored.is_object() || stored.empty()) stored = m_record;
    ChatEventBookState fresh(EventState::eventDataOf(stored), books);
    change(fresh);
    if (!fresh.saveable()) {
        ToastUtils::showWarning(QStringLiteral("数据结构异常，保存失败"));
        co_return;
    }
    stored["eventData"] = fresh.data();
    co_await storage.chats().saveChatMetaData(stored);
    if (!self) co_return;
    m_record = std::move(stored);
    // Later changes already shown stay shown: they are applied again on top.
    m_state = fresh;
    // Say a first change is being stored while a second is made: fresh holds just the first, and
    // without this replay the second would vanish from the page until its own save.
    for (const Pending &p : m_pending) p.change(m_state);
    rebuild();
    ToastUtils::showInfo(doneToast.isEmpty() ? QStringLiteral("事件书设置已保存") : doneToast);
}

void ChatEventBookSettingsPage::toggleEventBookEnabled(bool on) {
    // The change carries its own copy of the books, because it may run again after this call has
    // returned.
    const std::vector<Json> books = m_books;
    change([on, books](ChatEventBookState &s) { s.setEnabled(on, books); });
}

void ChatEventBookSettingsPage::toggleAutoDetect(bool on) {
    change([on](ChatEventBookState &s) { s.setAutoDetect(on); });
}

void ChatEventBookSettingsPage::selectEventBook(const QString &id) {
    // Tried on a copy first, since selectBook answers false for the book already chosen. When it
    // answers true the copy is dropped, and change() does the selection on m_state and on the
    // stored chat.
    ChatEventBookState probe = m_state;
    if (!probe.selectBook(id)) {
        // The same book again: its entry is made sure of, nothing is stored.
        m_state = probe;
        rebuild();
        return;
    }
    change([id](ChatEventBookState &s) { s.selectBook(id); });
}

void ChatEventBookSettingsPage::updateEventStatus(const QString &eventId, const QString &flag, bool value) {
    change([eventId, flag, value](ChatEventBookState &s) { s.updateEventStatus(eventId, flag, value); });
}

// A chosen id without a matching book still asks, under the default name; resetEventBookStatus()
// then ends with a warning.
QCoro::Task<> ChatEventBookSettingsPage::confirmReset() {
    QPointer<ChatEventBookSettingsPage> self(this);
    const auto id = m_state.selectedBookId();
    const Json *book = id ? EventState::findBook(m_books, *id) : nullptr;
    const QString name = book ? EventBookRules::bookName(*book) : EventBookRules::defaultBookName();
    const QString quoted = QLatin1Char('"') + name + QLatin1Char('"');
    TypedConfirmDialog::Options o;
    o.name = QStringLiteral("CeResetDialog");
    o.title = L("确认重置", "Confirm Reset");
    o.hint = L("请输入\"reset\"以确认重置", "Please enter \"reset\" to confirm reset");
    o.lines = {L(QStringLiteral("您即将重置事件书") + quoted + QStringLiteral("的所有事件记录，重置后进度将会丢失"),
                 QStringLiteral("You are about to reset all event records for event book ") + quoted +
                     QStringLiteral(", resetting will result in lost progress")),
               o.hint};
    o.word = QStringLiteral("reset");
    o.wrongWord = L("输入不正确", "Input incorrect");
    o.yesText = L("重置", "Reset");
    const bool yes = co_await TypedConfirmDialog::ask(this, o);
    if (self && yes) resetEventBookStatus();
}

// Both checks come before change(), so that a reset without a matching book queues nothing and
// shows no success message.
void ChatEventBookSettingsPage::resetEventBookStatus() {
    const auto id = m_state.selectedBookId();
    if (!id) {
        ToastUtils::showWarning(L("未选择事件书", "No event book selected"));
        return;
    }
    if (!EventState::findBook(m_books, *id)) {
        ToastUtils::showWarning(L("找不到选中的事件书", "No selected event book"));
        return;
    }
    change([](ChatEventBookState &s) { s.resetSelectedBook(); }, L("事件记录已重置", "Event record reset success"));
}
