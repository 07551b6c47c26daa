#pragma once
// What the role editor edits, without any widget: opening from a record, building the
// record back (the twenty keys in order, then the carried keys and the pictures), the
// greeting cards and the knowledge-book choice. The editor screen holds one of these.
#include "core/Json.h"
#include "utils/prompts/RegexScript.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class RoleEditorState {
public:
    // The record to edit or to prefill from; none for a new role. A role without `id` gets
    // one fresh id for this opening, so every save of one opening carries the same id.
    explicit RoleEditorState(std::optional<Json> initialConfig = std::nullopt);

    const std::optional<Json> &initialConfig() const { return m_initial; }
    bool hasInitialConfig() const { return m_initial.has_value(); }
    QString id() const { return m_id; }
    // True when the id was made for this opening (the initial record had none).
    bool hasFreshId() const { return m_freshId; }
    // Takes the id of a stored role that this opening overwrites, for every later save.
    void adoptId(const QString &id) { m_id = id; }

    // The record of the current state (a new map on every call).
    Json buildConfig() const;
    // Auto-save runs only with a non-blank name and an avatar.
    bool canAutoSave() const { return !name.trimmed().isEmpty() && !avatarFile.isEmpty(); }

    // Greeting cards.
    QStringList alternateGreetingsAsList() const;
    QString alternateGreetingsAsString() const;
    void setAlternateGreetingsFromList(const QStringList &list);
    void setAlternateGreetingsFromString(const QString &text);
    void addAlternateGreeting(const QString &text = {});
    void removeAlternateGreeting(int index);

    // Regex rules changed by the user: from now on the rules are written, never the stored text.
    void setRegexRules(std::vector<RegexScript> rules);

    // Knowledge books: the offered ones are the library's books (maps with `fileName`,
    // `group`, `createdAt`, `updatedAt`) that are globally enabled and vectorised.
    void offerKnowledgeBooks(const std::vector<Json> &library, const QStringList &globallyEnabled,
                             const std::function<bool(const QString &)> &isVectorized);
    // "All" first, then each offered book's non-empty group in order of first appearance.
    QStringList knowledgeGroups() const;
    std::vector<Json> filteredKnowledgeBooks() const;
    void setKnowledgeBookEnabled(const QString &fileName, bool enabled);

    // The arguments of the AI update page and taking its result back.
    Json aiUpdateArguments() const;
    void applyAiUpdateResult(const Json &result);

    // Text fields.
    QString name, desp, firstMessage, languageParams, personality, scenario, mesExample, systemPrompt,
        postHistoryInstructions, creatorNotes;
    QStringList greetings; // one entry per greeting card
    QStringList enabledKnowledgeBooks;
    std::vector<Json> offeredKnowledgeBooks;
    QString selectedGroup;
    QString maxRecallCount = QStringLiteral("5");
    double similarityThreshold = 0.5;
    QString speechContentFilter = QStringLiteral("outside_brackets");
    // Absolute paths; empty means none.
    QString avatarFile, backgroundFile;
    // Video references as the video selector hands them; none when not set.
    std::optional<QString> idleVideo, talkingVideo;
    // The card picture of an import (absolute path), processed when the editor opens.
    QString importedImage;
    bool regexEnabled = false;
    std::vector<RegexScript> regexRules;
    QString imageSize = QStringLiteral("1024x1024");

private:
    std::optional<Json> m_initial;
    QString m_id;
    bool m_freshId = false;
    // The stored rule text that did not decode, written back while the rules are untouched.
    std::optional<QString> m_unreadRegexText;
};
