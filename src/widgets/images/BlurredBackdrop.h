#pragma once
// A page's background picture read, scaled to cover the page and blurred off the event loop.
// The blur runs on the thread pool over a scaled-down copy (a strong blur keeps nothing a
// smaller picture would lose) and is drawn back at the cover size. Results are kept in a
// small process-wide cache by (file, its stamp, blur, size), so a reopened page or a size met
// again costs nothing. The first picture, and a change of file or blur, is asked for at once;
// a change of size waits until the size has settled, the old picture shown meanwhile (drawn
// stretched to cover the new size). Only the newest request's result is shown; one arriving
// after a newer request or after the owner is gone is dropped.

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <list>
#include <utility>

class QPainter;
class QRect;

class BlurredBackdrop : public QObject {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 150;

    explicit BlurredBackdrop(QObject *parent = nullptr);
    ~BlurredBackdrop() override;

    // The picture at `file` (empty: none) with the blur strength, covering `size`.
    void request(const QString &file, double blur, QSize size);
    // No picture at all.
    void clear();

    // The picture shown (its size may be an earlier request's while a new one is made).
    const QPixmap &pixmap() const { return m_pixmap; }
    // The last finished request's file could not be read.
    bool unreadable() const { return m_unreadable; }
    // A request is waiting for its size to settle or for its blur.
    bool isPending() const;
    // Draws the picture centred over `target`, stretched to cover it when its size is stale.
    void paint(QPainter &painter, const QRect &target) const;

    // The work of one request, on any thread: null when the file cannot be read.
    static QImage render(const QString &file, double blur, QSize size);

    // Tests: how many renders this object started; the settle delay; an emptied cache.
    int renderCount() const { return m_renderCount; }
    void setSettleInterval(int ms) { m_settle.setInterval(ms); }
    static void clearCache();

signals:
    // The shown picture (or the unreadable state) changed.
    void changed();

private:
    struct Key {
        QString file;
        QString stamp;
        double blur = 0;
        QSize size;
        bool operator==(const Key &) const = default;
    };
    struct Wanted {
        Key key;
        bool valid = false;
    };

    void startWanted();
    void finished(const Key &key, const QImage &image);
    void show(const Key &key, const QImage &image);
    static QString stampOf(const QString &file);
    static std::list<std::pair<Key, QImage>> &cache();
    static QCoro::Task<> renderLater(QPointer<BlurredBackdrop> self, Key key);

    QTimer m_settle;
    Wanted m_wanted;
    Key m_shownKey;
    bool m_hasShown = false;
    bool m_running = false;
    bool m_unreadable = false;
    QPixmap m_pixmap;
    int m_renderCount = 0;
};
