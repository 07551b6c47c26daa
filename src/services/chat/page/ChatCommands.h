#pragma once
// The commands of a conversation that are not tied to one message: their ids, titles and
// tooltips, when the chat record offers them, the order of the more menu and of the row of
// pinned buttons, and the pinned list kept in the record. One table drives the menu, the
// stars, the row and the dispatch.

#include "core/Json.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace ChatCommands {

inline const QString kAbortRequest = QStringLiteral("abort_request");
inline const QString kToggleIcons = QStringLiteral("toggle_icons");

// The menu's rows, in order.
const QStringList &menuOrder();
// The row of pinned buttons, whatever the order of the pinned list (no `tool_test`).
const QStringList &rowOrder();
// Pinned when the record has no `pinned_buttons`.
const QStringList &defaultPinned();

// Whether the record offers the command: `memory` wants `long_term_memory_enabled` true,
// `voice` a speech and a recognition model and the role's `language_params`, `autospeech`
// the same without the recognition model, `tool_test` agent mode (true, "true" or "1").
bool isOffered(const QString &id, const Json &chatRecord);

// Menu title; an unknown id gets the management title.
QString title(const QString &id);
// Tooltip of the pinned button (`autospeech` by its state).
QString tooltip(const QString &id, bool autoSpeechOn);
// Tooltip of a button or menu row whose command has no action in this build yet.
QString unavailableTooltip(const QString &id);

// The pinned buttons to show, in row order.
QStringList rowIds(const QStringList &pinned, const Json &chatRecord);
// The offered menu rows, in menu order.
QStringList menuIds(const Json &chatRecord);
// Removes a pinned id, or appends it at the end.
QStringList togglePinned(QStringList pinned, const QString &id);
// The record's `pinned_buttons` as texts; none when the key is absent (an empty list stays
// empty).
std::optional<QStringList> storedPinned(const Json &chatRecord);

// The page's dispatch: each filled id runs its action; an unfilled one is offered disabled.
class Table {
public:
    using Action = std::function<void()>;
    void set(const QString &id, Action action) { m_actions.insert(id, std::move(action)); }
    void clear(const QString &id) { m_actions.remove(id); }
    bool has(const QString &id) const { return bool(m_actions.value(id)); }
    // An empty action for an unfilled id.
    Action action(const QString &id) const { return m_actions.value(id); }
    // False when the id has no action.
    bool run(const QString &id) const;

    // Actions of one message or with one text (undo and backtrack take a message id, the new
    // topic its title, empty for none).
    using TextAction = std::function<void(const QString &)>;
    void setText(const QString &id, TextAction action) { m_textActions.insert(id, std::move(action)); }
    bool hasText(const QString &id) const { return bool(m_textActions.value(id)); }
    TextAction textAction(const QString &id) const { return m_textActions.value(id); }

    // A command that is a switch tells its state, which picks its glyph and tooltip
    // (`autospeech`); isOn is false for an id without one.
    using SwitchState = std::function<bool()>;
    void setSwitch(const QString &id, SwitchState isOn) { m_switches.insert(id, std::move(isOn)); }
    bool isOn(const QString &id) const;

private:
    QHash<QString, Action> m_actions;
    QHash<QString, TextAction> m_textActions;
    QHash<QString, SwitchState> m_switches;
};

// Ids of the input box's and the message list's actions, filled by the features that own them.
inline const QString kRegenerate = QStringLiteral("regenerate");
inline const QString kSuggest = QStringLiteral("suggest");
// The input box's new topic (text table: the typed title, empty for the confirmed one).
inline const QString kNewTopic = QStringLiteral("newtopic");
inline const QString kUndo = QStringLiteral("undo");
inline const QString kBacktrack = QStringLiteral("backtrack");
inline const QString kManagement = QStringLiteral("management");

} // namespace ChatCommands
