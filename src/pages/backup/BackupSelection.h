#pragma once
// What the backup page lets the user choose from a preview: the 13 category switches
// (`restoreOptions`, all on at first) and, for the 11 lists, the per-item selections
// (`detailedOptions`: list key -> {selection key: bool}). A selection key is an item's id
// (its text form, "" without one), ":" and its label: the first present of name, title and
// fileName, else "unnamed". The restore reads both maps as they stand.
#include "core/Json.h"

#include <QString>
#include <QStringList>

class BackupSelection {
public:
    BackupSelection();

    // apiConfigs, maskConfigs, roleConfigs, systemPrompt, customPrompts, chats, stories,
    // knowledgeBooks, injectedPrompts, eventBooks, momentsConfigs, kvdata, homeSettings.
    static const QStringList &categoryKeys();
    // apiConfigs, roleConfigs, maskConfigs, chats, stories, knowledgeBooks, injectedPrompts,
    // eventBooks, momentsConfigs, kvdata, homeSettings.
    static const QStringList &listKeys();
    static QString selectionKey(const Json &item);

    // Fresh item selections for a preview: every map element of each list ticked (later
    // elements with the same key set the same entry); a list that is absent gives an empty map.
    void selectAllOf(const Json &preview);
    // Every switch on, every list's map empty (the preview's Cancel).
    void clear();

    const Json &restoreOptions() const { return m_restoreOptions; }
    const Json &detailedOptions() const { return m_detailedOptions; }

    // A switch; on when absent.
    bool category(const QString &key) const;
    void setCategory(const QString &key, bool on);
    // An item's box; ticked when its key has no entry.
    bool item(const QString &list, const Json &element) const;
    void setItem(const QString &list, const Json &element, bool on);
    // The select-all box: ticked when every value of the list's map is true; an empty map
    // counts as ticked, except for homeSettings, kvdata and momentsConfigs.
    bool allSelected(const QString &list) const;
    // Sets every entry of the list's map; for momentsConfigs every map element of the
    // preview's list, created when missing.
    void setAll(const QString &list, bool on, const Json &preview);

private:
    Json m_restoreOptions;
    Json m_detailedOptions;
};
