/*
 * Lets the user type a model name or choose one from a searchable list in a dialog. The field
 * holds two lists and passes the one in force to a new dialog, which filters its own copy by the
 * current query. Row numbers refer to the filtered names, so the visible rows are rebuilt whenever
 * the query changes. A picked name travels back through the dialog's accepted signal, and the
 * field then reports it as if it had been typed.
 */
#include "pages/api_config/ModelTextField.h"

#include "l10n/L.h"
#include "platform/Clipboard.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

ModelSelectDialog::ModelSelectDialog(const QStringList &models, QWidget *parent) : QDialog(parent), m_models(models) {
    const DialogFrame::Frame frame = DialogFrame::on(
        this, {.name = QStringLiteral("ModelSelectDialog"),
               .title = L(QStringLiteral("选择模型 (%1个)").arg(models.size()),
                          QStringLiteral("Select model (%1 models)").arg(models.size())),
               .headingPt = 16,
               .headingWeight = 400});
    frame.heading->setObjectName(QStringLiteral("ModelSelectTitle"));
    QVBoxLayout *column = frame.column;
    const auto &colors = AppTheme::colors();
    // With 10 names there is no search field and m_search stays null; with 11 there is one. Code
    // that uses m_search has to check it.
    if (models.size() > 10) {
        m_search = new QLineEdit(this);
        m_search->setObjectName(QStringLiteral("ModelSearch"));
        m_search->setPlaceholderText(L("搜索模型...", "Search model..."));
        m_search->setClearButtonEnabled(true);
        m_search->addAction(AppIcons::material(QStringLiteral("search"), colors.onSurfaceVariant, 18),
                            QLineEdit::LeadingPosition);
        connect(m_search, &QLineEdit::textChanged, this, [this](const QString &t) {
            m_query = t;
            refresh();
        });
        column->addWidget(m_search);
    }
    auto *area = new QWidget(this);
    area->setFixedHeight(400);
    // The list goes in first and the empty label second; refresh() selects them by these indexes,
    // 0 and 1, and reaches this layout through the list's parent.
    auto *stack = new QStackedLayout(area);
    m_list = new QListWidget(area);
    m_list->setObjectName(QStringLiteral("ModelList"));
    stack->addWidget(m_list);
    m_empty = new QLabel(L("未找到匹配的模型", "No matching model"), area);
    m_empty->setObjectName(QStringLiteral("ModelListEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(QStringLiteral("color: grey;"));
    stack->addWidget(m_empty);
    column->addWidget(area);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { pick(m_list->row(item)); });
    frame.addButton(QStringLiteral("ModelSelectCancel"), L("取消", "Cancel"), QDialog::Rejected);
    resize(420, 520);
    // Comes last because it fills m_list and switches the stack, both of which must exist by now.
    refresh();
}

// Matches the query anywhere in the name, ignoring case and keeping the original order: "GPT"
// finds "my-gpt-4". An empty query returns the full list. refresh, pick and copy all call this, so
// a row number means the same name in each.
QStringList ModelSelectDialog::shownNames() const {
    QStringList names;
    const QString q = m_query.toLower();
    for (const QString &m : m_models)
        if (q.isEmpty() || m.toLower().contains(q)) names << m;
    return names;
}

// With a search field, setting its text triggers textChanged, which stores the query and
// refreshes. Without one, both steps are done directly, so filtering also works on short lists.
void ModelSelectDialog::setSearch(const QString &text) {
    if (m_search) m_search->setText(text);
    else {
        m_query = text;
        refresh();
    }
}

// Rebuilds the rows from scratch for the current query. Each row is a widget with a label and a
// copy button laid over an otherwise empty list item.
void ModelSelectDialog::refresh() {
    m_list->clear();
    const QStringList names = shownNames();
    const QColor color = AppTheme::colors().onSurfaceVariant;
    for (int i = 0; i < names.size(); ++i) {
        auto *item = new QListWidgetItem(m_list);
        auto *row = new QWidget(m_list);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 2, 4, 2);
        auto *label = new QLabel(names[i], row);
        // Names come from outside this dialog; plain text shows one that contains markup literally
        // instead of rendering it.
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label, 1);
        auto *copyButton = new QToolButton(row);
        copyButton->setObjectName(QStringLiteral("ModelCopy"));
        copyButton->setIcon(AppIcons::material(QStringLiteral("content_copy"), color, 18));
        copyButton->setAutoRaise(true);
        // The captured index stays right because a changed query discards these buttons and builds
        // new ones with new indexes.
        connect(copyButton, &QToolButton::clicked, this, [this, i] { copy(i); });
        layout->addWidget(copyButton);
        // Measured after the label and button are in the layout; the item has no text of its own
        // from which to take the row's height.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
    }
    static_cast<QStackedLayout *>(m_list->parentWidget()->layout())->setCurrentIndex(names.isEmpty() ? 1 : 0);
}

