#pragma once
// The entrance of a list row: the row fades in while rising a given distance, easing out.
// The effect removes itself when the animation ends, so a settled row costs nothing; with
// the desktop's animations off nothing is animated at all.

#include <QGraphicsEffect>

class QVariantAnimation;

class FadeRiseEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    // Starts the entrance of the widget (300 ms and 20 px unless given).
    static void play(QWidget *widget, int durationMs = 300, int risePx = 20);

    double progress() const { return m_progress; }
    // How many entrances have started in this process (tests, diagnostics).
    static int entrances();

protected:
    void draw(QPainter *painter) override;

private:
    FadeRiseEffect(int risePx, QObject *parent);
    void setProgress(double progress);

    double m_progress = 0;
    int m_rise;
};
