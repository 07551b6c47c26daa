#pragma once
// One circular picture from an image reference: "" the application icon; "file://" and
// "rel://" a local file; "data:image…" or any text holding "base64" an inline picture; anything
// else a network address (http and https only). Whatever cannot be shown becomes the icon.
// Inline pictures are decoded once per reference text (and once per process through the
// shared image cache); network pictures show a progress ring while they load.

#include <QByteArray>
#include <QImage>
#include <QMargins>
#include <QString>
#include <QWidget>
#include <optional>

class AvatarWidget : public QWidget {
    Q_OBJECT
public:
    enum class Source { Icon, File, Inline, Network };

    AvatarWidget(const QString &avatar, qreal size, bool showBorder = false, bool showShadow = false,
                 QWidget *parent = nullptr);

    // A rebuild with a (maybe) new reference: the inline cache is kept for the same text.
    void setAvatar(const QString &avatar);
    QString avatar() const { return m_avatar; }
    qreal avatarSize() const { return m_size; }

    Source source() const { return m_source; }
    bool showsIcon() const { return m_showIcon; }
    bool isLoading() const { return m_loading; }
    std::optional<qreal> loadProgress() const { return m_progress; }
    // The picture drawn in the circle (the icon's picture when it shows the icon).
    QImage picture() const { return m_picture; }
    // The inline cache of this widget: the image object it holds (same object across rebuilds).
    const QImage *cachedInlineImage() const { return m_cacheKey.isEmpty() ? nullptr : &m_cacheImage; }

    // Room around the circle for the drop shadow.
    static QMargins shadowMargins(bool showShadow);
    // The application icon at a size.
    static QImage iconImage(int size);
    // Resolves the inline payload of a reference; nullopt when it is not valid Base64.
    static std::optional<QByteArray> decodeInline(const QString &avatar);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void resolve();
    int pixelSize() const;
    // The picture cut to its circle at the current device pixel ratio, made once per picture
    // and size in the process: drawn through a round clip at every paint, the picture went the
    // rasteriser's slow way (and woke Qt's thread pool) for each avatar in view.
    const QImage &disc();

    QString m_avatar;
    qreal m_size;
    bool m_border;
    bool m_shadow;
    Source m_source = Source::Icon;
    bool m_showIcon = true;
    bool m_loading = false;
    std::optional<qreal> m_progress;
    QImage m_picture;
    QImage m_disc;
    qint64 m_discOf = 0; // the cacheKey of the picture m_disc was cut from
    quint64 m_generation = 0;

    // Inline cache: the decoded bytes, the image over them and the reference they came from.
    QByteArray m_cacheBytes;
    QImage m_cacheImage;
    QString m_cacheKey;
};
