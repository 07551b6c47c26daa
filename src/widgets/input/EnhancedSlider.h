#pragma once
// The slider for bounded numbers: a minus button, the track and a plus button; a long
// press (or a right-click) on the track opens a dialog for typing the exact value. It owns
// no value: the owner passes the value in (setValue) and receives every new one through
// the change callback.

#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

class QSlider;
class QToolButton;

class EnhancedSlider : public QWidget {
    Q_OBJECT
public:
    struct Options {
        double value = 0;
        double min = 0;
        double max = 1;
        int divisions = 10;
        QString label;
        std::function<void(double)> onChanged;
        double step = 0.1;
        int decimalPlaces = 1;
    };

    explicit EnhancedSlider(Options options, QWidget *parent = nullptr);

    // The owner's rebuild: a new value and label, nothing reported.
    void setValue(double value, const QString &label = {});
    double value() const { return m_options.value; }

    // The minus and plus buttons: report value ∓ step when it stays within the bounds.
    void decrement();
    void increment();
    // The typed-value dialog (also opened by a long press on the track).
    void showInputDialog();
    QDialog *inputDialog() const { return m_dialog.data(); }
    QLineEdit *inputField() const { return m_input.data(); }
    // The dialog's Confirm: reports and closes, or warns and stays open.
    void confirmInput();

    QToolButton *minusButton() const { return m_minus; }
    QToolButton *plusButton() const { return m_plus; }
    QSlider *track() const { return m_track; }

    // "Input 1.0 - 20.0 between value" / "输入 1.0 - 20.0 之间的数值".
    QString rangeHint() const;
    // The value as the dialog pre-fills it.
    static QString formatValue(double value, int decimalPlaces);

    static constexpr int kLongPressMs = 500;
    static constexpr int kWarningMs = 2000;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sync();
    void report(double value);

    Options m_options;
    QToolButton *m_minus = nullptr;
    QSlider *m_track = nullptr;
    QToolButton *m_plus = nullptr;
    QTimer m_longPress;
    QPointer<QDialog> m_dialog;
    QPointer<QLineEdit> m_input;
};
