/*
 * Shows a chat's messages as rows of a lazily built list, with special rows above them: a hint,
 * then a load-more row or a button for earlier topics. The constructor hands LazyRowList a set of
 * callbacks that map row numbers to message indexes and give each row a key, a revision and a
 * widget. Model resets and setData rebuild the row plan at once, while content changes are
 * gathered for up to a frame and passed on row by row. Two generation counters feed the revisions,
 * so a change of settings reaches rows whose message stayed the same.
 */
#include "widgets/chat/ChatMessageList.h"

#include "l10n/L.h"
#include "services/chat/pipeline/ChatMessageModel.h"
#include "utils/files/PathUtils.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <utility>

namespace {
// Lightness runs from 0 to 255, so the middle of the range separates dark from light surfaces.
bool isDark() { return AppTheme::colors().surface.lightness() < 128; }

// Reads a field as text whatever its JSON type: a string comes back as it is, a number such as
// 1700 as "1700". A missing key, a null or a record that is no object gives an empty string, so
// callers need to test only for empty.
QString textOf(const Json &record, const char *key) {
    if (!record.is_object()) return QString();
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return QString();
    return it->is_string() ? toQString(it->get_ref<const std::string &>()) : dumpJson(*it);
}

// A rounded pill of white text.
class Pill : public QLabel {
public:
    Pill(const QString &text, int padX, int padY, QWidget *parent) : QLabel(text, parent) {
        setTextFormat(Qt::PlainText);
        setContentsMargins(padX, padY, padX, padY);
        QFont f = font();
        f.setPixelSize(12);
        f.setWeight(QFont::Medium);
        setFont(f);
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        setPalette(pal);
    }

protected:
    // The theme is read at paint time, so a repaint is enough to follow a change between dark and
    // light.
    void paintEvent(QPaintEvent *e) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(isDark() ? QColor(0, 0, 0, int(0.3 * 255)) : QColor(255, 255, 255, int(0.3 * 255)));
        p.drawRoundedRect(QRectF(rect()), 16, 16);
        // Closes this painter before QLabel opens its own, because Qt allows one active painter on
        // a widget at a time. The background has to come first or it would cover the text.
        p.end();
        QLabel::paintEvent(e);
    }
};

// A centred row with vertical space.
QWidget *centred(QWidget *child, int space) {
    // The row has no parent yet and takes over the child; whoever receives it must place it in a
    // parent or delete it.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, space, 0, space);
    layout->addStretch(1);
    child->setParent(row);
    layout->addWidget(child);
    layout->addStretch(1);
    return row;
}

// The whole row takes the click, not just the pill. It has no Q_OBJECT macro, which is why
// updateRow finds it with dynamic_cast. It keeps its own copy of the callback and the loading
// flag, so both go stale unless set() runs again.
class LoadMoreRow : public QWidget {
public:
    explicit LoadMoreRow(QWidget *parent = nullptr) : QWidget(parent) {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 16, 0, 16);
        layout->addStretch(1);
        m_spinner = new Spinner(20, 2, QColor(158, 158, 158), this);
        m_pill = new Pill(L("加载更多后续消息", "Load more messages"), 16, 8, this);
        layout->addWidget(m_spinner);
        layout->addWidget(m_pill);
        layout->addStretch(1);
        setCursor(Qt::PointingHandCursor);
    }
    // Exactly one of spinner and pill is shown. The text is set again each time because the
    // language may have changed since the row was built.
    void set(bool loading, std::function<void()> onLoad) {
        m_loading = loading;
        m_onLoad = std::move(onLoad);
        m_spinner->setVisible(loading);
        m_pill->setVisible(!loading);
        m_pill->setText(L("加载更多后续消息", "Load more messages"));
    }
    bool isLoading() const { return m_loading; }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override {
        // The second click of a double click is not a second request: the first page may have
        // arrived already, and the user asked for one.
        const bool second = std::exchange(m_doubleClicked, false);
        // Clicks while a page is loading are dropped, as are those of other buttons; an empty
        // callback leaves the row inactive.
        if (!second && !m_loading && e->button() == Qt::LeftButton && m_onLoad) m_onLoad();
        e->accept();
    }
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    // Qt sends press, release, double click, release: the first release loads, this flag makes the
    // second one do nothing, and that release clears it so that a later click counts again.
    void mouseDoubleClickEvent(QMouseEvent *e) override {
        m_doubleClicked = true;
        e->accept();
    }

private:
    Spinner *m_spinner;
    Pill *m_pill;
    bool m_loading = false;
    bool m_doubleClicked = false;
    std::function<void()> m_onLoad;
};
} // namespace

