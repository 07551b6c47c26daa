#pragma once
// One line that previews an image reference: a square thumbnail (radius 4, a thin frame, an
// image-icon box while loading, a broken-image box on failure) and, filling the rest, the
// caption in the muted colour directly followed by the shortened reference in the primary
// colour, both plain text, elided at the end. An empty reference shows nothing (0 x 0).

#include <QString>
#include <QWidget>

class QLabel;
class QFrame;
class BackgroundImage;

class UrlImagePreview : public QWidget {
    Q_OBJECT
public:
    UrlImagePreview(const QString &imageUrl, int size, const QString &label, QWidget *parent = nullptr);

    // At most 40 code points unchanged; longer: the first 18, "...", the last 18.
    static QString formatUrl(const QString &url);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QString m_imageUrl;
    int m_size = 0;
    QString m_label;
    QFrame *m_thumb = nullptr;
    BackgroundImage *m_image = nullptr;
    QLabel *m_caption = nullptr;
    QLabel *m_reference = nullptr;
};
