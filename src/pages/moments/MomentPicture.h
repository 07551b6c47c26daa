#pragma once
// One network picture of the moments screens (the feed's header and grid, the selector's
// preview and tiles): only http and https addresses, through the shared image loader and its
// caches; scaled to cover the widget (centred, the overflow cut off), corners rounded by the
// given radius. While it loads a grey box with a spinner shows, a picture that fails (or an
// address that is not fetched) a grey box with an error icon and, when given, an error text.
// The scaled copy is made off the event loop and kept in the shared cache by address and
// size, so a row built again paints at once. A picture not in memory is asked of the loader
// on the next event-loop turn (a row built for the next frame pays no request), and the
// spinner is painted by the picture itself (no child widget per cell).

#include <QBasicTimer>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

class MomentPicture : public QWidget {
    Q_OBJECT
public:
    enum class State { Empty, Loading, Loaded, Failed };

    explicit MomentPicture(QWidget *parent = nullptr);

    void setUrl(const QString &url);
    QString url() const { return m_url; }
    void setRadius(int radius);
    void setOpacity(double opacity);
    // Shown under the error icon ("Image load failed").
    void setErrorText(const QString &text);
    // A picture that failed, or is empty, is not drawn; nothing at all (for the header, whose
    // gradient shows instead).
    void setQuietFailure(bool quiet);
    State state() const { return m_state; }

signals:
    void clicked();
    void stateChanged(MomentPicture::State state);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void setState(State state);
    void rescale();
    void startLoad(quint64 generation);
    // The spinner turns while the picture loads and shows.
    void syncSpinner();

    QString m_url;
    QImage m_image;
    QImage m_scaled; // at the widget's pixel size, or null while being made
    QSize m_scaledFor;
    int m_radius = 0;
    double m_opacity = 1.0;
    QString m_errorText;
    bool m_quiet = false;
    State m_state = State::Empty;
    quint64 m_generation = 0;
    QBasicTimer m_spin;
    int m_angle = 0;
};
