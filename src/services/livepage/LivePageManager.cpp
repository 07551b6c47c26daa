/*
 * Stores, reads and announces LivePage records for screens and tools, and turns a failure into a
 * plain result. Lookups pass the stored JSON rows through readRow, which drops a row that does not
 * parse. Writes first test the slug, then save, then notify LivePageChanges, so a listener that
 * reads again on the notice finds the new state. The coroutines take their arguments by value,
 * because a reference to a caller's temporary could dangle once they suspend.
 */
#include "services/livepage/LivePageManager.h"

#include "core/Redact.h"
#include "core/Uuid.h"
#include "platform/Clock.h"
#include "services/livepage/LivePageChanges.h"
#include "services/storage/StorageService.h"

#include <QDebug>
#include <QRegularExpression>
#include <exception>

namespace {

// Only the exception text goes through redactSecrets, as it can quote data from the layers below;
// `operation` and `what` are fixed texts of the callers.
void logFailure(const char *operation, const QString &what, const std::exception &e) {
    qWarning().noquote() << QStringLiteral("LivePageManager.%1 - %2: ").arg(QLatin1String(operation), what) +
                                redactSecrets(QString::fromUtf8(e.what()));
}

// An absent row and a row that fails to parse both give none, but only the second is logged.
// Catching here, per row, lets the loop in getAllLivePages go on after a bad one.
std::optional<LivePageConfig> readRow(const char *operation, const std::optional<Json> &row) {
    if (!row) return std::nullopt;
    try {
        return LivePageConfig::fromJson(*row);
    } catch (const std::exception &e) {
        logFailure(operation, QStringLiteral("读取失败"), e);
        return std::nullopt;
    }
}

} // namespace

LivePageManager::LivePageManager(Preferences &preferences) : m_storage(std::make_unique<StorageService>(preferences)) {}

// Defined here, where StorageService is a complete type: the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
LivePageManager::~LivePageManager() = default;

QCoro::Task<QList<LivePageConfig>> LivePageManager::getAllLivePages() {
    QList<LivePageConfig> pages;
    try {
        const std::vector<Json> rows = co_await m_storage->livePages().getLivePages();
        for (const Json &row : rows)
            if (auto page = readRow("getAllLivePages", row)) pages.append(std::move(*page));
    } catch (const std::exception &e) {
        logFailure("getAllLivePages", QStringLiteral("获取失败"), e);
        // The exception may come while the list is being filled; clearing it keeps a partial list
        // from passing as the full one.
        pages.clear();
    }
    co_return pages;
}

QCoro::Task<std::optional<LivePageConfig>> LivePageManager::getLivePageById(QString id) {
    try {
        const auto row = co_await m_storage->livePages().getLivePageById(id);
        co_return readRow("getLivePageById", row);
    } catch (const std::exception &e) {
        logFailure("getLivePageById", QStringLiteral("获取失败"), e);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<LivePageConfig>> LivePageManager::getLivePageBySlug(QString slug) {
    try {
        const auto row = co_await m_storage->livePages().getLivePageBySlug(slug);
        co_return readRow("getLivePageBySlug", row);
    } catch (const std::exception &e) {
        logFailure("getLivePageBySlug", QStringLiteral("获取失败"), e);
    }
    co_return std::nullopt;
}

QCoro::Task<bool> LivePageManager::createLivePage(QString name, QString slug, QString htmlCode,
                                                  std::optional<QString> icon, std::optional<QString> dataDefine,
                                                  std::optional<QString> dataDemo, std::optional<QString> note,
                                                  bool showIcon) {
    try {
        if (co_await m_storage->livePages().livePageSlugExists(slug)) co_return false;
        const QDateTime now = Clock::now();
        // The same `now` fills both time arguments, so they are equal in a new record.
        const LivePageConfig page(uuidV4(), name, slug, icon, showIcon, htmlCode, dataDefine, dataDemo, note, now, now);
        co_await m_storage->livePages().saveLivePage(page.toJson());
        LivePageChanges::instance().notify({slug});
        co_return true;
    } catch (const std::exception &e) {
        logFailure("createLivePage", QStringLiteral("创建失败"), e);
    }
    co_return false;
}

QCoro::Task<bool> LivePageManager::updateLivePage(LivePageConfig page) {
    try {
        // The record's own id is left out of the test, so saving page "a" without renaming it does
        // not clash with itself.
        if (co_await m_storage->livePages().livePageSlugExists(page.slug(), page.id())) co_return false;
        // The slug the page had, so that screens showing it under that slug refresh too.
        QString oldSlug;
        // Must run before the save, which overwrites the old slug. Renaming "a" to "b" announces
        // {"a", "b"}; with the row gone or unreadable, {"", "b"} goes out.
        if (const auto old = readRow("updateLivePage", co_await m_storage->livePages().getLivePageById(page.id())))
            oldSlug = old->slug();
        LivePageConfig::Changes changes;
        changes.updatedAt = Clock::now();
        const LivePageConfig stored = page.copyWith(changes);
        co_await m_storage->livePages().saveLivePage(stored.toJson());
        LivePageChanges::instance().notify({oldSlug, stored.slug()});
        co_return true;
    } catch (const std::exception &e) {
        logFailure("updateLivePage", QStringLiteral("更新失败"), e);
    }
    co_return false;
}

QCoro::Task<bool> LivePageManager::deleteLivePage(QString id) {
    try {
        QString slug;
        // Read before the delete, as the slug to announce is lost with the row.
        if (const auto old = readRow("deleteLivePage", co_await m_storage->livePages().getLivePageById(id)))
            slug = old->slug();
        co_await m_storage->livePages().deleteLivePage(id);
        LivePageChanges::instance().notify({slug});
        co_return true;
    } catch (const std::exception &e) {
        logFailure("deleteLivePage", QStringLiteral("删除失败"), e);
    }
    co_return false;
}

bool LivePageManager::isValidSlug(const QString &slug) {
    // anchoredPattern makes the rule cover the whole text: "my-page_1" passes, while "My page", ""
    // and "abc" with a trailing line break fail.
    static const QRegularExpression rule(QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9_-]+")));
    return rule.match(slug).hasMatch();
}

QCoro::Task<bool> LivePageManager::isSlugAvailable(QString slug, std::optional<QString> excludeId) {
    if (!isValidSlug(slug)) co_return false;
    try {
        co_return !(co_await m_storage->livePages().livePageSlugExists(slug, excludeId));
    } catch (const std::exception &e) {
        logFailure("isSlugAvailable", QStringLiteral("检查失败"), e);
    }
    co_return false;
}

std::optional<LivePageConfig> LivePageManager::findBySlug(const QList<LivePageConfig> &pages, const QString &slug) {
    for (const LivePageConfig &page : pages)
        if (page.slug() == slug) return page;
    return std::nullopt;
}