ChatMessageList::ChatMessageList(QWidget *parent) : LazyRowList(parent) {
    setObjectName(QStringLiteral("chatMessageList"));
    // Single shot, started by the first change: changes arriving within the 16 ms join the same
    // flush.
    m_frame.setSingleShot(true);
    m_frame.setInterval(16);
    connect(&m_frame, &QTimer::timeout, this, &ChatMessageList::flush);
    setPrefetch(true);
    Source s;
    // calculateItemCount leaves out the hint at row 0, hence the one added here.
    s.count = [this] { return calculateItemCount() + 1; };
    // Keys identify a row across reloads, even when its number shifts because the load-more row
    // came or went. The "m:" prefix keeps message ids apart from the fixed "#" keys.
    s.key = [this](int row) {
        switch (rowKind(row)) {
        case RowKind::Hint: return QStringLiteral("#hint");
        case RowKind::LoadMore: return QStringLiteral("#more");
        case RowKind::Topics: return QStringLiteral("#topics");
        case RowKind::Empty: return QStringLiteral("#empty%1").arg(row);
        case RowKind::Bubble: break;
        }
        const Json &m = m_model->message(messageIndexOf(row));
        QString id = textOf(m, "id");
        // Without an id the timestamp stands in, and the index tells equal timestamps apart: 1700
        // at index 3 becomes "m:1700#3". The message index is used, not the row, so the load-more
        // row does not alter it.
        if (id.isEmpty()) id = textOf(m, "timestamp") + QStringLiteral("#") + QString::number(messageIndexOf(row));
        return QStringLiteral("m:") + id;
    };
    // A row whose revision differs from the one before needs updating. Special rows share one
    // counter that each setData raises.
    s.revision = [this](int row) {
        const int i = messageIndexOf(row);
        if (i < 0) return m_specialGeneration;
        // The last bubble differs (Undo instead of Backtrack).
        return ((m_appearanceGeneration << 40) + m_model->revision(i)) * 2 + (i + 1 == messageCount() ? 1 : 0);
    };
    s.build = [this](int row) { return buildRow(row); };
    s.update = [this](QWidget *w, int row) { updateRow(w, row); };
    // Bubbles of messages that left the window become bubbles of the ones entering it.
    s.recycle = [this](QWidget *w, int row) {
        auto *bubble = qobject_cast<ChatBubble *>(w);
        // Answers false for special rows on either side, and also when the bubble itself declines
        // the new message.
        return bubble && rowKind(row) == RowKind::Bubble && bubble->recycle(paramsFor(messageIndexOf(row)));
    };
    setSource(std::move(s));
}

int ChatMessageList::messageCount() const { return m_model ? m_model->rowCount() : 0; }

// Rows below the hint. Three messages with more to load give 4; an empty chat with histories gives
// 1, the row that rowKind turns into the load-more row or, failing that, the topics button.
int ChatMessageList::calculateItemCount() const {
    const int count = messageCount();
    if (count == 0 && m_data.hasChatHistories) return 1;
    return count + (m_data.hasMoreMessages ? 1 : 0);
}

// The order of the tests matters: with no messages, load-more wins over topics for row 1. Empty is
// the fallback for a row number beyond the current messages.
ChatMessageList::RowKind ChatMessageList::rowKind(int row) const {
    if (row == 0) return RowKind::Hint;
    if (row == 1 && m_data.hasMoreMessages) return RowKind::LoadMore;
    if (row == 1 && messageCount() == 0 && m_data.hasChatHistories) return RowKind::Topics;
    return messageIndexOf(row) >= 0 ? RowKind::Bubble : RowKind::Empty;
}

// Maps a row to its message, or -1 for special and out-of-range rows. With three messages and a
// load-more row, rows 2 to 4 are messages 0 to 2; without that row, rows 1 to 3 are. The offset of
// 2 or 1 is repeated in flush and bubbleAt, so all three must change together.
int ChatMessageList::messageIndexOf(int row) const {
    if (row == 0) return -1;
    const int count = messageCount();
    if (row == 1 && (m_data.hasMoreMessages || (count == 0 && m_data.hasChatHistories))) return -1;
    const int i = row - (m_data.hasMoreMessages ? 2 : 1);
    return i >= 0 && i < count ? i : -1;
}

QString ChatMessageList::localAddress(const QString &value) {
    if (value.startsWith(QLatin1String("rel://"))) {
        const QString resolved = PathUtils::getAbsolutePath(value);
        if (resolved.startsWith(QLatin1String("file://"))) return resolved;
        if (resolved.startsWith(QLatin1Char('/'))) return QStringLiteral("file://") + resolved;
        return resolved;
    }
    if (value.startsWith(QLatin1Char('/'))) return QStringLiteral("file://") + value;
    return value;
}

