#pragma once
// The changes the injected prompt screens make to the stored list. Each one starts from a
// fresh read and applies its change by id, so a change made meanwhile by another open
// screen is kept. Reads normalise the legacy words and write the list back only when that
// changed a value. Failures are thrown (std::runtime_error with a text for the user).

#include "core/Json.h"
#include "utils/prompts/InjectedPromptExchange.h"
#include "utils/prompts/InjectedPromptRules.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <functional>

class StorageService;

namespace InjectedPromptActions {

// The stored list, normalised (and saved back when the normalising changed it).
QCoro::Task<Json> load(StorageService &storage);
// The role and status chips: the prompt's next value. Throws "Prompt with specified ID not
// found" / "Prompt not found" when the id is gone.
QCoro::Task<> cycleRole(StorageService &storage, QString id);
QCoro::Task<> cycleStatus(StorageService &storage, QString id);
// Sets the status of every prompt whose id is selected.
QCoro::Task<> setStatus(StorageService &storage, QSet<QString> ids, QString status);
// A drag of the filtered view; false when nothing moved.
QCoro::Task<bool> move(StorageService &storage, InjectedPromptRules::Move move);
// Deletes each id, in the given order.
QCoro::Task<> deleteIds(StorageService &storage, QStringList ids);
// Appends a new prompt under a fresh id (set into `prompt`).
QCoro::Task<> add(StorageService &storage, Json &prompt);
// The edit screen's result: of the keys the screen holds, those the user changed from
// `before` go into the stored record (a fresh read), so a change another open screen made to
// the others is kept. Throws "Prompt not found" when the id is gone.
QCoro::Task<> update(StorageService &storage, Json before, Json after);
// Empties the list.
QCoro::Task<> clear(StorageService &storage);
// An import's prepared records in the chosen mode; the result of the merge.
QCoro::Task<InjectedPromptExchange::Applied> importPrepared(StorageService &storage, Json prepared,
                                                            InjectedPromptExchange::Mode mode);

} // namespace InjectedPromptActions
