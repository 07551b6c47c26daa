/*
 * Shows the room's messages as lazily built rows, read from a shared snapshot with an overlay of
 * single messages that were replaced since. setData and updateMessage change that data and then
 * tell the row list, which calls back for count, key, revision and content. When more messages can
 * be loaded, row 0 is the load-more row and each message sits one row below its own index, so
 * every crossing between the two numberings adds or subtracts that one. User actions leave through
 * m_callbacks, with a confirmation before a delete.
 */
#include "widgets/group_chat/GroupChatMessageList.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "services/group_chat/GroupBubbleRules.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/group_chat/GroupChatBubble.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/progress/Spinner.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/rows/SwipeRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtGlobal>
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr int kNearBottom = 150;

// Builds one swipe background: a round icon held at `side` by a stretch on the opposite side. The
// radius of 18 is half the label's 36, which makes the circle.
QWidget *circle(QWidget *parent, const QColor &colour, const QString &icon, Qt::Alignment side) {
    auto *bg = new QWidget(parent);
    auto *layout = new QHBoxLayout(bg);
    layout->setContentsMargins(16, 0, 16, 0);
    auto *dot = new QLabel(bg);
    dot->setFixedSize(36, 36);
    dot->setAlignment(Qt::AlignCenter);
    dot->setPixmap(AppIcons::material(icon, Qt::white, 20).pixmap(20, 20));
    dot->setStyleSheet(QStringLiteral("background:%1;border-radius:18px;").arg(colour.name()));
    if (side == Qt::AlignRight) layout->addStretch();
    layout->addWidget(dot);
    if (side == Qt::AlignLeft) layout->addStretch();
    return bg;
}

// The bytes of a text value, empty when it is absent or no text.
std::string_view textBytes(const Json &record, const char *key) {
    // The view points into `record` and is valid only while that value lives unchanged; callers
    // that keep the text copy it into a std::string.
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? std::string_view(it->get_ref<const std::string &>())
                                                 : std::string_view();
}

void clearRow(QWidget *row) {
    QLayout *layout = row->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Out of the row at once, so a later look-up never finds it.
            w->hide();
            w->setParent(nullptr);
            // Deletion waits for the event loop, because the row may be refilled from a signal of
            // a widget inside it, such as a click on the load-more button.
            w->deleteLater();
        }
        // takeAt hands the item over to the caller, and deleting it leaves its widget alone.
        delete item;
    }
}

} // namespace

