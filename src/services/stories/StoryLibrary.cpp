// The Story tab's list without a window.
#include "services/stories/StoryLibrary.h"

#include "core/OutsideJson.h"
#include "l10n/L.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"

#include <QCoro/QCoroSignal>
#include <QHash>
#include <QPointer>
#include <algorithm>

using D = StoryDocument;

namespace {

// The entry's document, parsed as outside text; none when it has none or it does not parse.
std::optional<Json> documentOf(const Json &entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto content = entry.find("content");
    if (content == entry.end() || !content->is_string()) return std::nullopt;
    // The content is JSON text inside the entry, so each call parses it anew.
    std::optional<Json> doc = parseOutsideJson(content->get_ref<const std::string &>(), OutsideJson::kMaxTextBytes);
    if (!doc || !doc->is_object()) return std::nullopt;
    return doc;
}

} // namespace

StoryLibrary::StoryLibrary(QObject *parent) : QObject(parent) {}

QCoro::Task<> StoryLibrary::load() {
    QPointer<StoryLibrary> self(this);
    // Numbers the loads in the order they start. If load 2 ends before load 1, m_loadApplied is 2
    // and load 1 leaves at the check below; if load 1 ends first, both are applied in turn.
    const quint64 run = ++m_loadsStarted;
    StorageService storage(Preferences::instance());
    std::vector<StoryStore::Listed> listed = co_await storage.stories().listStories();
    // The library may have been destroyed during the wait, so `self` is tested before any member
    // is touched.
    if (!self || run < m_loadApplied) co_return;
    m_loadApplied = run;
    // An entry object seen before keeps its revision, so its card is not built again.
    QHash<const Json *, const Item *> previous;
    // Entries are matched by address. m_items keeps the old entries alive until the new list
    // replaces it, so an address found here cannot belong to a new object that reuses freed
    // memory.
    previous.reserve(qsizetype(m_items.size()));
    for (const Item &old : m_items) previous.insert(old.entry.get(), &old);
    std::vector<Item> items;
    items.reserve(listed.size());
    for (StoryStore::Listed &l : listed) {
        Item item;
        item.entry = std::move(l.entry);
        item.pictures = std::move(l.pictures);
        const Item *before = previous.value(item.entry.get());
        // The same entry object with the same pictures keeps its number; a new object or different
        // pictures get a fresh one.
        item.revision = before && before->pictures == item.pictures ? before->revision : nextRevision();
        items.push_back(std::move(item));
    }
    sort(items);
    m_items = std::move(items);
    const bool first = !m_loaded;
    // Set before the signals, so a slot that asks isLoaded() already gets true.
    m_loaded = true;
    emit changed();
    // A slot of changed() may have deleted the library, hence the second look at `self`.
    if (first && self) emit firstLoaded();
}

QCoro::Task<> StoryLibrary::firstLoad() {
    if (m_loaded) co_return;
    // This only waits for the signal and starts nothing; someone must call load() for it to
    // complete.
    co_await qCoro(this, &StoryLibrary::firstLoaded);
}

std::vector<int> StoryLibrary::filtered(const QString &query) const {
    std::vector<int> out;
    out.reserve(m_items.size());
    if (query.isEmpty()) {
        for (int i = 0; i < int(m_items.size()); ++i) out.push_back(i);
        return out;
    }
    // A query of blanks becomes an empty key, which every title contains, so it also shows the
    // whole list.
    const QString key = query.trimmed().toLower();
    for (int i = 0; i < int(m_items.size()); ++i) {
        const QString title = D::textAt(*m_items[size_t(i)].entry, "title");
        if (title.toLower().contains(key)) out.push_back(i);
    }
    return out;
}

// The pointer leads into m_items and is valid only until the next load replaces the list.
const StoryLibrary::Item *StoryLibrary::find(const QString &id) const {
    for (const Item &item : m_items)
        if (D::has(*item.entry, "id") && D::textAt(*item.entry, "id") == id) return &item;
    return nullptr;
}

