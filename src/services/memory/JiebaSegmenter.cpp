/*
 * Splits Chinese text into search tokens with cppjieba, over one dictionary and model held for the
 * whole process. The first create() or preload() starts loadData() on a worker thread, which
 * checks both files and then builds the library's objects; create() awaits that shared future and
 * wraps the data in a segmenter. A failure travels as text inside LoadResult and is thrown again
 * for each create(). cut() and cutForSearch() run the library on the unchanged text and normalize
 * the words afterwards.
 */
#include "services/memory/JiebaSegmenter.h"

#include "platform/Assets.h"

#include <cppjieba/DictTrie.hpp>
#include <cppjieba/HMMModel.hpp>
#include <cppjieba/MixSegment.hpp>
#include <cppjieba/QuerySegment.hpp>

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

JiebaSegmenterError::JiebaSegmenterError(const QString &message) : std::runtime_error(message.toStdString()) {}

// Immutable once loaded: it is handed out as a shared pointer to const, so segmenters can share
// it.
struct JiebaSegmenter::Data {
    std::unique_ptr<cppjieba::DictTrie> trie;
    std::unique_ptr<cppjieba::HMMModel> model;
};

// Both segmenters keep raw pointers into Data, so Data must outlive them. JiebaSegmenter ensures
// this by declaring m_data before m_segments, since members are destroyed in reverse order.
struct JiebaSegmenter::Segments {
    explicit Segments(const Data &data)
        : mix(data.trie.get(), data.model.get()), query(data.trie.get(), data.model.get()) {}
    cppjieba::MixSegment mix;
    cppjieba::QuerySegment query;
};

namespace {

// Null data marks a failed load, with the reason in error.
struct LoadResult {
    std::shared_ptr<const JiebaSegmenter::Data> data;
    QString error;
};

// The process-wide load and the test paths. Nothing here is locked, so the functions that use it
// belong on one thread; the worker gets its paths by value and does not touch it.
struct LoadState {
    QString dictionaryOverride;
    QString modelOverride;
    QFuture<LoadResult> future;
    bool started = false;
};

LoadState &state() {
    static LoadState s;
    return s;
}

QString localPath(const QString &path) { return QFileInfo(path).absoluteFilePath(); }

// The library opens files by narrow path, so the name is converted to the encoding the file system
// expects.
std::string nativePath(const QString &path) { return QFile::encodeName(path).toStdString(); }

// Checks for a regular file before opening, since on some platforms a stream opens a directory
// without complaint and fails only on reading.
std::ifstream openChecked(const QString &path) {
    if (path.isEmpty()) throw JiebaSegmenterError(QStringLiteral("data file not found"));
    const QFileInfo info(path);
    if (!info.exists()) throw JiebaSegmenterError(QStringLiteral("%1 not found").arg(path));
    if (!info.isFile() || !info.isReadable()) throw JiebaSegmenterError(QStringLiteral("%1 cannot be read").arg(path));
    std::ifstream in(nativePath(path));
    if (!in.is_open()) throw JiebaSegmenterError(QStringLiteral("%1 cannot be read").arg(path));
    return in;
}

QString lineError(const QString &path, size_t lineNo, const char *what) {
    return QStringLiteral("%1 line %2: %3").arg(path).arg(lineNo).arg(QString::fromLatin1(what));
}

// Counts code points, not bytes: a three-byte Chinese character counts as 1. On invalid UTF-8 the
// count is left untouched.
bool decodesToRunes(const std::string &text, size_t *count) {
    cppjieba::Unicode runes;
    if (!cppjieba::DecodeUTF8RunesInString(text, runes)) return false;
    *count = runes.size();
    return true;
}

// The same lines the model loader reads: trimmed, neither empty nor a "#" comment.
bool nextModelLine(std::ifstream &in, std::string &line, size_t &lineNo) {
    while (std::getline(in, line)) {
        // Skipped lines count too, so the number in an error message matches the line in the file.
        ++lineNo;
        limonp::Trim(line);
        if (line.empty() || limonp::StartsWith(line, "#")) continue;
        return true;
    }
    return false;
}

// Runs on a worker thread. Every std::exception becomes text here, and data is set only after both
// parts are built, so a half-loaded pair is not handed out.
LoadResult loadData(const QString &dictionary, const QString &model) {
    LoadResult result;
    try {
        // The checks must precede the constructors below, because a bad file there ends the
        // process instead of throwing.
        JiebaSegmenter::checkDictionaryFile(dictionary);
        JiebaSegmenter::checkModelFile(model);
        QElapsedTimer timer;
        timer.start();
        auto data = std::make_shared<JiebaSegmenter::Data>();
        data->trie = std::make_unique<cppjieba::DictTrie>(nativePath(dictionary));
        data->model = std::make_unique<cppjieba::HMMModel>(nativePath(model));
        qDebug().noquote() << "JiebaSegmenter - dictionary and model loaded in" << timer.elapsed() << "ms";
        result.data = std::move(data);
    } catch (const std::exception &e) {
        result.error = QString::fromUtf8(e.what());
    }
    return result;
}

// The flag stays set after a failure, so the files are not tried again until setPathsForTests()
// clears it. Both paths are resolved here, on the caller's thread.
void startLoad() {
    LoadState &s = state();
    if (s.started) return;
    s.started = true;
    s.future = QtConcurrent::run(loadData, JiebaSegmenter::dictionaryPath(), JiebaSegmenter::modelPath());
}

QStringList toTokens(const std::vector<std::string> &words) {
    QStringList tokens;
    tokens.reserve(qsizetype(words.size()));
    for (const std::string &w : words)
        tokens.append(JiebaSegmenter::normalizeToken(QString::fromUtf8(w.data(), qsizetype(w.size()))));
    return tokens;
}

} // namespace

