/*
 * Changes the stored injected prompts, mostly as a read, an edit in memory and a write. The read
 * is load, which may itself save a normalised list; the edit is left to InjectedPromptRules or
 * InjectedPromptExchange, or done key by key in update. deleteIds, add and clear skip the read and
 * go straight to the list store. Nothing is cached between calls, and the coroutines hold the
 * StorageService by reference, so it must outlive the awaited task.
 */
#include "services/prompts/InjectedPromptActions.h"

#include "core/Uuid.h"
#include "l10n/L.h"
#include "services/storage/StorageService.h"
#include "utils/prompts/InjectedPrompt.h"

#include <stdexcept>

namespace InjectedPromptActions {

namespace {
// The first record with the id, or nullptr.
const Json *find(const Json &prompts, const QString &id) {
    // The check for the field comes first, so a record without an id is not matched, whatever
    // InjectedPrompt::id answers for it.
    for (const Json &p : prompts)
        if (p.is_object() && p.contains("id") && InjectedPrompt::id(p) == id) return &p;
    return nullptr;
}

// Shared by both chips: `role` selects the field, the rule for its next value and the error text.
QCoro::Task<> cycle(StorageService &storage, QString id, bool role) {
    Json prompts = co_await load(storage);
    const Json *prompt = find(prompts, id);
    if (!prompt)
        throw std::runtime_error((role ? L("找不到指定ID的提示词", "Prompt with specified ID not found")
                                       : L("找不到提示词", "Prompt not found"))
                                     .toStdString());
    // The step starts from the value just read, not from one a screen shows. `prompt` points into
    // `prompts`, so it is used before setText edits the list.
    const QString next = role ? InjectedPromptRules::nextRole(InjectedPrompt::role(*prompt))
                              : InjectedPromptRules::nextStatus(InjectedPrompt::enableStatus(*prompt));
    InjectedPromptRules::setText(prompts, id, role ? "role" : "enableStatus", next);
    co_await storage.lists().saveInjectedPrompts(std::move(prompts));
}
} // namespace

QCoro::Task<Json> load(StorageService &storage) {
    Json prompts = co_await storage.lists().getInjectedPrompts();
    // Anything but an array is treated as an empty list.
    if (!prompts.is_array()) prompts = Json::array();
    if (InjectedPrompt::normalizeList(prompts)) co_await storage.lists().saveInjectedPrompts(prompts);
    co_return prompts;
}

QCoro::Task<> cycleRole(StorageService &storage, QString id) { return cycle(storage, std::move(id), true); }

QCoro::Task<> cycleStatus(StorageService &storage, QString id) { return cycle(storage, std::move(id), false); }

QCoro::Task<> setStatus(StorageService &storage, QSet<QString> ids, QString status) {
    Json prompts = co_await load(storage);
    InjectedPromptRules::setStatusOf(prompts, ids, status);
    co_await storage.lists().saveInjectedPrompts(std::move(prompts));
}

QCoro::Task<bool> move(StorageService &storage, InjectedPromptRules::Move move) {
    Json prompts = co_await load(storage);
    // When the rule reports no change, the store is not written.
    if (!InjectedPromptRules::applyMove(prompts, move)) co_return false;
    co_await storage.lists().reorderInjectedPrompts(std::move(prompts));
    co_return true;
}

QCoro::Task<> deleteIds(StorageService &storage, QStringList ids) {
    // The deletes run one after another; if one throws, the earlier ids have been handled and the
    // later ones are not tried.
    for (const QString &id : ids) co_await storage.lists().deleteInjectedPrompt(id);
}

// `prompt` is the caller's own object, held by reference across the suspension, so it must stay
// alive until the task ends.
QCoro::Task<> add(StorageService &storage, Json &prompt) { co_await storage.lists().addInjectedPrompt(prompt); }

// A key is written when `after` differs from `before`, whatever the stored record holds. With
// before {a:1, b:2}, after {a:1, b:3} and stored {a:9, b:2} the record becomes {a:9, b:3}. Only
// keys of `after` are walked, so a key missing there stays in the record.
QCoro::Task<> update(StorageService &storage, Json before, Json after) {
    Json prompts = co_await load(storage);
    const QString id = InjectedPrompt::id(after);
    Json *stored = nullptr;
    for (Json &p : prompts)
        if (p.is_object() && p.contains("id") && InjectedPrompt::id(p) == id) {
            stored = &p;
            break;
        }
    if (!stored) throw std::runtime_error(L("找不到提示词", "Prompt not found").toStdString());
    bool changed = false;
    if (after.is_object())
        for (auto it = after.begin(); it != after.end(); ++it) {
            // If `before` is not an object, each key of `after` counts as changed; testing that
            // first keeps `old` from being dereferenced.
            const auto old = before.is_object() ? before.find(it.key()) : before.end();
            if (before.is_object() && old != before.end() && *old == it.value()) continue;
            (*stored)[it.key()] = it.value();
            changed = true;
        }
    if (changed) co_await storage.lists().updateInjectedPrompt(*stored);
}

QCoro::Task<> clear(StorageService &storage) { co_await storage.lists().saveInjectedPrompts(Json::array()); }

QCoro::Task<InjectedPromptExchange::Applied> importPrepared(StorageService &storage, Json prepared,
                                                            InjectedPromptExchange::Mode mode) {
    const Json current = co_await load(storage);
    InjectedPromptExchange::Applied applied = InjectedPromptExchange::apply(current, std::move(prepared), mode,
                                                                            [] { return uuidV4(); });
    // A merge that brought in nothing leaves the store alone; in another mode the list is saved
    // even with a count of zero.
    if (mode == InjectedPromptExchange::Mode::Merge && applied.imported == 0) co_return applied;
    co_await storage.lists().saveInjectedPrompts(applied.list);
    co_return applied;
}

} // namespace InjectedPromptActions
