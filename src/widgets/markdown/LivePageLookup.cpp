/*
 * Answers requests for a LivePage configuration by slug, letting requests for one slug share a
 * load. request() answers from the configuration cache, joins the Lookup listed for the slug, or
 * starts run(), which stores the result and calls deliver(). A generation number ties a load to
 * the caches it started under, so clear() need not cancel it. The state is process-wide and has no
 * lock, so calls belong on one thread.
 */
#include "widgets/markdown/LivePageLookup.h"

#include "core/FireAndForget.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"

#include <QDebug>
#include <QHash>
#include <QTimer>
#include <vector>

namespace {
struct Waiter {
    QPointer<QObject> context;
    std::function<void(std::optional<Json>)> done;
};
struct Lookup {
    bool finished = false;
    std::optional<Json> result;
    std::vector<Waiter> waiters;
};
// slug -> configuration found, or an empty entry for a slug looked up without success.
QHash<QString, std::optional<Json>> &configCache() {
    static QHash<QString, std::optional<Json>> cache;
    return cache;
}
// slug -> the lookup of that slug, pending or finished.
QHash<QString, std::shared_ptr<Lookup>> &lookupCache() {
    static QHash<QString, std::shared_ptr<Lookup>> cache;
    return cache;
}
LivePageLookup::Loader &loaderSlot() {
    static LivePageLookup::Loader loader;
    return loader;
}
LivePageLookup::CardFactory &factorySlot() {
    static LivePageLookup::CardFactory factory;
    return factory;
}
quint64 g_generation = 0;
int g_loaderCalls = 0;

// The list is moved out first, so a callback that requests the same slug does not grow the list
// being walked. Two requests on a finished lookup post two deliveries: the first serves both
// waiters, the second finds none. A waiter with a null or destroyed context is dropped uncalled.
void deliver(const std::shared_ptr<Lookup> &lookup) {
    std::vector<Waiter> waiters = std::move(lookup->waiters);
    lookup->waiters.clear();
    for (Waiter &w : waiters) {
        if (w.context) w.done(lookup->result);
    }
}

// The stored page of a slug, through a storage facade of its own.
QCoro::Task<std::optional<Json>> loadFromStore(QString slug) {
    // Awaiting here, rather than returning the inner task, keeps the storage object alive until
    // the read ends.
    StorageService storage(Preferences::instance());
    std::optional<Json> page = co_await storage.livePages().getLivePageBySlug(slug);
    co_return page;
}

QCoro::Task<> run(QString slug, std::shared_ptr<Lookup> lookup, quint64 generation) {
    std::optional<Json> result;
    try {
        if (const auto &loader = loaderSlot()) result = co_await loader(slug);
        else result = co_await loadFromStore(slug);
    } catch (const std::exception &e) {
        qWarning().noquote() << "LivePage lookup failed for" << slug << ":" << e.what();
        result.reset();
    }
    // Set before deliver(): a callback that requests the slug again must find the lookup finished,
    // or its waiter would join a list that no run delivers.
    lookup->finished = true;
    lookup->result = result;
    // If a load started at generation 3 and clear() has made it 4, the waiters still get the
    // result but the new cache is left alone. A failed load is stored as missing, so it is not
    // retried before the next clear().
    if (generation == g_generation) configCache().insert(slug, result);
    deliver(lookup);
}
} // namespace

void LivePageLookup::setLoader(Loader loader) { loaderSlot() = std::move(loader); }
void LivePageLookup::setCardFactory(CardFactory factory) { factorySlot() = std::move(factory); }
const LivePageLookup::CardFactory &LivePageLookup::cardFactory() { return factorySlot(); }

std::optional<Json> LivePageLookup::cached(const QString &slug) {
    const auto it = configCache().constFind(slug);
    if (it == configCache().constEnd()) return std::nullopt;
    return *it;
}

bool LivePageLookup::isKnown(const QString &slug) { return configCache().contains(slug); }

bool LivePageLookup::isPending(const QString &slug) {
    const auto it = lookupCache().constFind(slug);
    return it != lookupCache().constEnd() && !(*it)->finished;
}

void LivePageLookup::request(const QString &slug, QObject *context, std::function<void(std::optional<Json>)> done) {
    std::shared_ptr<Lookup> lookup;
    // A slug known to be missing gives no hit here; its finished entry in the lookup cache answers
    // it below.
    if (const auto hit = cached(slug)) {
        lookup = std::make_shared<Lookup>();
        lookup->finished = true;
        lookup->result = hit;
    } else if (const auto it = lookupCache().constFind(slug); it != lookupCache().constEnd()) {
        lookup = *it;
    } else {
        lookup = std::make_shared<Lookup>();
        lookupCache().insert(slug, lookup);
        ++g_loaderCalls;
        // The waiter goes in before run() starts: a loader that finishes without suspending
        // delivers at once, to the waiters already listed.
        lookup->waiters.push_back({context, std::move(done)});
        fireAndForget(run(slug, lookup, g_generation));
        return;
    }
    lookup->waiters.push_back({context, std::move(done)});
    if (lookup->finished) {
        QTimer::singleShot(0, [lookup] { deliver(lookup); });
    }
}

void LivePageLookup::clear() {
    ++g_generation;
    configCache().clear();
    lookupCache().clear();
}

int LivePageLookup::loaderCalls() { return g_loaderCalls; }

LivePageCardArgs LivePageLookup::argsFor(const Json &config) {
    LivePageCardArgs a;
    auto text = [&config](const char *key) {
        const auto it = config.find(key);
        return it != config.end() && it->is_string() ? toQString(it->get_ref<const std::string &>()) : QString();
    };
    a.slug = text("slug");
    a.name = text("name");
    a.icon = text("icon");
    a.htmlCode = text("html_code");
    if (a.htmlCode.isEmpty()) a.htmlCode = text("htmlCode");
    const auto show = config.find("show_icon");
    // When show_icon is present, showIcon is not read: 1 gives true, 0 or 2 gives false, and a
    // string leaves the default of true.
    if (show != config.end()) {
        if (show->is_boolean()) a.showIcon = show->get<bool>();
        else if (show->is_number_integer()) a.showIcon = show->get<qint64>() == 1;
    } else if (const auto s2 = config.find("showIcon"); s2 != config.end() && s2->is_boolean()) {
        a.showIcon = s2->get<bool>();
    }
    return a;
}