JiebaSegmenter::JiebaSegmenter(std::shared_ptr<const Data> data)
    : m_data(std::move(data)), m_segments(std::make_unique<Segments>(*m_data)) {}

// Defined here because the unique_ptr needs the complete Segments type to delete it.
JiebaSegmenter::~JiebaSegmenter() = default;

QCoro::Task<std::unique_ptr<JiebaSegmenter>> JiebaSegmenter::create() {
    startLoad();
    // A copy of the future, so that a reset of the shared state during the wait cannot take it
    // away.
    const QFuture<LoadResult> future = state().future;
    const LoadResult result = co_await future;
    if (!result.data) throw JiebaSegmenterError(result.error);
    co_return std::unique_ptr<JiebaSegmenter>(new JiebaSegmenter(result.data));
}

void JiebaSegmenter::preload() { startLoad(); }

QStringList JiebaSegmenter::cut(const QString &text) const {
    std::vector<std::string> words;
    // The last argument turns on the HMM for runs the dictionary does not cover.
    m_segments->mix.Cut(text.toStdString(), words, true);
    return toTokens(words);
}

QStringList JiebaSegmenter::cutForSearch(const QString &text) const {
    std::vector<std::string> words;
    m_segments->query.Cut(text.toStdString(), words, true);
    return toTokens(words);
}

QString JiebaSegmenter::dictionaryPath() {
    const QString &o = state().dictionaryOverride;
    return o.isEmpty() ? Assets::path(QStringLiteral("jieba/jieba.dict.utf8")) : localPath(o);
}

QString JiebaSegmenter::modelPath() {
    const QString &o = state().modelOverride;
    return o.isEmpty() ? Assets::path(QStringLiteral("jieba/hmm_model.utf8")) : localPath(o);
}

