#pragma once
// A colour picker: a saturation/value area, a hue slider, an optional alpha slider, the
// colour's RGB, HSV and HSL values and an optional hexadecimal field. Every change is
// reported through colorChanged.

#include <QColor>
#include <QWidget>

class QLabel;
class QLineEdit;
class QSlider;

class ColorPicker : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QColor initial = Qt::white;
        bool enableAlpha = false;
        bool showHexInput = false;
        QSize areaSize{300, 240};
        bool showValues = true; // the RGB, HSV and HSL line
    };

    explicit ColorPicker(Options options, QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    QSlider *hueSlider() const { return m_hue; }
    QSlider *alphaSlider() const { return m_alpha; }
    QLineEdit *hexField() const { return m_hex; }
    QWidget *area() const { return m_area; }
    // "R 255 G 0 B 0" and the like, as shown.
    QString valuesText() const;

signals:
    void colorChanged(QColor color);

private:
    friend class ColorArea;
    void setFromArea(double saturation, double value);
    void applyColor(const QColor &color, bool fromHex = false);

    Options m_options;
    QColor m_color;
    double m_h = 0; // kept apart so a grey keeps its hue
    QWidget *m_area = nullptr;
    QSlider *m_hue = nullptr;
    QSlider *m_alpha = nullptr;
    QLabel *m_values = nullptr;
    QLineEdit *m_hex = nullptr;
};