GroupChatMessageList::GroupChatMessageList(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("groupChatMessageList"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_list = new LazyRowList(this);
    m_list->setObjectName(QStringLiteral("groupMessageRows"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStickToEnd(true);
    // The first frame builds the rows in view alone; the rows around them follow a turn each.
    m_list->setPrefetch(true);
    layout->addWidget(m_list);
    // The index passed to these functions is a row index, so it counts the load-more row. Only
    // `update` emits rowUpdated; a first build does not.
    LazyRowList::Source source;
    source.count = [this] { return itemCount(); };
    source.key = [this](int index) -> QString {
        if (m_hasMore && index == 0) return QStringLiteral("load-more");
        // "<timestamp>#<id>", made as one text (a reload asks it of every message).
        const Json &m = messageAt(size_t(index - (m_hasMore ? 1 : 0)));
        std::string key(textBytes(m, "timestamp"));
        key += '#';
        // An integer id is written plainly and any other as JSON, so 7 gives "#7" and the string
        // "7" gives "#\"7\"". A message without an id ends in a bare "#".
        if (const auto id = m.find("id"); id != m.end())
            key += id->is_number_integer() ? std::to_string(id->get<qint64>()) : id->dump();
        return QString::fromStdString(key);
    };
    source.revision = [this](int index) { return revisionOf(index); };
    source.build = [this](int index) { return buildRow(index); };
    source.update = [this](QWidget *row, int index) {
        updateRow(row, index);
        emit rowUpdated(index);
    };
    m_list->setSource(std::move(source));
}

// With 30 messages and more to load there are 31 rows, and message 0 is row 1.
int GroupChatMessageList::itemCount() const { return int(messageCount()) + (m_hasMore ? 1 : 0); }

// Takes a message index, not a row index, which must be below messageCount(). The overlay wins
// over the snapshot, so readers see a replaced message without the shared vector being copied or
// changed.
const Json &GroupChatMessageList::messageAt(size_t messageIndex) const {
    if (!m_changed.empty())
        if (const auto it = m_changed.find(messageIndex); it != m_changed.end()) return it->second;
    return (*m_messages)[messageIndex];
}

void GroupChatMessageList::setData(Messages messages, const Json &chatRecord, const std::vector<Json> &roles,
                                   bool hasMore, bool isLoadingMore) {
    // A null snapshot is treated as an empty one, so the code below can dereference the pointer.
    if (!messages) messages = std::make_shared<const std::vector<Json>>();
    // The common case while a reply streams: the same rows, one text changed. Only that row
    // is updated; nothing else is rebuilt or measured.
    if (messages->size() == messageCount() && hasMore == m_hasMore && isLoadingMore == m_loadingMore &&
        chatRecord == m_chatRecord && roles.size() == m_roles.size()) {
        std::vector<int> changed;
        bool sameRows = true;
        // The same pointer means the same vector, so the full comparison is skipped and only the
        // overlay is checked. Entries that differ go back to the snapshot's version.
        if (messages == m_messages) {
            // The snapshot held (the room redrew its flags or its bar): only a message handed
            // over since can differ from it.
            for (const auto &[i, held] : m_changed)
                if (held != (*messages)[i]) changed.push_back(int(i));
        } else {
            for (size_t i = 0; i < messages->size() && sameRows; ++i) {
                const Json &a = (*messages)[i];
                // Compared through messageAt, so a message already replaced by updateMessage
                // counts as unchanged when the new snapshot holds the same value.
                const Json &b = messageAt(i);
                // Another id at the same position means the rows have moved, which ends the scan
                // and leads to a full reload. Two messages that both lack an id pass as the same
                // row.
                if (a.value("id", Json()) != b.value("id", Json())) sameRows = false;
                else if (a != b) changed.push_back(int(i));
            }
        }
        if (sameRows) {
            // The new data is in place before rowChanged is called, since the list's callbacks
            // read through messageAt. If message 39 changed below a load-more row, row 40 is
            // reported.
            m_messages = std::move(messages);
            m_changed.clear();
            std::sort(changed.begin(), changed.end());
            for (int i : changed) m_list->rowChanged(i + (m_hasMore ? 1 : 0));
            return;
        }
    }
    // The list is read from the newest end: the first messages shown start there, and only
    // the rows in view are built for the first frame.
    const bool firstMessages = messageCount() == 0 && !messages->empty();
    m_messages = std::move(messages);
    // Overlay entries are keyed by position in the old snapshot and would cover the wrong messages
    // in the new one.
    m_changed.clear();
    m_chatRecord = chatRecord;
    m_roles = roles;
    m_hasMore = hasMore;
    m_loadingMore = isLoadingMore;
    // The mask and the speech model are kept as text so that revisionOf can hash them for each row
    // without serialising the record again.
    m_userLook = m_chatRecord.contains("mask") ? m_chatRecord["mask"].dump() : std::string();
    m_speechModel = m_chatRecord.contains("api") && m_chatRecord["api"].is_object()
                        ? std::string(textBytes(m_chatRecord["api"], "speechModel"))
                        : std::string();
    if (firstMessages) m_list->reloadAtEnd();
    else m_list->reload();
}

// Replaces one message without a new snapshot. An index out of range or a different id at that
// index returns false and changes nothing, which protects against an index taken from an older
// list. The replacement lasts until the next setData.
bool GroupChatMessageList::updateMessage(int messageIndex, const Json &message) {
    if (messageIndex < 0 || size_t(messageIndex) >= messageCount()) return false;
    if (messageAt(size_t(messageIndex)).value("id", Json()) != message.value("id", Json())) return false;
    m_changed[size_t(messageIndex)] = message;
    m_list->rowChanged(messageIndex + (m_hasMore ? 1 : 0));
    return true;
}

quint64 GroupChatMessageList::revisionOf(int index) const {
    // The load-more row has two states, a button (1) and a spinner (2), so a change of the loading
    // flag changes its revision.
    if (m_hasMore && index == 0) return m_loadingMore ? 2 : 1;
    const Json &m = messageAt(size_t(index - (m_hasMore ? 1 : 0)));
    // A hash of the stored bytes (a reload asks it of every message). The user's look follows
    // the chat's mask; a reply's follows its own row.
    const std::string_view role = textBytes(m, "role");
    size_t h = 0;
    // Each part's hash seeds the next, so the order of the parts matters, and the added 1 lets
    // even an empty part alter the value.
    for (const std::string_view part : {textBytes(m, "content"), role, textBytes(m, "sender")})
        h = qHashBits(part.data(), part.size(), h) + 1;
    if (role == "user") h = qHashBits(m_userLook.data(), m_userLook.size(), h) + 1;
    // The speech model is hashed for every message, so choosing another one gives the rows new
    // revisions.
    h = qHashBits(m_speechModel.data(), m_speechModel.size(), h);
    return quint64(h) + 3;
}

QWidget *GroupChatMessageList::buildRow(int index) {
    // The row is a bare container with an empty layout. Building goes through updateRow as well,
    // so a new row and a refreshed one are filled by the same code.
    auto *row = new QWidget;
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    updateRow(row, index);
    return row;
}

void GroupChatMessageList::updateRow(QWidget *row, int index) {
    if (m_hasMore && index == 0) {
        // The load-more row is always refilled from nothing, as it switches between spinner and
        // button.
        clearRow(row);
        auto *holder = new QWidget(row);
        auto *h = new QHBoxLayout(holder);
        h->setContentsMargins(0, 8, 0, 8);
        h->addStretch();
        if (m_loadingMore) {
            auto *spinner = new Spinner(20, 2, Qt::gray, holder);
            spinner->setObjectName(QStringLiteral("groupLoadMoreSpinner"));
            spinner->setFixedSize(20, 20);
            h->addWidget(spinner);
        } else {
            auto *button = new QPushButton(L("加载更多后续消息", "Load more messages"), holder);
            button->setObjectName(QStringLiteral("groupLoadMore"));
            button->setCursor(Qt::PointingHandCursor);
            button->setStyleSheet(QStringLiteral("QPushButton{color:white;font-weight:500;background:rgba(0,0,0,0.3);"
                                                 "border:none;border-radius:16px;padding:6px 16px;}"));
            connect(button, &QPushButton::clicked, this, [this] {
                if (m_callbacks.onLoadMore) m_callbacks.onLoadMore();
            });
            h->addWidget(button);
        }
        h->addStretch();
        row->layout()->addWidget(holder);
        return;
    }
    fillMessageRow(row, index - (m_hasMore ? 1 : 0));
}

void GroupChatMessageList::fillMessageRow(QWidget *row, int messageIndex) {
    const Json message = messageAt(size_t(messageIndex));
    const GroupBubbleRules::Look look = GroupBubbleRules::look(message, m_chatRecord, m_roles);
    // Either case gives the plain bubble, without swipe or actions. A reply that receives its
    // first text therefore changes form and its row is rebuilt once.
    const bool simple = look.isSystem || look.isLoading;
    // The same form again: only the text changes (a streamed chunk re-renders one bubble).
    if (auto *existing = row->findChild<GroupChatBubble *>(QString(), Qt::FindChildrenRecursively)) {
        // Reuse needs the full form before and after, plus the same sender, voice button and
        // avatar; these are fixed when the bubble is made, and setContent changes only the text.
        // Simple bubbles are always rebuilt.
        if (existing->isSimple() == simple && !simple && existing->property("sender").toString() == look.senderName &&
            existing->property("voice").toBool() == look.showVoiceButton &&
            existing->property("userLook").toString() == (look.avatar ? *look.avatar : QStringLiteral("-"))) {
            existing->setContent(str(message, "content"));
            existing->setProperty("message", QString::fromStdString(message.dump()));
            return;
        }
    }
    clearRow(row);
    // The callbacks are stored in widgets and can run after a dialog has closed, so they hold a
    // guarded pointer and test it before use.
    QPointer<GroupChatMessageList> self(this);
    auto current = [row]() { return Json::parse(row->property("message").toString().toStdString()); };
    GroupChatBubble::Callbacks callbacks;
    callbacks.onMention = [self, name = look.senderName] {
        if (self && self->m_callbacks.onMention) self->m_callbacks.onMention(name);
    };
    callbacks.onEdit = [self, current] {
        if (self && self->m_callbacks.onEdit) self->m_callbacks.onEdit(current());
    };
    callbacks.onDelete = [self, current] {
        if (!self) return;
        // The message is copied before the question is asked, so the answer applies to that
        // message even if the row has changed or gone meanwhile.
        const Json m = current();
        self->confirmDelete(m, [self, m](bool yes) {
            if (yes && self && self->m_callbacks.onDelete) self->m_callbacks.onDelete(m);
        });
    };
    callbacks.onVoice = [self, current] {
        if (self && self->m_callbacks.onVoice) self->m_callbacks.onVoice(current());
    };
    row->setProperty("message", QString::fromStdString(message.dump()));
    auto *bubble = new GroupChatBubble(message, look, callbacks);
    bubble->setProperty("sender", look.senderName);
    bubble->setProperty("voice", look.showVoiceButton);
    // "-" stands for no avatar, which keeps that case apart from an avatar that is an empty
    // string.
    bubble->setProperty("userLook", look.avatar ? *look.avatar : QStringLiteral("-"));
    if (simple) {
        bubble->setParent(row);
        row->layout()->addWidget(bubble);
        return;
    }
    auto *swipe = new SwipeRow(bubble, row);
    swipe->setObjectName(QStringLiteral("groupBubbleSwipe"));
    // Made when the row first moves: most bubbles are never dragged.
    swipe->setBackgrounds([swipe] {
        // The sides match the directions handled below: a drag from start to end uncovers delete
        // on the left, and one from end to start uncovers edit on the right.
        return std::pair<QWidget *, QWidget *>(
            circle(swipe, QColor(0xE5, 0x39, 0x35), QStringLiteral("delete"), Qt::AlignLeft),
            circle(swipe, Qt::black, QStringLiteral("edit"), Qt::AlignRight));
    });
    // Every path has to call `answer`, or the swipe would be left without a decision. For a delete
    // this only asks; the deletion itself runs in the dismissal handler, unlike the bubble's own
    // onDelete, which deletes as soon as the answer is yes.
    swipe->setConfirm([self, current](SwipeRow::Direction direction, std::function<void(bool)> answer) {
        if (!self) return answer(false);
        const Json m = current();
        if (direction == SwipeRow::Direction::EndToStart) {
            // Edit at once; the bubble always springs back.
            if (self->m_callbacks.onEdit) self->m_callbacks.onEdit(m);
            answer(false);
            return;
        }
        self->confirmDelete(m, std::move(answer));
    });
    swipe->setOnDismissed([self, current](SwipeRow::Direction direction) {
        // Only the delete direction acts here, as an edit has already been passed on during the
        // confirmation.
        if (direction == SwipeRow::Direction::StartToEnd && self && self->m_callbacks.onDelete)
            self->m_callbacks.onDelete(current());
    });
    row->layout()->addWidget(swipe);
}

void GroupChatMessageList::confirmDelete(const Json &, std::function<void(bool)> answer) {
    // The lambda captures nothing and takes its data as parameters, which are copied into the
    // coroutine's frame. Captures would live in `run`, which is gone when confirmDelete returns
    // while the dialog is still open.
    auto run = [](QPointer<GroupChatMessageList> self, std::function<void(bool)> reply) -> QCoro::Task<> {
        const bool yes = co_await DialogAwait::ask(
            self, QStringLiteral("groupConfirmDelete"), L("确认删除", "Confirm Delete"),
            L("确定要删除这条消息吗？", "Are you sure you want to delete this message?"), L("取消", "Cancel"),
            L("确定", "Confirm"));
        // The list can be destroyed while the dialog waits; the answer is then no, whatever was
        // pressed.
        reply(yes && self);
    };
    fireAndForget(run(QPointer<GroupChatMessageList>(this), std::move(answer)));
}

// Distances are in pixels and the limit itself counts as near: with a maximum offset of 1000, an
// offset of 850 returns true and 849 returns false.
bool GroupChatMessageList::isNearBottom() const {
    return m_list->maxScrollOffset() - m_list->scrollOffset() <= kNearBottom;
}

void GroupChatMessageList::scrollToBottom() { m_list->scrollToEnd(true, 300); }