// The row counts among the filtered names, and one out of range is ignored. m_picked must be set
// before accept(), because the accepted handler reads it at once.
void ModelSelectDialog::pick(int row) {
    const QStringList names = shownNames();
    if (row < 0 || row >= names.size()) return;
    m_picked = names[row];
    accept();
}

// Uses the same filtered row as pick, but leaves the dialog open and m_picked unchanged.
void ModelSelectDialog::copy(int row) {
    const QStringList names = shownNames();
    if (row < 0 || row >= names.size()) return;
    Clipboard::instance().setText(names[row]);
    ToastUtils::showInfo(L("已复制到剪贴板", "Copy to clipboard success"));
}

ModelTextField::ModelTextField(const QString &label, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ModelTextField"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *caption = new QLabel(label, this);
    caption->setObjectName(QStringLiteral("ModelFieldLabel"));
    column->addWidget(caption);
    auto *row = new QHBoxLayout();
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("ModelFieldEdit"));
    // QLineEdit sends textEdited only for typing, so a call to setText() changes the field without
    // this signal. Listeners can thus tell user edits from values that were loaded.
    connect(m_field, &QLineEdit::textEdited, this, &ModelTextField::textEdited);
    row->addWidget(m_field, 1);
    m_dropdown = new QToolButton(this);
    m_dropdown->setObjectName(QStringLiteral("ModelDropdown"));
    m_dropdown->setIcon(AppIcons::material(QStringLiteral("arrow_drop_down"), AppTheme::colors().onSurface));
    m_dropdown->setAutoRaise(true);
    m_dropdown->hide();
    connect(m_dropdown, &QToolButton::clicked, this, &ModelTextField::openSelection);
    row->addWidget(m_dropdown);
    column->addLayout(row);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("FieldError"));
    m_error->setStyleSheet(QStringLiteral("color: %1; font-size: 10pt;").arg(AppTheme::colors().error.name()));
    m_error->setWordWrap(true);
    m_error->hide();
    column->addWidget(m_error);
}

QString ModelTextField::text() const { return m_field->text(); }
void ModelTextField::setText(const QString &text) { m_field->setText(text); }

// The button is shown only while the list in force has names. With nothing fetched, the preset's
// names count; with both empty, the field is for typing only.
void ModelTextField::setLists(const QStringList &fetched, const QStringList &presetModels) {
    m_fetched = fetched;
    m_preset = presetModels;
    m_dropdown->setVisible(!modelList().isEmpty());
}

QStringList ModelTextField::modelList() const { return !m_fetched.isEmpty() ? m_fetched : m_preset; }

// Does nothing without names or while an earlier dialog still exists. The dialog deletes itself on
// close and m_dialog, a QPointer, then turns null, which allows the next opening.
void ModelTextField::openSelection() {
    const QStringList list = modelList();
    if (list.isEmpty() || m_dialog) return;
    // The dialog gets its own copy of the names, so a later setLists() does not alter one that is
    // already open. Its parent is the window, not this field, so it may outlive the field.
    auto *dialog = new ModelSelectDialog(list, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    QPointer<ModelTextField> self(this);
    // setText() alone would not emit textEdited, so the signal is sent by hand and a pick reaches
    // listeners just as typing does. Cancel never gets here and leaves the text as it was.
    connect(dialog, &QDialog::accepted, this, [self, dialog] {
        if (!self) return;
        self->m_field->setText(dialog->picked());
        emit self->textEdited(dialog->picked());
    });
    // open() returns at once instead of waiting for a choice, which is why the result is handled
    // in the signal above.
    dialog->open();
}

void ModelTextField::setError(const QString &message) {
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
}
