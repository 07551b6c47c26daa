#pragma once
// The script errors of one open LivePage: kept in order of arrival, the 1,000 newest; the
// error panel lists the first 50 and Copy copies all kept. Messages pass redactSecrets.
// `changed` is coalesced: a page logging in a tight loop redraws the panel a few times a
// second, not once per message (1,200 messages in one script froze the window).

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

struct LivePageError {
    QString kind; // "error", "promise", "console", "load", "js", …
    QString message;
    std::optional<QString> source;
    std::optional<qint64> line;
    std::optional<qint64> column;

    // "[kind] message", " @ source" when the source is not empty, then " (line)" or
    // " (line:column)" when known.
    QString text() const;
};

class LivePageErrors : public QObject {
    Q_OBJECT
public:
    static constexpr int kKept = 1000;
    static constexpr int kListed = 50;

    explicit LivePageErrors(QObject *parent = nullptr);

    void record(LivePageError error);
    const QList<LivePageError> &entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }
    // The lines of the panel: the first kListed entries.
    QStringList listedLines() const;
    // Every kept entry, one line each, joined by "\n".
    QString copyText() const;
    void clear();

signals:
    void changed();

private:
    QList<LivePageError> m_entries;
    QTimer m_notify;
};
