/*
 * Shows a parameter string in a line edit and lets the user change it there or as rows in a
 * dialog. showParameterEditor parses the field's text into entries, opens the dialog on them and,
 * once it is accepted, builds a string from the result and puts it back into the field. Typed and
 * built text both reach the owner through m_options.onChanged.
 */
#include "widgets/query_params/QueryParameterEditor.h"

#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/query_params/ParameterEditorDialog.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

QueryParameterEditor::QueryParameterEditor(Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("QueryParameterEditor"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    if (!m_options.label.isEmpty()) {
        auto *label = new QLabel(m_options.label, this);
        label->setObjectName(QStringLiteral("QueryParameterLabel"));
        column->addWidget(label);
    }
    auto *row = new QHBoxLayout();
    m_field = new QLineEdit(m_options.initialText, this);
    m_field->setObjectName(QStringLiteral("QueryParameterField"));
    m_field->setPlaceholderText(m_options.hint);
    // textEdited fires for typing but not for setText, so text set by code is reported only where
    // that code does so itself.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_options.onChanged) m_options.onChanged(text);
    });
    row->addWidget(m_field, 1);
    m_edit = new QToolButton(this);
    m_edit->setObjectName(QStringLiteral("EditParametersButton"));
    m_edit->setIcon(AppIcons::material(QStringLiteral("edit_note"), AppTheme::colors().onSurfaceVariant, 20));
    m_edit->setToolTip(L("编辑参数", "Edit parameters"));
    m_edit->setAutoRaise(true);
    connect(m_edit, &QToolButton::clicked, this, &QueryParameterEditor::showParameterEditor);
    row->addWidget(m_edit);
    column->addLayout(row);
    if (!m_options.helperText.isEmpty()) {
        auto *helper = new QLabel(m_options.helperText, this);
        helper->setObjectName(QStringLiteral("QueryParameterHelper"));
        helper->setWordWrap(true);
        helper->setStyleSheet(
            QStringLiteral("color: %1; font-size: 10pt;").arg(AppTheme::colors().onSurfaceVariant.name()));
        column->addWidget(helper);
    }
}

QString QueryParameterEditor::text() const { return m_field->text(); }

void QueryParameterEditor::showParameterEditor() {
    // One row editor at a time: m_dialog is a QPointer, so it turns null when the closed dialog is
    // deleted and the button works again.
    if (m_dialog) return;
    QueryString::Entries entries;
    try {
        entries = QueryString::parse(m_field->text());
    } catch (const QueryString::MalformedEscape &) {
        ToastUtils::showWarning(L("参数中的百分号编码无效", "Invalid percent-encoding in parameters"));
        return;
    }
    auto *dialog = new ParameterEditorDialog(entries, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    QPointer<QueryParameterEditor> self(this);
    connect(dialog, &QDialog::accepted, this, [self, dialog] {
        if (!self) return;
        // The dialog still exists while its accepted signal is delivered, so its result can be
        // read here.
        const QString text = QueryString::build(dialog->result());
        // setText emits no textEdited, hence the explicit onChanged call that follows.
        self->m_field->setText(text);
        if (self->m_options.onChanged) self->m_options.onChanged(text);
    });
    dialog->open();
}
