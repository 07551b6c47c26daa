// The open story reader's state and operations.
#include "services/stories/StoryReaderSession.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Preferences.h"
#include "services/ai/AIService.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/storage/StorageService.h"
#include "services/stories/StoryPrompts.h"
#include "services/stories/StorySaveQueue.h"

#include <QDebug>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <stdexcept>

namespace {

using D = StoryDocument;

// A service is disposed before it is released.
std::shared_ptr<AIService> shared(std::unique_ptr<AIService> service) {
    // A shared_ptr given its own deleter runs it even for a null pointer, hence the null check.
    return std::shared_ptr<AIService>(service.release(), [](AIService *s) {
        if (!s) return;
        s->dispose();
        delete s;
    });
}

int countOf(const Json &value, int ifNull, const char *key) {
    // A null takes the fallback and anything but an integer throws, 3.0 included, as it is stored
    // as a floating-point number. Large values are clamped: 5000000000 becomes 2147483647.
    if (value.is_null()) return ifNull;
    if (!value.is_number_integer()) throw std::runtime_error(std::string(key) + " is not an integer");
    return int(std::clamp<qint64>(value.get<qint64>(), INT_MIN, INT_MAX));
}

} // namespace

StoryReaderSession::StoryReaderSession(StoryEntry entry, Json document)
    : m_entry(std::move(entry)), m_doc(std::move(document)) {
    // Single-shot, so one start leads to one write; updateReadingProgress() starts it again when
    // there is something new to store.
    m_progressTimer.setSingleShot(true);
    connect(&m_progressTimer, &QTimer::timeout, this, &StoryReaderSession::flushProgress);
    restorePosition();
}

// A function-local static, so the delay is shared by all sessions.
int &StoryReaderSession::progressDelay() {
    static int delay = kProgressDelayMs;
    return delay;
}

void StoryReaderSession::setProgressDelayForTests(int ms) { progressDelay() = ms < 0 ? kProgressDelayMs : ms; }

// Stores a position still waiting for the timer. saveStoryData() could not do this, because
// shared_from_this() throws once the last owner is gone.
StoryReaderSession::~StoryReaderSession() { flushProgress(); }

void StoryReaderSession::restorePosition() {
    if (!m_doc.contains("last_read_index") || m_doc.at("last_read_index").is_null()) {
        m_doc["last_read_index"] = 0;
        return;
    }
    const qint64 n = m_doc.at("last_read_index").get<qint64>();
    // A position outside 0 to talkCount() is not taken over. talkCount() itself is valid and means
    // that every talk has been revealed.
    if (n < 0 || n > talkCount()) return;
    m_lastReadIndex = int(n);
}