// Builds the role and mask objects the bubbles share, with picture paths made into addresses. Both
// keys are present in the result, as null where the record has none.
Json ChatMessageList::environmentFor(const Json &record) {
    Json env = Json::object();
    // Takes its object by value, so the record keeps its original paths. Missing, empty and
    // non-string fields are left as they are.
    auto convert = [](Json copy, std::initializer_list<const char *> keys) {
        for (const char *key : keys) {
            const auto it = copy.find(key);
            if (it != copy.end() && it->is_string() && !it->get_ref<const std::string &>().empty())
                *it = fromQString(localAddress(toQString(it->get_ref<const std::string &>())));
        }
        return copy;
    };
    const auto role = record.is_object() ? record.find("role") : record.end();
    if (record.is_object() && role != record.end())
        env["role"] = role->is_object() ? convert(*role, {"avatar", "background"}) : *role;
    else env["role"] = nullptr;
    const auto mask = record.is_object() ? record.find("mask") : record.end();
    // Unlike role, which is passed on whatever its type, a mask that is not an object becomes
    // null.
    env["mask"] = record.is_object() && mask != record.end() && mask->is_object() ? convert(*mask, {"avatar"}) : Json();
    return env;
}

void ChatMessageList::setModel(ChatMessageModel *model) {
    // The old model's connections go first, or its later signals would mark or reload rows that
    // now belong to the new model.
    for (const QMetaObject::Connection &c : std::as_const(m_modelConnections)) disconnect(c);
    m_modelConnections.clear();
    m_model = model;
    if (model) {
        m_modelConnections << connect(model, &QAbstractItemModel::dataChanged, this,
                                      [this](const QModelIndex &first, const QModelIndex &last) {
                                          rowsChanged(first.row(), last.row());
                                      })
                           << connect(model, &QAbstractItemModel::modelReset, this, &ChatMessageList::rowsReset)
                           << connect(model, &QAbstractItemModel::rowsInserted, this, &ChatMessageList::rowsReset)
                           << connect(model, &QAbstractItemModel::rowsRemoved, this, &ChatMessageList::rowsReset)
                           << connect(model, &QObject::destroyed, this, [this] {
                                  // By the time destroyed is emitted the model's own part is gone,
                                  // so the pointer must be cleared before rowsReset asks for the
                                  // message count. The list then counts as empty, and the next
                                  // messages to arrive are treated as an opening.
                                  m_model = nullptr;
                                  m_modelConnections.clear();
                                  rowsReset();
                              });
    }
    rowsReset();
}

void ChatMessageList::rowsReset() {
    // Messages arriving in a list that showed none (a chat opening) start at the end. Until
    // that opening's first frame is painted, a reload (the page handing over its data, the
    // load-more row coming) builds only rows in view as well: the rows around the view follow
    // one per event-loop turn, as after the opening, rather than all before the first frame.
    const bool opening = m_shownCount == 0 && messageCount() > 0;
    m_shownCount = messageCount();
    // Indexes gathered before the reset may now point at other messages; a timer still running
    // then finds nothing to do.
    m_dirty.clear();
    if (opening) {
        m_openingUnpainted = true;
        reloadAtEnd();
    } else if (m_openingUnpainted) {
        reloadInView();
    } else {
        reload();
    }
}

bool ChatMessageList::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::Paint) m_openingUnpainted = false;
    return LazyRowList::viewportEvent(event);
}

// Clips the range to the existing messages. A running timer is not restarted, so a steady stream
// of changes still reaches the screen every frame instead of being put off until it pauses.
void ChatMessageList::rowsChanged(int first, int last) {
    for (int i = std::max(0, first); i <= last && i < messageCount(); ++i) m_dirty.insert(i);
    if (!m_dirty.isEmpty() && !m_frame.isActive()) m_frame.start();
}

void ChatMessageList::setData(ChatMessageListData data) {
    // Must be worked out before the move below replaces the old data. These are the settings that
    // affect how every bubble looks; when none changed, the bubbles keep their revisions and just
    // the special rows get a new one.
    const bool recordChanged = data.chatRecord != m_data.chatRecord || data.fontSize != m_data.fontSize ||
                               data.showRoleAvatar != m_data.showRoleAvatar ||
                               data.showMaskAvatar != m_data.showMaskAvatar || data.showRoleName != m_data.showRoleName;
    m_data = std::move(data);
    if (recordChanged) {
        m_appearance = BubbleAppearance::fromRecord(m_data.chatRecord);
        m_environment = environmentFor(m_data.chatRecord);
        ++m_appearanceGeneration;
    }
    ++m_specialGeneration;
    rowsReset();
}

void ChatMessageList::flush() {
    // Takes the set out before the loop, so a change reported during it goes into a fresh set
    // rather than the one being walked.
    const QSet<int> dirty = std::exchange(m_dirty, {});
    for (int index : dirty) rowChanged(index + (m_data.hasMoreMessages ? 2 : 1));
}

