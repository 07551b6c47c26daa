#pragma once
// The Chinese word segmenter of the full-text memory: a dictionary trie and an HMM model for
// words outside the dictionary, loaded once per process off the UI thread and shared by
// every segmenter. Both files are checked before loading, since the loader of the library
// aborts the process on a missing or malformed file.
//
// Tokens come back in text order. Letters are lower-cased, full-width forms are folded to
// their half-width forms and the ideographic space becomes a blank; segmentation itself sees
// the text as written, so dictionary entries with capitals still match.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>

class JiebaSegmenterError : public std::runtime_error {
public:
    explicit JiebaSegmenterError(const QString &message);
};

class JiebaSegmenter {
public:
    struct Data; // the loaded dictionary and model

    ~JiebaSegmenter();
    JiebaSegmenter(const JiebaSegmenter &) = delete;
    JiebaSegmenter &operator=(const JiebaSegmenter &) = delete;

    // A segmenter over the process-wide dictionary and model. The first call starts the
    // load; every later call awaits the same one. Throws JiebaSegmenterError when the files
    // are missing or malformed (the failure is kept for the process, like the data).
    static QCoro::Task<std::unique_ptr<JiebaSegmenter>> create();
    // Starts the shared load without waiting for it.
    static void preload();

    // Plain mode: each word once (HMM on for runs the dictionary does not cover).
    QStringList cut(const QString &text) const;
    // Index mode: before a word longer than two characters, its two-character substrings
    // that are dictionary words, and before one longer than three, its three-character
    // ones, left to right.
    QStringList cutForSearch(const QString &text) const;

    // The two data files in use: the override when set, else the assets "jieba/jieba.dict.utf8"
    // and "jieba/hmm_model.utf8".
    static QString dictionaryPath();
    static QString modelPath();
    // Tests: other files (empty restores the assets); forgets the loaded data and any failure.
    static void setPathsForTests(const QString &dictionary, const QString &model);

    // Checks a file as the library's loader reads it; throws JiebaSegmenterError naming the
    // file and the first bad line.
    static void checkDictionaryFile(const QString &path);
    static void checkModelFile(const QString &path);

    // Lower case, full-width folded to half-width, U+3000 to a blank.
    static QString normalizeToken(const QString &token);

private:
    explicit JiebaSegmenter(std::shared_ptr<const Data> data);
    struct Segments;
    std::shared_ptr<const Data> m_data;
    std::unique_ptr<Segments> m_segments;
};