QCoro::Task<> StoryReaderSession::initialize() {
    // Keeps the session alive across the waits below, even if the screen lets go of it.
    auto self = shared_from_this();
    // A later call raises m_initRun, and this one then stops after its current wait without
    // applying what it read. Results of an older run therefore cannot overwrite those of a newer
    // one.
    const int run = ++m_initRun;
    try {
        // The settings as the document holds them now (it is the entry's text, decoded once).
        std::optional<Json> doc = Json::object();
        // Copied because m_doc may be edited or replaced during the waits, while this run should
        // work from one consistent set of settings.
        for (const char *key : {"selectedApiId", "contextCount", "lastGenerateCount", "lastSelectedRoles"})
            if (m_doc.contains(key)) (*doc)[key] = m_doc.at(key);
        StorageService storage(Preferences::instance());
        bool chosen = false;
        if (doc->contains("selectedApiId")) {
            const Json configs = co_await storage.apiConfigs().getApiConfigs();
            if (run != m_initRun) co_return;
            for (const Json &config : configs)
                if (config.is_object() && config.contains("id") && config.at("id") == doc->at("selectedApiId")) {
                    m_apiConfig = config;
                    m_selectedApiId = D::textAt(config, "id");
                    chosen = true;
                    break;
                }
        }
        // In each of these settings a missing key leaves the current value and a null gives the
        // fallback or an empty list. A wrong type throws to the handler below, which skips the
        // rest, the AI service included, but keeps what was already set.
        if (doc->contains("contextCount"))
            m_contextCount = countOf(doc->at("contextCount"), kNullContextCount, "contextCount");
        if (doc->contains("lastGenerateCount"))
            m_lastGenerateCount = countOf(doc->at("lastGenerateCount"), kDefaultGenerateCount, "lastGenerateCount");
        if (doc->contains("lastSelectedRoles")) {
            const Json &roles = doc->at("lastSelectedRoles");
            if (!roles.is_null() && !roles.is_array()) throw std::runtime_error("lastSelectedRoles is not a list");
            QStringList ids;
            // Repeated ids are dropped and the order of first appearance kept: a, b, a gives a, b.
            if (roles.is_array())
                for (const Json &id : roles)
                    if (!ids.contains(D::textOf(id))) ids << D::textOf(id);
            m_lastSelectedRoles = ids;
        }
        // Covers both a story that names no configuration and one whose configuration no longer
        // exists.
        if (!chosen) {
            Json config = co_await storage.apiConfigs().getDefaultApiConfig();
            if (run != m_initRun) co_return;
            m_apiConfig = std::move(config);
            m_selectedApiId = D::has(m_apiConfig, "id") ? std::optional(D::textAt(m_apiConfig, "id")) : std::nullopt;
        }
        // Created once the configuration is settled but before the prompts and roles are read, so
        // a failure in reading those still leaves a service.
        m_aiService = shared(AIServiceFactory::createSummaryService(m_apiConfig));
        const Json prompts = co_await storage.lists().getCustomPrompts();
        if (run != m_initRun) co_return;
        PromptOverrideMap overrides;
        for (const auto &item : prompts.items()) overrides.insert(toQString(item.key()), D::textOf(item.value()));
        m_customPrompts = overrides;
        Json roles = co_await storage.lists().getRoleConfigs();
        if (run != m_initRun) co_return;
        m_roleConfigs = std::move(roles);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Story reader: AI service not prepared: " + QString::fromUtf8(e.what());
    }
    // Sent after a failure too, so that views show what was set. A run overtaken by a newer one
    // returns earlier and leaves the signal to that one.
    emit stateChanged();
}

StoryReaderSession::ButtonState StoryReaderSession::buttonState() const {
    // The order sets the priority: generating new talks outranks rewriting single ones, and both
    // outrank the reading position.
    if (m_isGenerating) return ButtonState::Generating;
    if (!m_generatingKeys.isEmpty()) return ButtonState::Rewriting;
    if (m_lastReadIndex < talkCount()) return ButtonState::Reading;
    return ButtonState::AtEnd;
}

QString StoryReaderSession::progressText() const {
    return QString::number(m_lastReadIndex) + QLatin1Char('/') + QString::number(talkCount());
}

QString StoryReaderSession::selectedRoleNames() const {
    if (m_lastSelectedRoles.isEmpty()) return L("自动角色", "Auto role");
    const QStringList names = StoryPrompts::namesOf(m_doc, m_lastSelectedRoles);
    if (names.size() <= 2) return names.join(QStringLiteral("、"));
    const QString firstTwo = names.mid(0, 2).join(QStringLiteral("、"));
    return L("%1等%2个", "%1 and %2 others").arg(firstTwo).arg(names.size());
}

QString StoryReaderSession::subtitle() const {
    const QString count = QString::number(m_lastGenerateCount);
    if (m_lastSelectedRoles.isEmpty()) return count + L("句 · 自动角色", " sentences · Auto");
    return count + L("句 · ", " sentences · ") + selectedRoleNames();
}

void StoryReaderSession::showNextTalk() {
    if (m_lastReadIndex >= talkCount()) return;
    // m_lastReadIndex counts the revealed talks and so is also the index of the next one. Going
    // from 4 to 5 reveals the talk at index 4.
    ++m_lastReadIndex;
    emit revealed(m_lastReadIndex - 1);
    emit stateChanged();
    updateReadingProgress();
}