// Waits for a running load before changing anything. Segmenters already created keep the old data
// through their own shared pointer.
void JiebaSegmenter::setPathsForTests(const QString &dictionary, const QString &model) {
    LoadState &s = state();
    if (s.started) s.future.waitForFinished();
    s.dictionaryOverride = dictionary;
    s.modelOverride = model;
    s.future = {};
    s.started = false;
}

// Stricter than a plain parse: a blank line or a doubled blank gives the wrong number of fields
// and is refused with its line number.
void JiebaSegmenter::checkDictionaryFile(const QString &path) {
    std::ifstream in = openChecked(path);
    std::string line;
    std::vector<std::string> fields;
    size_t lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // Each line is "word frequency tag", split at single blanks.
        limonp::Split(line, fields, " ");
        if (fields.size() != cppjieba::DICT_COLUMN_NUM)
            throw JiebaSegmenterError(lineError(path, lineNo, "expected word, frequency and tag"));
        size_t runes = 0;
        if (!decodesToRunes(fields[0], &runes) || runes == 0)
            throw JiebaSegmenterError(lineError(path, lineNo, "the word is not UTF-8 text"));
        const double frequency = std::atof(fields[1].c_str());
        // atof() gives 0 for text that is no number, so this refuses such text as well. Written as
        // a negated comparison, the test also catches NaN.
        if (!(frequency > 0.0) || !std::isfinite(frequency))
            throw JiebaSegmenterError(lineError(path, lineNo, "the frequency is not a positive number"));
    }
    // The loop ends the same way at the end of the file and on a read error; only bad() tells them
    // apart.
    if (in.bad()) throw JiebaSegmenterError(QStringLiteral("%1 cannot be read").arg(path));
    if (lineNo == 0) throw JiebaSegmenterError(QStringLiteral("%1 is empty").arg(path));
}

// Expects nine data lines in fixed order: one of start values, four of transitions, four of
// emissions. Comments and blank lines between them do not count.
void JiebaSegmenter::checkModelFile(const QString &path) {
    std::ifstream in = openChecked(path);
    std::string line;
    std::vector<std::string> fields;
    size_t lineNo = 0;
    // The start probabilities, then the 4 x 4 transition matrix: four numbers per line.
    for (int i = 0; i < 1 + cppjieba::HMMModel::STATUS_SUM; ++i) {
        if (!nextModelLine(in, line, lineNo)) throw JiebaSegmenterError(QStringLiteral("%1 is truncated").arg(path));
        limonp::Split(line, fields, " ");
        if (fields.size() != size_t(cppjieba::HMMModel::STATUS_SUM))
            throw JiebaSegmenterError(lineError(path, lineNo, "expected four probabilities"));
    }
    // The emission probabilities of the four states: "char:prob" items separated by commas.
    for (int i = 0; i < cppjieba::HMMModel::STATUS_SUM; ++i) {
        if (!nextModelLine(in, line, lineNo)) throw JiebaSegmenterError(QStringLiteral("%1 is truncated").arg(path));
        std::vector<std::string> items;
        limonp::Split(line, items, ",");
        for (const std::string &item : items) {
            limonp::Split(item, fields, ":");
            size_t runes = 0;
            // An item must be exactly one character and its value: two characters before the
            // colon, or a second colon, are refused.
            if (fields.size() != 2 || !decodesToRunes(fields[0], &runes) || runes != 1)
                throw JiebaSegmenterError(lineError(path, lineNo, "malformed emission probability"));
        }
    }
}

QString JiebaSegmenter::normalizeToken(const QString &token) {
    QString out = token;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        // The full-width forms U+FF01 to U+FF5E lie exactly 0xFEE0 above ASCII: U+FF21 becomes
        // 0x41, "A", and is lower-cased below. Surrogates fall outside the range, so characters
        // beyond the BMP pass unharmed.
        if (u == 0x3000) c = QLatin1Char(' ');
        else if (u >= 0xFF01 && u <= 0xFF5E) c = QChar(char16_t(u - 0xFEE0));
    }
    return out.toLower();
}
