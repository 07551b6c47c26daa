#pragma once
// The reader's one large button under the talks: "✦ Continue ✦" while talks are unread,
// "✦ Write ✦" with the generation subtitle at the end, a small spinner above "Generating..."
// or "Rewriting..." (disabled) while the model writes; the progress line below. Idle, its
// label pulses (scale 1.0 to 1.2, opacity 0.7 to 1.0, 2 s each way). A click, Space or Enter
// presses it; a 500 ms hold or a right-click is its long press.

#include <QString>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

class Spinner;

class StoryMainButton : public QWidget {
    Q_OBJECT
public:
    enum class Mode { Reading, AtEnd, Generating, Rewriting };

    static constexpr int kHeight = 128;
    static constexpr int kLongPressMs = 500;
    static constexpr int kPulseMs = 2000;

    explicit StoryMainButton(QWidget *parent = nullptr);

    void setState(Mode mode, const QString &subtitle, const QString &progress);
    Mode mode() const { return m_mode; }
    // The texts shown, top to bottom.
    QString label() const;
    QString subtitle() const { return m_mode == Mode::AtEnd ? m_subtitle : QString(); }
    QString progress() const { return m_progress; }
    bool isBusy() const { return m_mode == Mode::Generating || m_mode == Mode::Rewriting; }
    bool isPulsing() const { return m_pulse.state() == QAbstractAnimation::Running; }

    QSize sizeHint() const override { return QSize(400, kHeight); }

signals:
    void pressed();
    void longPressed();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void changeEvent(QEvent *event) override;

private:
    void syncPulse();
    void placeSpinner();

    Mode m_mode = Mode::Reading;
    QString m_subtitle;
    QString m_progress;
    Spinner *m_spinner = nullptr;
    QVariantAnimation m_pulse;
    qreal m_phase = 0; // 0 to 1 along the pulse
    QTimer m_hold;
    bool m_down = false;
    bool m_heldOut = false; // the hold fired: the release is no press
};
