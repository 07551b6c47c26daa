/*
 * Keeps a chat's message window and the list rows derived from it in step with the message
 * manager. Notices from the manager and the page's own edits take one of two paths: a small change
 * touches the affected entry and signals its row, while a change that could shift rows rebuilds
 * everything through setWindow. The hidden flags and revisions run parallel to the window and must
 * change along with it. The window signal comes last on both paths, when its receivers can read a
 * consistent state.
 */
#include "services/chat/pipeline/ChatMessageModel.h"

#include "services/chat/pipeline/ChatPipelineText.h"

#include <string>

namespace {

const QString kContinue = QStringLiteral("<Continue the Chat/>");

bool sameId(const Json &m, const std::string &id) {
    const auto it = m.find("id");
    return it != m.end() && it->is_string() && it->get_ref<const std::string &>() == id;
}

// Borrows the id from inside the message: the pointer holds only as long as that message stays
// unchanged.
const std::string *idOf(const Json &m) {
    if (!m.is_object()) return nullptr;
    const auto it = m.find("id");
    return it != m.end() && it->is_string() ? &it->get_ref<const std::string &>() : nullptr;
}

} // namespace

ChatMessageModel::ChatMessageModel(QObject *parent) : QAbstractListModel(parent) {}

ChatMessageModel::~ChatMessageModel() = default;

bool ChatMessageModel::isHiddenContinue(const Json &m) {
    // Cheap first: only a text holding the tag can be a hidden continue request.
    if (!m.is_object()) return false;
    const auto it = m.find("content");
    if (it == m.end() || !it->is_string() ||
        it->get_ref<const std::string &>().find("<Continue the Chat/>") == std::string::npos)
        return false;
    // The whole trimmed content must be the tag, so a message that merely quotes it among other
    // words remains visible.
    return ChatText::trimmed(ChatText::field(m, "content")) == kContinue;
}

std::vector<Json> ChatMessageModel::withoutHidden(const std::vector<Json> &messages) {
    std::vector<Json> kept;
    kept.reserve(messages.size());
    for (const Json &message : messages)
        if (!isHiddenContinue(message)) kept.push_back(message);
    return kept;
}

void ChatMessageModel::setManager(const std::shared_ptr<MessageManager> &manager) {
    // The old subscription goes first, so that null leaves the model with none. The manager itself
    // is held weakly and is not kept alive by the model.
    m_listening.reset();
    m_manager = manager;
    if (!manager) return;
    MessageManager::Listener listener;
    listener.changed = [this](const std::vector<Json> &list) { onList(list); };
    listener.messageChanged = [this](const Json &message) { onChanged(message); };
    listener.messageAdded = [this](const Json &message) { onAdded(message); };
    m_listening = manager->listen(std::move(listener));
}

// ---- the window ----

void ChatMessageModel::setWindow(std::vector<Json> window) {
    beginResetModel();
    // Worked out while the old window is still there to compare with. The comparison goes by
    // place: when B is removed from A, B, C, then A keeps its revision, but C now stands where B
    // was and gets a new one.
    std::vector<quint64> revisions(window.size(), 0);
    for (size_t i = 0; i < window.size(); ++i) {
        const bool same = i < m_window.size() && m_window[i] == window[i];
        revisions[i] = same ? m_revisions[i] : m_nextRevision++;
    }
    m_window = std::move(window);
    m_revisions = std::move(revisions);
    rebuildRows();
    endResetModel();
    emit windowChanged(Change::Reset);
}

// Maps rows to window entries. With a hidden entry between two shown ones, the rows are {0, 2}:
// window index 2 is row 1 and index 1 has no row.
void ChatMessageModel::rebuildRows() {
    m_hidden.assign(m_window.size(), 0);
    m_rows.clear();
    m_rows.reserve(m_window.size());
    for (size_t i = 0; i < m_window.size(); ++i) {
        m_hidden[i] = isHiddenContinue(m_window[i]) ? 1 : 0;
        if (!m_hidden[i]) m_rows.push_back(int(i));
    }
}

int ChatMessageModel::rowOf(size_t windowIndex) const {
    // Rows are in window order: the row is the number of shown entries before it.
    const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), int(windowIndex));
    return it != m_rows.end() && *it == int(windowIndex) ? int(it - m_rows.begin()) : -1;
}

// With an id, the newest entry carrying it wins and an unknown id gives -1, without falling back
// on comparing contents. Only a message without an id is looked up by equality, oldest first.
int ChatMessageModel::findIndex(const Json &message) const {
    if (const std::string *id = idOf(message)) {
        for (size_t i = m_window.size(); i-- > 0;)
            if (sameId(m_window[i], *id)) return int(i);
        return -1;
    }
    for (size_t i = 0; i < m_window.size(); ++i)
        if (m_window[i] == message) return int(i);
    return -1;
}