void StoryLibrary::entrySaved(const Json &saved) {
    const QString id = D::textAt(saved, "id");
    for (Item &item : m_items) {
        if (!D::has(*item.entry, "id") || D::textAt(*item.entry, "id") != id) continue;
        // Assigned through the pointer because a reader may share this object; a new object would
        // part the two. `saved` may itself be that object, and then there is nothing to copy.
        if (*item.entry != saved) *item.entry = saved;
        const std::optional<Json> doc = documentOf(saved);
        item.pictures = doc ? StoryStore::picturesOf(*doc) : QStringList();
        // Renewed even when the comparison found no difference, since a shared entry may have been
        // altered before this call.
        item.revision = nextRevision();
        break;
    }
    emit changed();
}

QCoro::Task<bool> StoryLibrary::remove(QString id) {
    QPointer<StoryLibrary> self(this);
    const Item *item = find(id);
    if (!item) co_return false;
    // A copy, because `item` points into m_items and another load may replace the list during the
    // deletion.
    const Json entry = *item->entry;
    StorageService storage(Preferences::instance());
    co_await storage.stories().deleteStoryConfig(entry);
    // If the library is gone by now the reload is skipped, but the story was deleted, so the
    // result is still true.
    if (self) co_await load();
    co_return true;
}

// "1700000000000" gives that number, while "1700000000000_0042" gives 0 because of the underscore.
qint64 StoryLibrary::sortKey(const Json &entry) {
    const QString id = D::textAt(entry, "id");
    if (id.isEmpty()) return 0;
    // A whole decimal number: an optional sign and digits, nothing else (no blanks).
    for (qsizetype i = 0; i < id.size(); ++i) {
        const QChar c = id[i];
        // isDigit() also accepts the digits of other scripts; the bound keeps ASCII ones only.
        if (c.isDigit() && c.unicode() < 128) continue;
        if (i == 0 && (c == QLatin1Char('-') || c == QLatin1Char('+')) && id.size() > 1) continue;
        return 0;
    }
    bool ok = false;
    const qint64 n = id.toLongLong(&ok);
    // A number too large for 64 bits fails to convert and counts as 0.
    return ok ? n : 0;
}

void StoryLibrary::sort(std::vector<Item> &items) {
    // Each key read once, not once per comparison.
    std::vector<std::pair<qint64, size_t>> keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(sortKey(*items[i].entry), i);
    // Comparing the keys alone lets the stable sort keep the order of equal ones: keys 5, 0, 9, 0
    // become 9, 5, 0, 0, with the two zeros in their former order.
    std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    // Each index occurs once in `keys`, so no item is moved from twice.
    for (const auto &k : keys) sorted.push_back(std::move(items[k.second]));
    items = std::move(sorted);
}

QString StoryLibrary::displayTitle(const Json &entry) {
    if (!entry.is_object() || !entry.contains("title")) return L("未命名故事", "Unnamed Story");
    return D::textAt(entry, "title");
}

QString StoryLibrary::cardKey(const Json &entry) {
    if (D::has(entry, "id")) return D::textAt(entry, "id");
    return D::textAt(entry, "title") + QLatin1Char('_') + D::textAt(entry, "author");
}

Json StoryLibrary::settingsMeta(const Json &entry) {
    Json meta = Json::object();
    if (const std::optional<Json> doc = documentOf(entry))
        if (const auto m = doc->find("meta"); m != doc->end() && m->is_object()) meta = *m;
    // Reached with an empty object when the content is unreadable, `meta` is missing or not an
    // object, or it has no keys.
    if (meta.empty()) {
        meta["name"] = fromQString(D::textAt(entry, "title"));
        meta["author"] = fromQString(D::textAt(entry, "author"));
        meta["detail"] = fromQString(D::textAt(entry, "description"));
    }
    return meta;
}
