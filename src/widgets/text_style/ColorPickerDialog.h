#pragma once
// The dialog that edits one colour: a hue/saturation/value picker with alpha and a
// "Color value" field that shows and takes "#AARRGGBB" (or "#RRGGBB", made opaque). Reset
// hands the default colour to the reset callback and closes without a result, Cancel closes
// without one, Confirm closes with the colour under edit.

#include <QColor>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <functional>
#include <optional>

class ColorPicker;
class QLineEdit;
class QPushButton;

class ColorPickerDialog : public QDialog {
    Q_OBJECT
public:
    using ResetFn = std::function<void(const QColor &)>;

    ColorPickerDialog(const QString &title, const QColor &initial, const QColor &defaultColor, ResetFn onReset,
                      QWidget *parent = nullptr);

    // Opens the dialog over the context's window and waits: the confirmed colour, or none. (Named
    // apart from QWidget::show, which it would hide.)
    static QCoro::Task<std::optional<QColor>> pick(QWidget *context, QColor current, QColor defaultColor,
                                                   ResetFn onReset, QString title);

    QColor pickerColor() const { return m_pickerColor; }
    QString lastValidHex() const { return m_lastValidHex; }
    std::optional<QColor> result() const { return m_result; }
    QLineEdit *field() const { return m_field; }
    ColorPicker *picker() const { return m_picker; }

    // "#" then 6 or 8 hexadecimal digits.
    static bool isValidHexColor(const QString &text);
    // Eight upper-case digits AARRGGBB.
    static QString colorToHex(const QColor &color);

    // Each edit of the field; the end of editing; a change in the picker.
    void updateColorFromText(const QString &text);
    void validateAndCorrectInput();
    void updateColorFromPicker(const QColor &color);

private:
    void restoreLastValidValue();
    void setFieldLater(const QString &text);

    QColor m_pickerColor;
    QColor m_default;
    QString m_lastValidHex;
    ResetFn m_onReset;
    std::optional<QColor> m_result;
    ColorPicker *m_picker = nullptr;
    QLineEdit *m_field = nullptr;
};