void StoryReaderSession::restartStory() {
    m_lastReadIndex = 0;
    m_doc["last_read_index"] = 0;
    emit displayedReset();
    emit stateChanged();
    updateReadingProgress();
}

void StoryReaderSession::takeOverSaved() {
    // The entry is shared and its content may have been replaced by a save made elsewhere. If it
    // does not pass the check, the session keeps the document it has.
    StoryDocument::Checked checked = StoryDocument::checkEntry(*m_entry);
    if (!checked.document) {
        qWarning().noquote() << "Story reader: the saved story is not taken over: " + checked.error;
        return;
    }
    // The saved document replaces a progress save still waiting; the position goes into it.
    m_progressPending = false;
    m_progressTimer.stop();
    m_doc = std::move(*checked.document);
    // The saved story may be shorter: position 12 in a story that now has 10 talks becomes 10.
    m_lastReadIndex = std::min(m_lastReadIndex, talkCount());
    const auto stored = m_doc.find("last_read_index");
    // Written back only when the stored position differs, so taking over a save does not in itself
    // cause another.
    if (stored == m_doc.end() || *stored != Json(m_lastReadIndex)) updateReadingProgress();
    emit displayedReset();
    emit stateChanged();
    // The new document may name another configuration, count or set of roles. This run also
    // overtakes an initialize() still waiting.
    fireAndForget(initialize());
}

void StoryReaderSession::updateTalkText(const QString &key, const QString &text) {
    try {
        const int index = D::indexOfKey(m_doc, key);
        if (index < 0) {
            notify(Notice::Error, L("找不到要编辑的对话", "Cannot find the dialog to edit"));
            return;
        }
        D::talksForWrite(m_doc)[std::size_t(index)]["text"] = fromQString(text);
        // Only talks below the reading position are on display, so a change to a later one needs
        // no redraw.
        if (index < m_lastReadIndex) emit talkChanged(index);
        fireSave();
        notify(Notice::Info, L("已更新对话内容", "Update dialog content success"));
    } catch (const std::exception &e) {
        notify(Notice::Error, L("更新对话内容失败: ", "Update dialog content failed: ") + QString::fromUtf8(e.what()));
    }
}

void StoryReaderSession::deleteTalk(const QString &key) {
    try {
        const int index = D::indexOfKey(m_doc, key);
        if (index < 0) {
            notify(Notice::Error, L("找不到要删除的对话", "Cannot find the dialog to delete"));
            return;
        }
        Json &list = D::talksForWrite(m_doc);
        list.erase(list.begin() + index);
        // Keeps the same talk next in line: with 5 revealed, deleting index 2 leaves 4 revealed,
        // while deleting index 5 changes nothing here.
        if (index < m_lastReadIndex) --m_lastReadIndex;
        emit displayedReset();
        emit stateChanged();
        fireSave();
        notify(Notice::Info, L("已删除对话", "Delete dialog content success"));
    } catch (const std::exception &e) {
        notify(Notice::Error, L("删除对话失败: ", "Delete dialog content failed: ") + QString::fromUtf8(e.what()));
    }
}

// Changes the shared entry in place, so others holding it see the new content before it reaches
// the disk.
void StoryReaderSession::writeEntry() { (*m_entry)["content"] = dumpJsonUtf8(m_doc); }

void StoryReaderSession::updateReadingProgress() {
    m_doc["last_read_index"] = m_lastReadIndex;
    // Reveals close together share one encoding of the document and one write.
    if (m_progressPending) return;
    m_progressPending = true;
    if (progressDelay() > 0) {
        // The write comes one delay after the first reveal and carries the position reached by
        // then, since flushProgress() encodes the document only when it runs.
        m_progressTimer.start(progressDelay());
    } else {
        // Without a delay the flush still waits for the event loop, so several changes made in one
        // go share a write.
        QMetaObject::invokeMethod(this, &StoryReaderSession::flushProgress, Qt::QueuedConnection);
    }
}

