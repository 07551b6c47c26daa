/*
 * Builds a modal-style colour chooser around a ColorPicker and keeps the latest choice in
 * m_pending. That field follows every change, even when the user then cancels, so a caller must
 * look at the dialog's result before using pendingColor().
 */
#include "pages/settings/tab/ThemeColorDialog.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/input/ColorPicker.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ThemeColorDialog::ThemeColorDialog(const QColor &start, QWidget *parent) : QDialog(parent), m_pending(start) {
    const DialogFrame::Frame frame = DialogFrame::on(this, {.name = QStringLiteral("ThemeColorDialog"),
                                                            .title = L("选择颜色", "Select Color"),
                                                            .headingPt = 16,
                                                            .headingWeight = 400});
    QVBoxLayout *column = frame.column;
    m_picker = new ColorPicker({start, false, false, QSize(300, 240)}, this);
    // Read back from the picker, so that confirming without a change returns the colour it really
    // holds.
    m_pending = m_picker->color();
    connect(m_picker, &ColorPicker::colorChanged, this, [this](const QColor &c) { m_pending = c; });
    column->addWidget(m_picker);
    frame.addButton(QStringLiteral("ColorCancel"), L("取消", "Cancel"), QDialog::Rejected);
    frame.addButton(QStringLiteral("ColorConfirm"), L("确定", "Confirm"));
}
