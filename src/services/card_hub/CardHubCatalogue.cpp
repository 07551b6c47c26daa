/*
 * Loads the hubs' cards in sequence into one list and announces the steps by signals.
 * fetchCharactersFromAllApis resets the state and awaits fetchCharactersFromApi for one hub at a
 * time; that downloads, parses (on a worker thread when large) and merges. A failed hub is logged
 * and the loop goes on to the next. After a suspension the code checks that the object still
 * exists and that its generation is still the current one before it touches members.
 */
#include "services/card_hub/CardHubCatalogue.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "services/card_hub/CardHubHttp.h"
#include "services/card_hub/CardHubSources.h"
#include "utils/card_hub/CardHubDocument.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#ifndef KOVRA_BUILD_NUMBER
#define KOVRA_BUILD_NUMBER "1"
#endif

namespace {

// Compared with a strict greater-than: a body of exactly 262144 bytes is still read on the calling
// thread.
qint64 g_workerThreshold = 256 * 1024;

// The document's reading, with a failure carried back as text (from a worker too).
struct Read {
    CardHubDocument::Result result;
    QString error;
};

Read readDocument(const QByteArray &body, bool json, bool first, const QString &url) {
    Read out;
    try {
        out.result = CardHubDocument::read(body, json, first, url, CardHubHttp::kResourceBytes);
    } catch (const std::exception &e) {
        out.error = QString::fromUtf8(e.what());
    }
    return out;
}

QString hubUrlOf(const Json &entry) { return str(entry, "url"); }

} // namespace

CardHubCatalogue::CardHubCatalogue(QObject *parent) : QObject(parent) {}

CardHubCatalogue::~CardHubCatalogue() = default;

QString CardHubCatalogue::applicationBuild() { return QStringLiteral(KOVRA_BUILD_NUMBER); }

void CardHubCatalogue::setWorkerThresholdForTests(qint64 bytes) { g_workerThreshold = bytes < 0 ? 256 * 1024 : bytes; }

void CardHubCatalogue::getCurrentAppVersion() {
    const QString build = applicationBuild().trimmed();
    // A blank build number leaves the member as it was, while text such as "12a" stores 0.
    if (build.isEmpty()) {
        qWarning() << "CardHubCatalogue - the application build number is not known";
        return;
    }
    bool ok = false;
    const qint64 number = build.toLongLong(&ok);
    m_currentBuildNumber = ok ? number : 0;
}

QCoro::Task<> CardHubCatalogue::initialize() {
    getCurrentAppVersion();
    co_await fetchCharactersFromAllApis();
}

QCoro::Task<> CardHubCatalogue::fetchCharactersFromAllApis() {
    // Read before anything changes: an unreadable list leaves the tab as it was.
    std::vector<Json> entries = CardHubSources::read();
    // A load suspended at a hub keeps its own number, say 1; a second load makes the member 2, and
    // the first one stops at its next comparison.
    const quint64 generation = ++m_generation;
    // The loop below walks the local entries, because a newer load may replace this member while
    // the coroutine is suspended.
    m_apiUrls = entries;
    m_totalApis = int(entries.size());
    m_currentApiIndex = 0;
    m_isLoading = true;
    m_errorMessage.reset();
    m_catalogueBuild.reset();
    m_characters.clear();
    emit cardsReset();
    emit stateChanged();
    if (entries.empty()) {
        m_isLoading = false;
        m_errorMessage = L("没有添加API地址", "No API URL added");
        emit stateChanged();
        co_return;
    }
    QPointer<CardHubCatalogue> self(this);
    bool lastOk = false;
    for (int i = 0; i < int(entries.size()); ++i) {
        lastOk = co_await fetchCharactersFromApi(i, generation, entries[size_t(i)]);
        // self is tested first, since m_generation belongs to the object. A superseded load leaves
        // m_isLoading alone, as the newer load owns it.
        if (!self || generation != m_generation) co_return;
    }
    m_isLoading = false;
    // Cards from an earlier hub suppress the failure text even when the last hub failed.
    if (!lastOk && m_characters.isEmpty())
        m_errorMessage = L("从所有API获取角色数据失败", "Get all API get role data failed");
    emit stateChanged();
}

QCoro::Task<bool> CardHubCatalogue::fetchCharactersFromApi(int index, quint64 generation, Json entry) {
    m_currentApiIndex = index;
    emit stateChanged();
    QPointer<CardHubCatalogue> self(this);
    const QString hubUrl = hubUrlOf(entry);
    HttpResponse response;
    try {
        response = co_await CardHubHttp::get(hubUrl + QStringLiteral("/cards.json"), CardHubHttp::kResourceBytes);
    } catch (const std::exception &e) {
        qWarning().noquote() << "CardHubCatalogue - hub" << index
                             << "failed:" << redactSecrets(QString::fromUtf8(e.what()));
        co_return false;
    }
    if (!self || generation != m_generation) co_return false;

    const bool json = CardHubHttp::isJson(response);
    const bool first = index == 0;
    Read read;
    if (response.body.size() > g_workerThreshold) {
        // Made outside the awaited expression (temporaries there are not safe across the
        // suspension with this compiler).
        QFuture<Read> work = QtConcurrent::run(readDocument, response.body, json, first, hubUrl);
        // The worker has copies of its arguments and does not touch the catalogue, which may be
        // destroyed or reloaded meanwhile; hence the same check again before the merge.
        read = co_await work;
        if (!self || generation != m_generation) co_return false;
    } else {
        read = readDocument(response.body, json, first, hubUrl);
    }
    if (!read.error.isEmpty()) {
        qWarning().noquote() << "CardHubCatalogue - hub" << index << "failed:" << redactSecrets(read.error);
        co_return false;
    }
    // Only the hub at index 0 sets the catalogue build; later hubs contribute cards alone.
    if (first) {
        if (!read.result.versionNote.isEmpty()) qInfo().noquote() << "CardHubCatalogue -" << read.result.versionNote;
        if (read.result.build) {
            m_catalogueBuild = read.result.build;
            if (m_currentBuildNumber)
                qInfo().noquote() << "CardHubCatalogue - catalogue build" << *read.result.build << "application build"
                                  << *m_currentBuildNumber;
        }
    }
    if (!read.result.hasCards) co_return false;
    const CardList::Merged merged = m_characters.merge(read.result.cards);
    qDebug().noquote() << "CardHubCatalogue - hub" << index << "replaced" << merged.replaced.size() << "added"
                       << merged.appended;
    // Sent after the merge, so slots such as CardGridModel::merged can read the new cards from
    // characters().
    emit cardsMerged(merged.replaced, merged.firstAppended, merged.appended);
    co_return true;
}
