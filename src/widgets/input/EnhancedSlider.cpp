/*
 * Shows a number that its owner holds, and asks the owner to change it. The buttons, the track and
 * the typed-value dialog all call report(), which only runs onChanged; m_options.value stays as it
 * was until the owner answers with setValue(). That call goes through sync(), which moves the
 * track and sets the buttons without reporting. An event filter on the track opens the dialog on a
 * right-click or when the long-press timer runs out.
 */
#include "widgets/input/EnhancedSlider.h"

#include "core/NumberText.h"
#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

EnhancedSlider::EnhancedSlider(Options options, QWidget *parent) : QWidget(parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("EnhancedSlider"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    const QColor color = AppTheme::colors().onSurface;
    auto makeButton = [this, &color](const QString &name, const QString &icon) {
        auto *button = new QToolButton(this);
        button->setObjectName(name);
        button->setIcon(AppIcons::material(icon, color, 20));
        button->setIconSize(QSize(20, 20));
        button->setMinimumSize(32, 32);
        button->setAutoRaise(true);
        return button;
    };
    m_minus = makeButton(QStringLiteral("SliderMinus"), QStringLiteral("remove"));
    connect(m_minus, &QToolButton::clicked, this, &EnhancedSlider::decrement);
    row->addWidget(m_minus);

    m_track = new QSlider(Qt::Horizontal, this);
    m_track->setObjectName(QStringLiteral("SliderTrack"));
    // The track counts divisions, not values. At least one is kept, so the conversions never
    // divide by zero.
    m_track->setRange(0, std::max(1, m_options.divisions));
    m_track->setPageStep(1);
    // Lets eventFilter() see the track's mouse events before the slider handles them.
    m_track->installEventFilter(this);
    connect(m_track, &QSlider::valueChanged, this, [this](int position) {
        const int divisions = std::max(1, m_options.divisions);
        // Maps a position to a value: with min 0, max 2 and 20 divisions, position 7 reports 0.7.
        report(m_options.min + (m_options.max - m_options.min) * position / divisions);
    });
    row->addWidget(m_track, 1);

    m_plus = makeButton(QStringLiteral("SliderPlus"), QStringLiteral("add"));
    connect(m_plus, &QToolButton::clicked, this, &EnhancedSlider::increment);
    row->addWidget(m_plus);

    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    connect(&m_longPress, &QTimer::timeout, this, &EnhancedSlider::showInputDialog);
    sync();
}

// A null label keeps the current one, while an empty but non-null string clears it. The value is
// stored without clamping; only the track's position is held within range.
void EnhancedSlider::setValue(double value, const QString &label) {
    m_options.value = value;
    if (!label.isNull()) m_options.label = label;
    sync();
}

void EnhancedSlider::sync() {
    // Without the block, moving the track would report the value snapped to a division: 0.33 in 0
    // to 1 with 10 divisions lands on position 3 and would come back to the owner as 0.3.
    const QSignalBlocker block(m_track);
    const int divisions = std::max(1, m_options.divisions);
    const double span = m_options.max - m_options.min;
    // An empty or reversed range has no usable span, so the track rests at 0.
    const int position = span > 0 ? int(std::lround((m_options.value - m_options.min) / span * divisions)) : 0;
    m_track->setValue(std::clamp(position, 0, divisions));
    m_track->setToolTip(m_options.label);
    m_minus->setEnabled(m_options.value > m_options.min);
    m_plus->setEnabled(m_options.value < m_options.max);
}

void EnhancedSlider::report(double value) {
    if (m_options.onChanged) m_options.onChanged(value);
}

void EnhancedSlider::decrement() {
    const double next = m_options.value - m_options.step;
    // A step that would cross the bound is dropped, not shortened: from 0.05 with step 0.1 and min
    // 0 nothing is reported. increment() does the same at max.
    if (next >= m_options.min) report(next);
}

void EnhancedSlider::increment() {
    const double next = m_options.value + m_options.step;
    if (next <= m_options.max) report(next);
}

QString EnhancedSlider::formatValue(double value, int decimalPlaces) {
    // Rounds to fixed decimals, so 3.14159 with 2 places gives 3.14; a negative count is taken as
    // 0.
    return QString::number(value, 'f', std::max(0, decimalPlaces));
}

QString EnhancedSlider::rangeHint() const {
    const QString lo = numberText(m_options.min);
    const QString hi = numberText(m_options.max);
    return L(QStringLiteral("输入 %1 - %2 之间的数值").arg(lo, hi),
             QStringLiteral("Input %1 - %2 between value").arg(lo, hi));
}

void EnhancedSlider::showInputDialog() {
    // One dialog at a time. It deletes itself on closing, which clears the QPointer and lets the
    // next call open a new one.
    if (m_dialog) return;
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("SliderInputDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(L("输入数值", "Input value"));
    auto *column = new QVBoxLayout(dialog);
    auto *title = new QLabel(L("输入数值", "Input value"), dialog);
    title->setStyleSheet(QStringLiteral("font-size: 16pt;"));
    column->addWidget(title);
    auto *field = new QLineEdit(formatValue(m_options.value, m_options.decimalPlaces), dialog);
    field->setObjectName(QStringLiteral("SliderInputField"));
    field->setPlaceholderText(rangeHint());
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Digits with at most one decimal point; no sign, no exponent.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^\\d*\\.?\\d*$")), field));
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    auto *cancel = buttons->addButton(L("取消", "Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("SliderInputCancel"));
    auto *confirm = buttons->addButton(L("确定", "Confirm"), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("SliderInputConfirm"));
    confirm->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Confirm goes to confirmInput() and not to accept(), so a refused number can leave the dialog
    // open.
    connect(confirm, &QPushButton::clicked, this, &EnhancedSlider::confirmInput);
    column->addWidget(buttons);
    m_dialog = dialog;
    m_input = field;
    // open() returns at once, so the result arrives through the connected signals and not here.
    dialog->open();
    field->setFocus();
    // With the old value selected, the first typed digit replaces it.
    field->selectAll();
}

void EnhancedSlider::confirmInput() {
    if (!m_dialog || !m_input) return;
    bool ok = false;
    const QString text = m_input->text();
    const double number = text.toDouble(&ok);
    if (ok && std::isfinite(number) && number >= m_options.min && number <= m_options.max) {
        // The owner's callback may close or destroy the dialog, so a guarded local copy is checked
        // before accept().
        QPointer<QDialog> dialog = m_dialog;
        report(number);
        if (dialog) dialog->accept();
        return;
    }
    ToastUtils::showWarning(rangeHint(), kWarningMs);
}

bool EnhancedSlider::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_track) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::RightButton) {
                showInputDialog();
                // Consumes the right press, so the slider does not react to it as well.
                return true;
            }
            // The press still goes on to the slider. The dialog opens only if neither a release
            // nor a drag of the handle stops the timer within 500 ms.
            m_longPress.start();
            break;
        }
        case QEvent::MouseButtonRelease: m_longPress.stop(); break;
        case QEvent::MouseMove: {
            // A drag is not a long press.
            if (m_longPress.isActive() && m_track->isSliderDown()) m_longPress.stop();
            break;
        }
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