void StoryReaderSession::flushProgress() {
    m_progressTimer.stop();
    // Nothing is left to do when saveStoryData() or takeOverSaved() has cleared the flag, which a
    // flush already queued cannot know.
    if (!m_progressPending) return;
    m_progressPending = false;
    writeEntry();
    fireAndForget(StorySaveQueue::save(m_entry));
}

QCoro::Task<> StoryReaderSession::saveStoryData() {
    auto self = shared_from_this();
    try {
        // No selection is stored as null, which matches no configuration with a real id, so the
        // next initialize() takes the default one.
        m_doc["selectedApiId"] = m_selectedApiId ? Json(fromQString(*m_selectedApiId)) : Json();
        m_doc["contextCount"] = m_contextCount;
        m_doc["lastGenerateCount"] = m_lastGenerateCount;
        Json roles = Json::array();
        for (const QString &id : std::as_const(m_lastSelectedRoles)) roles.push_back(fromQString(id));
        m_doc["lastSelectedRoles"] = std::move(roles);
        // The position follows every save, so a delete or a rewrite never leaves it stale.
        m_doc["last_read_index"] = m_lastReadIndex;
        // This save carries a progress save still waiting for its turn.
        m_progressPending = false;
        m_progressTimer.stop();
        // A QCoro task starts running at once, so everything up to here happens within the
        // caller's call and the entry holds the document as it was then, not after later edits.
        writeEntry();
        co_await StorySaveQueue::save(m_entry);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Story reader: saving the story failed: " + QString::fromUtf8(e.what());
    }
}

// Nobody waits for the result; saveStoryData() catches and logs its own failures.
void StoryReaderSession::fireSave() { fireAndForget(saveStoryData()); }

void StoryReaderSession::saveCustomSettings(int count, const QStringList &roleIds) {
    // The members are the source here: saveStoryData() copies them into the document before
    // encoding it.
    m_lastGenerateCount = count;
    m_lastSelectedRoles = roleIds;
    emit stateChanged();
    fireSave();
}

void StoryReaderSession::setGenerating(bool on) {
    m_isGenerating = on;
    emit stateChanged();
}

void StoryReaderSession::addGeneratingKey(const QString &key) {
    // Each key is held once, so a single removal ends its rewriting state. buttonState() reports
    // rewriting until the list is empty.
    if (!m_generatingKeys.contains(key)) m_generatingKeys << key;
    emit stateChanged();
}

void StoryReaderSession::removeGeneratingKey(const QString &key) {
    m_generatingKeys.removeAll(key);
    emit stateChanged();
}

void StoryReaderSession::appendTalks(const Json &newTalks) {
    Json &list = D::talksForWrite(m_doc);
    // The reading position stays, so the new talks count as unread: at 10/10, three more give
    // 10/13 and showNextTalk() reveals them one by one.
    for (const Json &talk : newTalks) list.push_back(talk);
    emit stateChanged();
    fireSave();
}

void StoryReaderSession::replaceFrom(int index, const Json &newTalks) {
    Json &list = D::talksForWrite(m_doc);
    // Clamping keeps the iterator inside the list; an index at or past the end removes nothing and
    // the new talks are simply appended.
    list.erase(list.begin() + std::clamp(index, 0, int(list.size())), list.end());
    for (const Json &talk : newTalks) list.push_back(talk);
    // Replacement talks are revealed anew: with 8 read and a cut at 5, the position becomes 5 and
    // the first new talk is next. A position before the cut stays.
    m_lastReadIndex = std::min(m_lastReadIndex, index);
    emit displayedReset();
    emit stateChanged();
    fireSave();
}

void StoryReaderSession::replaceTalk(int index, const Json &talk) {
    // The index must name an existing talk; it is not checked here.
    D::talksForWrite(m_doc)[std::size_t(index)] = talk;
    if (index < m_lastReadIndex) emit talkChanged(index);
    fireSave();
}

bool StoryReaderSession::hasTalkId(const QString &id) const {
    // Covers unread talks as well as revealed ones, and compares ids as text.
    for (const Json &talk : talks())
        if (D::has(talk, "id") && D::textAt(talk, "id") == id) return true;
    return false;
}
