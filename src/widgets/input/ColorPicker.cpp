/*
 * Keeps one colour in step across a saturation/value square, sliders, a text line and a
 * hexadecimal field. User input from each control, and setColor() too, ends in applyColor(), which
 * stores the colour, refreshes the texts and the square and emits colorChanged. The hue is held
 * separately in m_h, because a grey or black RGB colour has none to give back. Where code moves a
 * slider itself, it blocks the slider's signals so that one change is reported once.
 */
#include "widgets/input/ColorPicker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

// The saturation (x) and value (y) square of the current hue.
class ColorArea : public QWidget {
public:
    ColorArea(ColorPicker *picker, QSize size) : QWidget(picker), m_picker(picker) {
        setObjectName(QStringLiteral("ColorPickerArea"));
        setFixedSize(size);
        setCursor(Qt::CrossCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        // Taken from m_h and not from the colour, so the square keeps its tint while the colour is
        // grey.
        const QColor hue = QColor::fromHsvF(float(m_picker->m_h), 1.0f, 1.0f);
        QLinearGradient sat(0, 0, width(), 0);
        sat.setColorAt(0, Qt::white);
        sat.setColorAt(1, hue);
        p.fillRect(rect(), sat);
        // The second gradient darkens the first from clear at the top to black at the bottom;
        // together they show saturation to the right and value upwards.
        QLinearGradient val(0, 0, 0, height());
        val.setColorAt(0, QColor(0, 0, 0, 0));
        val.setColorAt(1, Qt::black);
        p.fillRect(rect(), val);
        const QColor c = m_picker->m_color;
        // The inverse of pick(): saturation 0.5 and value 0.75 in a 300 by 240 area put the ring
        // at (150, 60).
        const QPointF at(c.hsvSaturationF() * width(), (1.0 - c.valueF()) * height());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 2));
        p.drawEllipse(at, 6, 6);
    }
    void mousePressEvent(QMouseEvent *e) override { pick(e->position()); }
    void mouseMoveEvent(QMouseEvent *e) override {
        if (e->buttons() & Qt::LeftButton) pick(e->position());
    }

private:
    void pick(QPointF pos) {
        // A drag that began inside goes on sending positions outside the widget; clamping holds
        // them at the nearest edge.
        const double s = std::clamp(pos.x() / width(), 0.0, 1.0);
        const double v = std::clamp(1.0 - pos.y() / height(), 0.0, 1.0);
        m_picker->setFromArea(s, v);
    }
    ColorPicker *m_picker;
};

ColorPicker::ColorPicker(Options options, QWidget *parent) : QWidget(parent), m_options(options) {
    setObjectName(QStringLiteral("ColorPicker"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_area = new ColorArea(this, m_options.areaSize);
    column->addWidget(m_area, 0, Qt::AlignHCenter);
    m_hue = new QSlider(Qt::Horizontal, this);
    m_hue->setObjectName(QStringLiteral("ColorPickerHue"));
    // Stops at 359 because 360 degrees would be the same red as 0.
    m_hue->setRange(0, 359);
    column->addWidget(m_hue);
    connect(m_hue, &QSlider::valueChanged, this, [this](int h) {
        m_h = h / 360.0;
        QColor c = QColor::fromHsvF(float(m_h), m_color.hsvSaturationF(), m_color.valueF(), m_color.alphaF());
        applyColor(c);
    });
    if (m_options.enableAlpha) {
        m_alpha = new QSlider(Qt::Horizontal, this);
        m_alpha->setObjectName(QStringLiteral("ColorPickerAlpha"));
        m_alpha->setRange(0, 255);
        column->addWidget(m_alpha);
        connect(m_alpha, &QSlider::valueChanged, this, [this](int a) {
            QColor c = m_color;
            c.setAlpha(a);
            applyColor(c);
        });
    }
    m_values = new QLabel(this);
    m_values->setObjectName(QStringLiteral("ColorPickerValues"));
    m_values->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_values);
    m_values->setVisible(m_options.showValues);
    if (m_options.showHexInput) {
        m_hex = new QLineEdit(this);
        m_hex->setObjectName(QStringLiteral("ColorPickerHex"));
        m_hex->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("^#?([0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$")), m_hex));
        column->addWidget(m_hex);
        connect(m_hex, &QLineEdit::textEdited, this, [this](const QString &text) {
            QString t = text.startsWith(QLatin1Char('#')) ? text.mid(1) : text;
            // textEdited also arrives for half-typed text the validator accepts as intermediate,
            // so other lengths are ignored until six or eight digits stand.
            if (t.size() != 6 && t.size() != 8) return;
            bool ok = false;
            const uint v = t.toUInt(&ok, 16);
            if (!ok) return;
            // Six digits are RRGGBB and get full alpha; eight are AARRGGBB, so 80FF0000 is red at
            // alpha 128.
            QColor c = t.size() == 6 ? QColor::fromRgb(QRgb(0xFF000000u | v)) : QColor::fromRgba(QRgb(v));
            if (!m_options.enableAlpha) c.setAlpha(255);
            applyColor(c, true);
        });
    }
    // Comes last because it writes to the widgets built above. The colorChanged it emits precedes
    // any connection the creator can make.
    setColor(m_options.initial);
}

