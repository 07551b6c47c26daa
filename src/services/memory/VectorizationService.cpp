#include "services/memory/VectorizationService.h"

#include "l10n/L.h"
#include "services/http/HttpClient.h"

#include <QDebug>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <stdexcept>

VectorizationProgress &VectorizationProgress::instance() {
    static VectorizationProgress *progress = new VectorizationProgress; // lives for the process
    return *progress;
}

VectorizationService::VectorizationService(QString apiKey, QString baseUrl, QString model)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_model(std::move(model)) {}

QStringList VectorizationService::splitTextIntoChunks(const QString &text) {
    QStringList chunks;
    const QString separator = QString::fromLatin1(kSeparator);
    if (text.contains(separator)) {
        for (const QString &part : text.split(separator)) {
            if (part.trimmed().isEmpty()) continue;
            chunks << (part.size() > 3000 ? part.left(3000) : part).trimmed();
        }
        return chunks;
    }
    static const QChar sentenceEnds[] = {QChar(0x3002),    QLatin1Char('\n'), QChar(0xFF01),   QChar(0xFF1F),
                                         QLatin1Char('.'), QLatin1Char('!'),  QLatin1Char('?')};
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (start < n) {
        const qsizetype provisional = std::min<qsizetype>(start + 500, n);
        qsizetype end = provisional;
        if (provisional < n) {
            qsizetype best = -1;
            for (QChar c : sentenceEnds) {
                const qsizetype pos = text.lastIndexOf(c, provisional);
                if (pos > start && pos < provisional) best = std::max(best, pos);
            }
            if (best >= 0) end = best + 1;
        }
        chunks << text.mid(start, end - start).trimmed();
        start = end;
    }
    return chunks;
}

QString VectorizationService::urlForLog() const {
    if (m_baseUrl.trimmed().isEmpty()) return QStringLiteral("default");
    QUrl url(m_baseUrl);
    if (!url.isValid()) return QStringLiteral("(invalid URL)");
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QCoro::Task<std::vector<Vector>> VectorizationService::getEmbeddings(QStringList texts) const {
    std::vector<Vector> vectors;
    if (texts.isEmpty()) co_return vectors;
    // A copy of the endpoint: the caller may drop this service while a request is in flight.
    const QString apiKey = m_apiKey;
    const QString baseUrl = m_baseUrl;
    const QString model = m_model;
    const QString logUrl = urlForLog();
    try {
        if (baseUrl.trimmed().isEmpty()) throw HttpError(L("嵌入API地址为空", "Embedding API URL is empty"));
        HttpHeaderList headers;
        if (!apiKey.isEmpty()) headers.append({"Authorization", "Bearer " + apiKey.toUtf8()});
        const QUrl url(baseUrl + QStringLiteral("/embeddings"));
        for (qsizetype from = 0; from < texts.size(); from += kBatchSize) {
            Json body = Json::object();
            body["model"] = fromQString(model);
            Json input = Json::array();
            for (const QString &t : texts.mid(from, kBatchSize)) input.push_back(fromQString(t));
            body["input"] = std::move(input);
            body["encoding_format"] = "float";
            const Json reply = co_await Http::sendJson(HttpRequest::postJson(url, body, headers));
            if (!reply.is_object() || !reply.contains("data") || !reply["data"].is_array())
                throw HttpError(QStringLiteral("Embedding response has no data list"));
            for (const Json &item : reply["data"]) {
                if (!item.is_object() || !item.contains("embedding") || !item["embedding"].is_array())
                    throw HttpError(QStringLiteral("Embedding response item has no embedding"));
                Vector v;
                v.reserve(item["embedding"].size());
                for (const Json &x : item["embedding"]) {
                    if (!x.is_number()) throw HttpError(QStringLiteral("Embedding response holds a non-number"));
                    v.push_back(x.get<double>());
                }
                vectors.push_back(std::move(v));
            }
            emit VectorizationProgress::instance().progress(int(vectors.size()));
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "VectorizationService.getEmbeddings failed:" << e.what() << "- base URL:" << logUrl
                             << "- model:" << model;
        throw;
    }
    co_return vectors;
}

double VectorizationService::cosineSimilarity(const Vector &a, const Vector &b) {
    if (a.size() != b.size())
        throw std::invalid_argument(
            (L("向量长度不匹配: %1 vs %2", "Vector length mismatch: %1 vs %2").arg(a.size()).arg(b.size())).toStdString());
    double dot = 0, na = 0, nb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    if (na == 0 || nb == 0) return 0;
    return dot / (std::sqrt(na) * std::sqrt(nb));
}

namespace {
[[noreturn]] void notNumbers() { throw std::invalid_argument("segment embeddings are not a list of numbers"); }

// cosineSimilarity of the query and a stored list of numbers, read in place (a warm book is
// scored without copying its vectors); the same sums in the same order, so the same value.
double similarityInPlace(const Vector &query, const Json *embeddings) {
    static const Json::array_t none;
    if (embeddings && !embeddings->is_array()) notNumbers();
    const Json::array_t &values = embeddings ? embeddings->get_ref<const Json::array_t &>() : none;
    if (values.size() != query.size()) {
        for (const Json &x : values)
            if (!x.is_number()) notNumbers();
        throw std::invalid_argument(
            (L("向量长度不匹配: %1 vs %2", "Vector length mismatch: %1 vs %2").arg(query.size()).arg(values.size()))
                .toStdString());
    }
    double dot = 0, na = 0, nb = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const double *p = values[i].get_ptr<const double *>();
        if (!p && !values[i].is_number()) notNumbers();
        const double b = p ? *p : values[i].get<double>();
        dot += query[i] * b;
        na += query[i] * query[i];
        nb += b * b;
    }
    if (na == 0 || nb == 0) return 0;
    return dot / (std::sqrt(na) * std::sqrt(nb));
}
} // namespace

std::vector<Json> VectorizationService::searchSimilarContent(const std::vector<Json> &segments, const Vector &query,
                                                             int maxResults, double threshold) {
    struct Hit {
        const Json *segment;
        double similarity;
    };
    std::vector<Hit> hits;
    for (const Json &segment : segments) {
        const Json *embeddings = nullptr;
        if (segment.is_object())
            if (const auto it = segment.find("embeddings"); it != segment.end()) embeddings = &*it;
        const double similarity = similarityInPlace(query, embeddings);
        if (similarity >= threshold) hits.push_back({&segment, similarity});
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) { return a.similarity > b.similarity; });
    std::vector<Json> out;
    for (const Hit &h : hits) {
        if (int(out.size()) >= maxResults) break;
        Json hit = Json::object();
        hit["content"] = fromQString(str(*h.segment, "content"));
        hit["similarity"] = h.similarity;
        out.push_back(std::move(hit));
    }
    return out;
}
