/*
 * Edits name and value pairs as a column of rows, each with two text fields and a delete button.
 * m_rows holds the fields in display order and is what saving reads; the layout only shows them.
 * Rows come from the given parameters or the add button, and Confirm turns them into a new result
 * before the dialog is accepted.
 */
#include "widgets/query_params/ParameterEditorDialog.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

ParameterEditorDialog::ParameterEditorDialog(const QueryString::Entries &parameters, QWidget *parent)
    : QDialog(parent) {
    const DialogFrame::Frame frame = DialogFrame::on(this, {.name = QStringLiteral("ParameterEditorDialog"),
                                                            .title = L("编辑查询参数", "Edit query parameters"),
                                                            .headingPt = 16,
                                                            .headingWeight = 400});
    QVBoxLayout *column = frame.column;
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *listWidget = new QWidget(scroll);
    m_list = new QVBoxLayout(listWidget);
    m_list->setContentsMargins(0, 0, 0, 0);
    // The stretch keeps the rows at the top and must exist before the first addParameter() call,
    // which inserts relative to it.
    m_list->addStretch(1);
    scroll->setWidget(listWidget);
    column->addWidget(scroll, 1);
    auto *add = new QPushButton(AppIcons::material(QStringLiteral("add"), AppTheme::colors().primary, 18),
                                L("添加参数", "Add parameter"), this);
    add->setObjectName(QStringLiteral("AddParameterButton"));
    connect(add, &QPushButton::clicked, this, [this] { addParameter(); });
    column->addWidget(add);
    frame.addButton(QStringLiteral("ParameterCancel"), L("取消", "Cancel"), QDialog::Rejected);
    // Confirm goes through handleSave(), which fills m_result before accepting. Cancel doesn't, so
    // m_result stays empty after it.
    connect(frame.addButton(QStringLiteral("ParameterConfirm"), L("确定", "Confirm"), DialogFrame::kChecked),
            &QPushButton::clicked, this, &ParameterEditorDialog::handleSave);
    for (const auto &[name, value] : parameters) addParameter(name, value);
    // 80 % of the screen's width, 60 % of its height.
    if (QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        // The available size leaves out areas such as task bars. With 1920 x 1040 available, the
        // dialog becomes 1536 x 624.
        const QSize s = screen->availableSize();
        resize(int(s.width() * 0.8), int(s.height() * 0.6));
    }
}

// Appends a row to both the layout and m_rows, which must stay in the same order. Called without
// arguments, as the add button does, it gives a blank row.
void ParameterEditorDialog::addParameter(const QString &name, const QString &value) {
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("ParameterRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *nameField = new QLineEdit(name, row);
    nameField->setObjectName(QStringLiteral("ParameterName"));
    nameField->setPlaceholderText(L("参数名", "Name"));
    nameField->setToolTip(L("参数名", "Name"));
    auto *valueField = new QLineEdit(value, row);
    valueField->setObjectName(QStringLiteral("ParameterValue"));
    valueField->setPlaceholderText(L("参数值", "Value"));
    valueField->setToolTip(L("参数值", "Value"));
    auto *remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("ParameterDelete"));
    remove->setIcon(AppIcons::material(QStringLiteral("delete"), AppTheme::colors().error, 20));
    remove->setToolTip(L("删除参数", "Delete parameter"));
    remove->setAutoRaise(true);
    layout->addWidget(nameField, 2);
    layout->addWidget(valueField, 3);
    layout->addWidget(remove);
    // The last layout item is the stretch, so count() - 1 is the position just before it: with two
    // rows the count is 3 and the new row goes to index 2.
    m_list->insertWidget(m_list->count() - 1, row);
    m_rows.append(Row{row, nameField, valueField});
    // The handler captures the row widget, not its index, since deleting an earlier row shifts the
    // later ones. The current index is looked up on each click.
    connect(remove, &QToolButton::clicked, this, [this, row] {
        for (int i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].widget == row) {
                removeParameter(i);
                return;
            }
    });
}

// Takes the row out of m_rows at once, so a following save no longer sees it. An index out of
// range is ignored.
void ParameterEditorDialog::removeParameter(int index) {
    if (index < 0 || index >= m_rows.size()) return;
    const Row row = m_rows.takeAt(index);
    // Deletion is deferred because this can run inside the click signal of the row's own delete
    // button. The two fields are children of the row and are destroyed with it.
    row.widget->deleteLater();
}

// Builds the result from scratch in row order. Rows " a " = "1", "" = "2" and "a" = "3" give a
// single entry, a = 3: names are trimmed, the blank one is skipped and the later a replaces the
// first.
void ParameterEditorDialog::handleSave() {
    QueryString::Entries out;
    for (const Row &row : m_rows) {
        const QString name = row.name->text().trimmed();
        if (name.isEmpty()) continue;
        // Only the name decides whether a row counts; an empty value is still stored.
        QueryString::set(out, name, row.value->text().trimmed());
    }
    // Stored before accept(), so result() is already complete when the dialog reports that it was
    // accepted.
    m_result = out;
    accept();
}
