#pragma once
// A picture given by an image reference, scaled to cover the widget (centred, the overflow
// cut off) and drawn at an opacity over whatever lies behind. Empty or null: nothing at all
// (transparent, not the placeholder). "http://" and "https://": fetched by the shared image
// loader (its disk cache keeps it), the placeholder while it loads, then a 300 ms fade-in.
// Anything else is resolved as a local reference ("rel://", "file://", a plain path); a
// missing file or inline data shows the error view. The decoded picture is kept pre-scaled
// to the widget's size, so a repaint is one blit.

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>

class QVariantAnimation;

class BackgroundImage : public QWidget {
    Q_OBJECT
public:
    // Builds a view as a child of the given parent; an unset factory means a transparent,
    // empty view.
    using ViewFactory = std::function<QWidget *(QWidget *parent)>;
    enum class State { Empty, Loading, Loaded, Failed };

    explicit BackgroundImage(QWidget *parent = nullptr);
    BackgroundImage(const QString &imagePath, double opacity, ViewFactory placeholder, ViewFactory errorView,
                    QWidget *parent = nullptr);

    void setImagePath(const QString &imagePath);
    QString imagePath() const { return m_imagePath; }
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }
    // Used for the next change of state.
    void setPlaceholder(ViewFactory factory);
    void setErrorView(ViewFactory factory);

    State state() const { return m_state; }

signals:
    void stateChanged(BackgroundImage::State state);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void load();
    void setState(State state);
    void showPicture(const QImage &image, bool fade);
    void showView(const ViewFactory &factory);
    void rescale();

    QString m_imagePath;
    double m_opacity = 1.0;
    ViewFactory m_placeholder;
    ViewFactory m_errorView;
    State m_state = State::Empty;
    QImage m_image;
    QPixmap m_scaled;
    QWidget *m_view = nullptr;
    QVariantAnimation *m_fade = nullptr;
    double m_fadeLevel = 1.0;
    quint64 m_generation = 0;
};
