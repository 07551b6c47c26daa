#pragma once
// The pictures of one moment full screen on black: a bar with white icons (back, "Edit
// image" when the caller offers it, share), and the pictures as pages that start at the
// tapped one and stop at both ends. Left and Right page, the wheel and + / - zoom from 0.8 of
// the fitting size to 2.0 of the covering one, a drag moves a zoomed picture, Esc closes.
//
// Object names: "MomentImageViewer", "MomentViewerEdit", "MomentViewerShare",
// "MomentViewerPrevious", "MomentViewerNext", "MomentViewerIndex", the picture
// "MomentViewerPicture".

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QLabel;
class QToolButton;

// One zoomable network picture.
class ZoomImageView : public QWidget {
    Q_OBJECT
public:
    explicit ZoomImageView(QWidget *parent = nullptr);
    void setUrl(const QString &url);
    QString url() const { return m_url; }
    bool isLoaded() const { return !m_image.isNull(); }
    bool hasFailed() const { return m_failed; }
    // 1.0: the fitting size.
    double zoom() const { return m_zoom; }
    double minZoom() const { return 0.8; }
    double maxZoom() const;
    void zoomBy(double factor);
    void resetZoom();

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QString m_url;
    QImage m_image;
    bool m_failed = false;
    double m_zoom = 1.0;
    QPointF m_pan;
    QPointF m_dragFrom;
    quint64 m_generation = 0;
};

class MomentImageViewer : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QStringList images;
        int index = 0;
        // "Edit image": shown only when set.
        std::function<void()> onEditImage;
    };

    explicit MomentImageViewer(Options options, QWidget *parent = nullptr);

    // Pushes the viewer on the navigator that holds the context; resumes once it is closed.
    static QCoro::Task<> show(QWidget *context, Options options);

    int index() const { return m_index; }
    void showIndex(int index);
    ZoomImageView *view() const { return m_view; }
    // Shares "Share image: " + the picture that was tapped to open the viewer.
    QCoro::Task<> share();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    Options m_options;
    QString m_tapped;
    int m_index = 0;
    ZoomImageView *m_view = nullptr;
    QLabel *m_counter = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
};
