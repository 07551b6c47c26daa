#pragma once
// The state of one open story reader, without a window: the decoded document, the reading
// position (the first `lastReadIndex` talks are revealed), the generations in progress, the
// remembered generation settings and the AI service chosen for the story; and the reader's
// operations on them (reveal, restart, edit, delete, the saves, the settings page's hand-back);
// continuation and rewrite by the model (StoryContinuation, StoryRewrite) work on it. The page
// draws what the signals announce.
//
// Held in a shared_ptr: a running generation keeps the session alive after its page closed,
// so its reply still reaches the story entry and the file.

#include "core/Json.h"
#include "services/stories/StoryDocument.h"
#include "utils/prompts/PromptOverrides.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>

class AIService;

class StoryReaderSession : public QObject, public std::enable_shared_from_this<StoryReaderSession> {
    Q_OBJECT
public:
    enum class Notice { Info, Warning, Error };
    enum class ButtonState { Generating, Rewriting, Reading, AtEnd };

    static constexpr int kDefaultContextCount = 50;
    static constexpr int kNullContextCount = 10;
    static constexpr int kDefaultGenerateCount = 6;
    // Position saves within this time of the first share one write.
    static constexpr int kProgressDelayMs = 250;
    // 0: a position save waits only for the next turn of the event loop; negative restores.
    static void setProgressDelayForTests(int ms);

    // `document` is the entry's `content` after StoryDocument::check. Restores the position:
    // a stored position outside 0 to the number of talks reveals nothing (the document keeps
    // it until the next save); none at all is set to 0 in the document (not yet stored).
    StoryReaderSession(StoryEntry entry, Json document);
    ~StoryReaderSession() override;

    // Chooses the API configuration and the AI service and reads the generation settings
    // from the document (again after the settings page's hand-back), then the prompt
    // overrides and the role library. A failure (no configuration, a stored value
    // of the wrong type) ends it with a log line: whatever was set before stays, and without
    // a service every generation answers "AI service not initialized".
    QCoro::Task<> initialize();

    // ---- state ----
    const StoryEntry &entry() const { return m_entry; }
    const Json &document() const { return m_doc; }
    // The document handed over by a session about to end (nothing may use it afterwards).
    Json releaseDocument() { return std::move(m_doc); }
    const Json &talks() const { return StoryDocument::talks(m_doc); }
    int talkCount() const { return int(talks().size()); }
    int lastReadIndex() const { return m_lastReadIndex; }
    QString title() const { return StoryDocument::title(m_doc); }
    bool isGenerating() const { return m_isGenerating; }
    bool isKeyGenerating(const QString &key) const { return m_generatingKeys.contains(key); }
    bool hasGeneratingKeys() const { return !m_generatingKeys.isEmpty(); }
    ButtonState buttonState() const;
    int contextCount() const { return m_contextCount; }
    int lastGenerateCount() const { return m_lastGenerateCount; }
    QStringList lastSelectedRoles() const { return m_lastSelectedRoles; }
    std::optional<QString> selectedApiId() const { return m_selectedApiId; }
    const Json &apiConfig() const { return m_apiConfig; }
    std::shared_ptr<AIService> aiService() const { return m_aiService; }
    const PromptOverrideMap &customPrompts() const { return m_customPrompts; }
    const Json &roleConfigs() const { return m_roleConfigs; }

    // "4/10".
    QString progressText() const;
    // "Auto role", "A、B", "A、B and 3 others" (Chinese "A、B等3个").
    QString selectedRoleNames() const;
    // "6 sentences · Auto" or "6 sentences · " + selectedRoleNames().
    QString subtitle() const;

    // ---- reading ----
    // Reveals the next talk and stores the position (not awaited; a failing write reaches
    // the handler of uncaught errors).
    void showNextTalk();
    // Hides every talk again and stores position 0; all talks stay.
    void restartStory();
    // The settings page saved into the entry: its `content` becomes the document (a damaged
    // one is refused with a log line), the position is kept within the talks, and the AI
    // service and context count are chosen again.
    void takeOverSaved();

    // ---- editing ----
    // A blank text must be refused by the caller. Both save and tell the outcome.
    void updateTalkText(const QString &key, const QString &text);
    void deleteTalk(const QString &key);

    // ---- saves ----
    // Writes the position into the document; the entry and the file follow kProgressDelayMs
    // later (reveals meanwhile share them). A failing write reaches the handler of uncaught
    // errors.
    void updateReadingProgress();
    // Brings the entry and the file up to a position save still waiting (before another page
    // reads the entry).
    void flushProgress();
    // Writes the position and the generation settings into the document and the entry and
    // stores it; a failure is only logged.
    QCoro::Task<> saveStoryData();
    // Remembers the count and the roles in the page and the story (saved, not awaited).
    void saveCustomSettings(int count, const QStringList &roleIds);

    // ---- for the generation steps (StoryContinuation, StoryRewrite) ----
    void setGenerating(bool on);
    void addGeneratingKey(const QString &key);
    void removeGeneratingKey(const QString &key);
    // Appends talks at the end and saves (not awaited).
    void appendTalks(const Json &newTalks);
    // Replaces the talks from index on by the new ones; the position moves back to index
    // when it was beyond it. Saves (not awaited).
    void replaceFrom(int index, const Json &newTalks);
    // Replaces the talk at index. Saves (not awaited).
    void replaceTalk(int index, const Json &talk);
    void notify(Notice kind, const QString &text) { emit notice(kind, text); }
    // Whether an id is used by a talk of the story.
    bool hasTalkId(const QString &id) const;

signals:
    // The talk at index was revealed (appended to the shown talks).
    void revealed(int index);
    // The shown talks changed otherwise (restart, delete, rewrite, the settings' hand-back).
    void displayedReset();
    // The shown talk at index has a new text or was replaced.
    void talkChanged(int index);
    // The button's state, the subtitle or the title may have changed.
    void stateChanged();
    void notice(StoryReaderSession::Notice kind, const QString &text);

private:
    void restorePosition();
    // The document as compact text, written into the entry's `content`.
    void writeEntry();
    void fireSave();

    StoryEntry m_entry;
    Json m_doc;
    int m_lastReadIndex = 0;
    QStringList m_generatingKeys;
    bool m_isGenerating = false;
    int m_contextCount = kDefaultContextCount;
    int m_lastGenerateCount = kDefaultGenerateCount;
    QStringList m_lastSelectedRoles;
    Json m_apiConfig = Json::object();
    std::optional<QString> m_selectedApiId;
    std::shared_ptr<AIService> m_aiService;
    PromptOverrideMap m_customPrompts;
    Json m_roleConfigs = Json::array();
    int m_initRun = 0;
    bool m_progressPending = false;
    QTimer m_progressTimer;

    static int &progressDelay();
};