// An invalid colour becomes white, and alpha is forced to opaque unless it is enabled. It emits
// colorChanged even when the colour is the same as before.
void ColorPicker::setColor(const QColor &color) {
    QColor c = color.isValid() ? color.toRgb() : QColor(Qt::white);
    if (!m_options.enableAlpha) c.setAlpha(255);
    // Qt gives a hue of -1 for greys; the last real hue then stays.
    if (c.hsvHueF() >= 0) m_h = c.hsvHueF();
    m_color = c;
    {
        // Unblocked, the slider's handler would replace the exact hue with a whole degree and
        // report an additional change.
        const QSignalBlocker b(m_hue);
        m_hue->setValue(int(m_h * 360) % 360);
    }
    if (m_alpha) {
        const QSignalBlocker b(m_alpha);
        m_alpha->setValue(c.alpha());
    }
    applyColor(c);
}

// Builds on m_h, so dragging through white, grey or black and back returns to the same hue.
void ColorPicker::setFromArea(double saturation, double value) {
    applyColor(QColor::fromHsvF(float(m_h), float(saturation), float(value), m_color.alphaF()));
}

QString ColorPicker::valuesText() const {
    const QColor c = m_color;
    // Greys have hue -1 and show 0 instead. Pure red reads HSV 0°, 100%, 100% and HSL 0°, 100%,
    // 50%.
    return QStringLiteral("RGB %1, %2, %3   HSV %4°, %5%, %6%   HSL %7°, %8%, %9%")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(std::max(0, c.hsvHue()))
        .arg(qRound(c.hsvSaturationF() * 100))
        .arg(qRound(c.valueF() * 100))
        .arg(std::max(0, c.hslHue()))
        .arg(qRound(c.hslSaturationF() * 100))
        .arg(qRound(c.lightnessF() * 100));
}

void ColorPicker::applyColor(const QColor &color, bool fromHex) {
    m_color = color.toRgb();
    // Only typed text brings a hue that m_h does not yet know; the other callers have set m_h or
    // built the colour from it.
    if (fromHex && m_color.hsvHueF() >= 0) {
        m_h = m_color.hsvHueF();
        const QSignalBlocker b(m_hue);
        m_hue->setValue(int(m_h * 360) % 360);
    }
    m_values->setText(valuesText());
    // The field is left alone while it is the source, or the text would be rewritten under the
    // user's cursor. setText() does not emit textEdited, so writing here does not loop back.
    if (m_hex && !fromHex) {
        const QString hex = m_options.enableAlpha ? QStringLiteral("%1").arg(m_color.rgba(), 8, 16, QLatin1Char('0'))
                                                  : m_color.name().mid(1);
        m_hex->setText(hex.toUpper());
    }
    m_area->update();
    emit colorChanged(m_color);
}
