/*
 * Edits one colour through two views, a picker and a hex text field, that are kept in step. A
 * change in either one updates m_pickerColor and m_lastValidHex, then writes to the other view in
 * a way that does not echo back. Unfinished text leaves both members alone, so there is a valid
 * value to return to when editing ends. Only Confirm copies the colour into m_result, which pick
 * hands to its caller once the dialog has closed.
 */
#include "widgets/text_style/ColorPickerDialog.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/input/ColorPicker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

ColorPickerDialog::ColorPickerDialog(const QString &title, const QColor &initial, const QColor &defaultColor,
                                     ResetFn onReset, QWidget *parent)
    : QDialog(parent), m_pickerColor(initial), m_default(defaultColor), m_lastValidHex(colorToHex(initial)),
      m_onReset(std::move(onReset)) {
    const DialogFrame::Frame frame = DialogFrame::on(
        this, {.name = QStringLiteral("ColorPickerDialog"), .title = title, .headingPt = 16});
    frame.heading->setObjectName(QStringLiteral("ColorPickerTitle"));
    QVBoxLayout *column = frame.column;

    ColorPicker::Options options;
    options.initial = initial;
    options.enableAlpha = true;
    options.showHexInput = false;
    options.showValues = false;
    options.areaSize = QSize(300, 240);
    m_picker = new ColorPicker(options, this);
    column->addWidget(m_picker);
    connect(m_picker, &ColorPicker::colorChanged, this, [this](const QColor &c) { updateColorFromPicker(c); });

    auto *label = new QLabel(L("颜色值", "Color value"), this);
    column->addWidget(label);
    m_field = new QLineEdit(QStringLiteral("#") + m_lastValidHex, this);
    m_field->setObjectName(QStringLiteral("ColorValueField"));
    m_field->setPlaceholderText(QStringLiteral("#AARRGGBB"));
    label->setBuddy(m_field);
    column->addWidget(m_field);
    // textEdited fires for typing but not for setText, so the dialog's own writes to the field do
    // not come back as edits.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &t) { updateColorFromText(t); });
    connect(m_field, &QLineEdit::editingFinished, this, [this] { validateAndCorrectInput(); });

    QPushButton *reset = frame.addButton(QStringLiteral("ColorReset"), L("重置", "Reset"), DialogFrame::kApart);
    frame.addButton(QStringLiteral("ColorCancel"), L("取消", "Cancel"), QDialog::Rejected);
    QPushButton *confirm = frame.addButton(QStringLiteral("ColorConfirm"), L("确定", "Confirm"), DialogFrame::kChecked);
    connect(reset, &QPushButton::clicked, this, [this] {
        // reject leaves m_result empty, so the caller learns of a reset through the callback and
        // not through the value pick returns.
        if (m_onReset) m_onReset(m_default);
        reject();
    });
    connect(confirm, &QPushButton::clicked, this, [this] {
        m_result = m_pickerColor;
        accept();
    });
}

QCoro::Task<std::optional<QColor>> ColorPickerDialog::pick(QWidget *context, QColor current, QColor defaultColor,
                                                           ResetFn onReset, QString title) {
    QPointer<ColorPickerDialog> dialog = new ColorPickerDialog(title, current, defaultColor, std::move(onReset),
                                                               context ? context->window() : nullptr);
    co_await DialogAwait::show(dialog.data());
    // The dialog may be destroyed during the wait. The QPointer is then null and the outcome
    // counts as no choice.
    if (!dialog) co_return std::nullopt;
    co_return dialog->result();
}

bool ColorPickerDialog::isValidHexColor(const QString &text) {
    static const QRegularExpression digits(QStringLiteral("^[0-9A-Fa-f]+$"));
    if (!text.startsWith(QLatin1Char('#'))) return false;
    const QString rest = text.mid(1);
    return (rest.size() == 6 || rest.size() == 8) && digits.match(rest).hasMatch();
}

QString ColorPickerDialog::colorToHex(const QColor &color) {
    const QColor c = color.toRgb();
    // Packs the channels as AARRGGBB, each rounded to 0..255. Red with alpha 128 gives 80FF0000;
    // the padding to eight digits keeps leading zeros, so fully transparent red gives 00FF0000.
    const quint32 argb = (quint32(qRound(c.alphaF() * 255)) << 24) | (quint32(qRound(c.redF() * 255)) << 16) |
                         (quint32(qRound(c.greenF() * 255)) << 8) | quint32(qRound(c.blueF() * 255));
    return QStringLiteral("%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
}

void ColorPickerDialog::updateColorFromText(const QString &text) {
    // Half-typed text such as "#33" is ignored here and only corrected when editing finishes.
    if (!isValidHexColor(text)) return;
    const QString digits = text.mid(1).toUpper();
    bool ok = false;
    const quint32 value = digits.toUInt(&ok, 16);
    if (!ok) {
        restoreLastValidValue();
        return;
    }
    // Six digits carry no alpha, so it is filled in as opaque: 3366CC becomes FF3366CC.
    const quint32 argb = digits.size() == 6 ? (0xFF000000u | value) : value;
    m_pickerColor = QColor::fromRgba(QRgb(argb));
    m_lastValidHex = digits.size() == 6 ? QStringLiteral("FF") + digits : digits;
    // Without the blocker, a colorChanged raised by setColor would reach updateColorFromPicker and
    // rewrite the field under the user's cursor.
    const QSignalBlocker blocker(m_picker);
    m_picker->setColor(m_pickerColor);
}

void ColorPickerDialog::validateAndCorrectInput() {
    const QString text = m_field->text();
    if (!isValidHexColor(text)) {
        restoreLastValidValue();
        return;
    }
    const QString digits = text.mid(1).toUpper();
    // Brings accepted text to the one full form: "#3366cc" becomes "#FF3366CC".
    const QString corrected = digits.size() == 6 ? QStringLiteral("#FF") + digits : QStringLiteral("#") + digits;
    if (text != corrected) setFieldLater(corrected);
}

void ColorPickerDialog::restoreLastValidValue() {
    const QString valid = QStringLiteral("#") + m_lastValidHex;
    if (m_field->text() != valid) setFieldLater(valid);
}

void ColorPickerDialog::setFieldLater(const QString &text) {
    QPointer<QLineEdit> field(m_field);
    // The zero timer puts the write off until control is back in the event loop, after the
    // editingFinished handlers have run. The text is captured by value because the caller's string
    // is gone by then.
    QTimer::singleShot(0, this, [field, text] {
        if (field) field->setText(text);
    });
}

void ColorPickerDialog::updateColorFromPicker(const QColor &color) {
    m_pickerColor = color;
    m_lastValidHex = colorToHex(m_pickerColor);
    m_field->setText(QStringLiteral("#") + m_lastValidHex);
}