bool ChatMessageModel::setContent(const Json &message, const QString &content) {
    const int i = findIndex(message);
    if (i < 0) return false;
    const bool hidden = isHiddenContinue(Json{{"content", fromQString(content)}});
    // An edit that hides or reveals the message changes the number of rows, which dataChanged
    // cannot express, so it goes through a full reset.
    if (hidden != bool(m_hidden[size_t(i)])) {
        std::vector<Json> window = m_window;
        window[size_t(i)]["content"] = fromQString(content);
        setWindow(std::move(window));
        return true;
    }
    m_window[size_t(i)]["content"] = fromQString(content);
    m_revisions[size_t(i)] = m_nextRevision++;
    if (const int row = rowOf(size_t(i)); row >= 0) emit dataChanged(index(row), index(row));
    emit windowChanged(Change::Rows);
    return true;
}

bool ChatMessageModel::remove(const Json &message) {
    const int i = findIndex(message);
    if (i < 0) return false;
    // Edits a copy, because setWindow needs the old window intact to decide which revisions to
    // keep.
    std::vector<Json> window = m_window;
    window.erase(window.begin() + i);
    setWindow(std::move(window));
    return true;
}

// ---- the manager's notices ----

void ChatMessageModel::reloadFromManager() {
    // Once the manager is gone this does nothing and the last window stays.
    if (const auto manager = m_manager.lock()) setWindow(manager->messages());
}

void ChatMessageModel::onList(const std::vector<Json> &list) {
    // A streamed chunk changes a message or two in place: those rows alone. Compared without
    // copying, from the newest.
    if (list.size() == m_window.size()) {
        std::vector<size_t> changed;
        bool inPlace = true;
        for (size_t i = list.size(); i-- > 0;) {
            if (list[i] == m_window[i]) continue;
            changed.push_back(i);
            // A message that turns into (or out of) a hidden continue request changes the rows.
            if (changed.size() > 2 || isHiddenContinue(list[i]) != bool(m_hidden[i])) {
                inPlace = false;
                break;
            }
        }
        // A list identical to the window also takes this path: no row is signalled, but
        // windowChanged still goes out once.
        if (inPlace) {
            for (size_t i : changed) {
                m_window[i] = list[i];
                m_revisions[i] = m_nextRevision++;
                if (const int row = rowOf(i); row >= 0) emit dataChanged(index(row), index(row));
            }
            emit windowChanged(Change::Rows);
            return;
        }
    }
    setWindow(list);
}

void ChatMessageModel::onChanged(const Json &message) {
    const std::string *id = idOf(message);
    int i = -1;
    if (id) {
        for (size_t k = m_window.size(); k-- > 0;)
            if (sameId(m_window[k], *id)) {
                i = int(k);
                break;
            }
    }
    // The whole window again when the message cannot be placed or changes what is shown.
    if (i < 0 || isHiddenContinue(message) || m_hidden[size_t(i)]) return reloadFromManager();
    m_window[size_t(i)] = message;
    m_revisions[size_t(i)] = m_nextRevision++;
    if (const int row = rowOf(size_t(i)); row >= 0) emit dataChanged(index(row), index(row));
    emit windowChanged(Change::Rows);
}

void ChatMessageModel::onAdded(const Json &message) {
    const auto manager = m_manager.lock();
    // In step when the window is the manager's but the new message; else the whole window.
    if (!manager || m_window.size() + 1 != manager->windowSize()) return reloadFromManager();
    const bool hidden = isHiddenContinue(message);
    const int row = int(m_rows.size());
    // Qt requires this call before the rows change and endInsertRows after. A hidden message adds
    // no row, so it needs neither, yet it still joins the window and its parallel lists.
    if (!hidden) beginInsertRows(QModelIndex(), row, row);
    m_window.push_back(message);
    m_revisions.push_back(m_nextRevision++);
    m_hidden.push_back(hidden ? 1 : 0);
    if (!hidden) {
        m_rows.push_back(int(m_window.size() - 1));
        endInsertRows();
    }
    emit windowChanged(Change::Appended);
}

// ---- the rows ----

int ChatMessageModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant ChatMessageModel::data(const QModelIndex &index, int role) const {
    // Checks the row here because message() and revision() index without a check; their callers
    // must pass a row from 0 to rowCount() - 1.
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_rows.size())) return {};
    const Json &m = message(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case ContentRole: return ChatText::field(m, "content");
    case IdRole: return ChatText::field(m, "id");
    case RoleRole: return ChatText::field(m, "role");
    default: return {};
    }
}

QHash<int, QByteArray> ChatMessageModel::roleNames() const {
    return {{IdRole, "id"}, {RoleRole, "role"}, {ContentRole, "content"}};
}

const Json &ChatMessageModel::message(int row) const { return m_window[size_t(m_rows[size_t(row)])]; }

quint64 ChatMessageModel::revision(int row) const { return m_revisions[size_t(m_rows[size_t(row)])]; }

std::vector<Json> ChatMessageModel::shownMessages() const {
    std::vector<Json> out;
    out.reserve(m_rows.size());
    for (int i : m_rows) out.push_back(m_window[size_t(i)]);
    return out;
}

// Points into the window, so it must not be kept across a change of the window.
const Json *ChatMessageModel::lastShown() const { return m_rows.empty() ? nullptr : &m_window[size_t(m_rows.back())]; }