// Gathers everything a bubble needs from the message, the chat record and the list's data. The
// index must be valid and the model set; callers make sure of that through rowKind or
// messageIndexOf.
ChatBubbleParams ChatMessageList::paramsFor(int i) const {
    const Json &m = m_model->message(i);
    const Json &record = m_data.chatRecord;
    ChatBubbleParams p;
    p.message = m;
    // Null when the record is no object or lacks the key.
    auto field = [&record](const char *key) {
        const auto it = record.is_object() ? record.find(key) : record.end();
        return record.is_object() && it != record.end() ? *it : Json();
    };
    p.role = field("role");
    p.mask = field("mask");
    p.api = field("api");
    const QString role = textOf(m, "role");
    p.isUser = role == QLatin1String("user");
    p.isSystem = role == QLatin1String("system");
    // A message not from the user with no text yet counts as pending, system messages included.
    p.isPending = !p.isUser && textOf(m, "content").isEmpty();
    p.showRoleAvatar = m_data.showRoleAvatar;
    p.showMaskAvatar = m_data.showMaskAvatar;
    p.showRoleName = m_data.showRoleName;
    p.fontSize = m_data.fontSize;
    // A size given through setData wins; the record's own font_size is used when there is none,
    // and ignored unless it is a number.
    if (!p.fontSize) {
        const Json size = field("font_size");
        if (size.is_number()) p.fontSize = size.get<double>();
    }
    p.appearance = m_appearance;
    const QString chatId = textOf(record, "id");
    if (!chatId.isEmpty()) p.chatId = chatId;
    p.chatEnvironment = m_environment;
    p.isLastMessage = i + 1 == messageCount();
    p.onSpeak = m_data.onSpeak;
    p.onEdit = m_data.onEdit;
    p.onDelete = m_data.onDelete;
    p.onUndoOrBacktrack = m_data.onUndoOrBacktrack;
    p.onContinue = m_data.onContinue;
    return p;
}

// The cast yields null when the row's widget is not a bubble, so callers must check the result.
ChatBubble *ChatMessageList::bubbleAt(int messageIndex) const {
    return qobject_cast<ChatBubble *>(rowWidget(messageIndex + (m_data.hasMoreMessages ? 2 : 1)));
}

// Special rows are created without a parent, bubbles directly in the viewport. The object names
// set here are what updateRow searches for.
QWidget *ChatMessageList::buildRow(int row) {
    switch (rowKind(row)) {
    case RowKind::Hint: {
        auto *pill = new Pill(L("内容由AI生成，使用时请遵守当地法律", "AI-generated · May contain mistakes"), 12, 6,
                              nullptr);
        pill->setObjectName(QStringLiteral("aiHint"));
        return centred(pill, 12);
    }
    case RowKind::LoadMore: {
        auto *w = new LoadMoreRow;
        w->setObjectName(QStringLiteral("loadMore"));
        w->set(m_data.isLoadingMore, m_data.onLoadMore);
        return w;
    }
    case RowKind::Topics: {
        auto *button = new QPushButton(L("设置和查看历史话题", "Set or view topics"));
        button->setObjectName(QStringLiteral("topicsButton"));
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: rgba(0,0,0,77); border-radius: 20px; padding: 12px 20px;"
                           " color: rgba(255,255,255,153); font-weight: bold; border: none; }"));
        // Looks up the callback at the moment of the click, so a later setData takes effect
        // without touching the button.
        connect(button, &QPushButton::clicked, this, [this] {
            if (m_data.onOpenChatManagement) m_data.onOpenChatManagement();
        });
        return centred(button, 30);
    }
    case RowKind::Empty: return new QWidget;
    case RowKind::Bubble: break;
    }
    return new ChatBubble(paramsFor(messageIndexOf(row)), viewport());
}

// Brings an existing widget up to date in place. The type of the widget decides what is done, and
// the hint and topics button are searched for inside the row that centred() wrapped around them.
void ChatMessageList::updateRow(QWidget *widget, int row) {
    const int i = messageIndexOf(row);
    if (auto *bubble = qobject_cast<ChatBubble *>(widget); bubble && i >= 0) {
        bubble->setParams(paramsFor(i));
        return;
    }
    if (auto *more = dynamic_cast<LoadMoreRow *>(widget)) more->set(m_data.isLoadingMore, m_data.onLoadMore);
    // Texts follow the language.
    if (auto *hint = widget->findChild<QLabel *>(QStringLiteral("aiHint")))
        hint->setText(L("内容由AI生成，使用时请遵守当地法律", "AI-generated · May contain mistakes"));
    if (auto *topics = widget->findChild<QPushButton *>(QStringLiteral("topicsButton")))
        topics->setText(L("设置和查看历史话题", "Set or view topics"));
}
