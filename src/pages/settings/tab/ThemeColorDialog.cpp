#include "pages/settings/tab/ThemeColorDialog.h"

#include "l10n/L.h"
#include "widgets/input/ColorPicker.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ThemeColorDialog::ThemeColorDialog(const QColor &start, QWidget *parent) : QDialog(parent), m_pending(start) {
    setObjectName(QStringLiteral("ThemeColorDialog"));
    setWindowTitle(L("选择颜色", "Select Color"));
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(L("选择颜色", "Select Color"), this);
    title->setStyleSheet(QStringLiteral("font-size: 16pt;"));
    column->addWidget(title);
    m_picker = new ColorPicker({start, false, false, QSize(300, 240)}, this);
    m_pending = m_picker->color();
    connect(m_picker, &ColorPicker::colorChanged, this, [this](const QColor &c) { m_pending = c; });
    column->addWidget(m_picker);
    auto *buttons = new QDialogButtonBox(this);
    auto *cancel = buttons->addButton(L("取消", "Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("ColorCancel"));
    auto *confirm = buttons->addButton(L("确定", "Confirm"), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("ColorConfirm"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    column->addWidget(buttons);
}
