/*
 * Builds a dialog that gathers a role card's text in one field, from a picked file or the
 * clipboard, and on import writes the parsed result into the role editor's state. selectFile(),
 * paste() and clear() change just the text field, so the editor stays untouched until import() has
 * a readable card. Failures appear as toasts and leave the dialog open with its text for another
 * try. The dialog holds the editor through a QPointer, since the two have separate lifetimes.
 */
#include "pages/cards/CardPasteDialog.h"

#include "core/OutsideJson.h"
#include "l10n/L.h"
#include "pages/roles/RoleConfigDialog.h"
#include "platform/Clipboard.h"
#include "platform/FilePicker.h"
#include "services/roles/RolePictures.h"
#include "services/storage/StorageFiles.h"
#include "utils/cards/CardPaste.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

CardPasteDialog::CardPasteDialog(RoleConfigDialog &editor) : QDialog(editor.window()), m_editor(&editor) {
    const DialogFrame::Frame frame = DialogFrame::on(
        this, {.name = QStringLiteral("cardPasteDialog"), .title = L("导入角色卡", "Import role card"), .headingPt = 16});
    // The dialog frees itself on closing, so a caller that keeps the pointer from open() should
    // hold it in a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    const ThemeColors &c = AppTheme::colors();
    QVBoxLayout *column = frame.column;

    auto *select = new QPushButton(AppIcons::feather(QStringLiteral("upload"), c.onSurface),
                                   L("选择文件", "Select File"), this);
    select->setObjectName(QStringLiteral("cardPasteSelectFile"));
    column->addWidget(select);
    column->addWidget(new QLabel(L("或粘贴角色卡JSON数据:", "Or paste role card JSON data:"), this));

    auto *fieldRow = new QHBoxLayout;
    m_field = new QPlainTextEdit(this);
    m_field->setObjectName(QStringLiteral("cardPasteField"));
    m_field->setPlaceholderText(L("粘贴JSON数据...", "Paste JSON data..."));
    // Caps the field at ten text lines plus 16 px: with a line spacing of 20 the limit is 216 px,
    // and longer text scrolls.
    m_field->setMaximumHeight(m_field->fontMetrics().lineSpacing() * 10 + 16);
    fieldRow->addWidget(m_field, 1);
    auto *tools = new QVBoxLayout;
    auto *pasteButton = new QToolButton(this);
    pasteButton->setObjectName(QStringLiteral("cardPastePaste"));
    pasteButton->setIcon(AppIcons::feather(QStringLiteral("clipboard"), c.onSurface));
    pasteButton->setToolTip(L("粘贴", "Paste"));
    pasteButton->setAutoRaise(true);
    auto *clearButton = new QToolButton(this);
    clearButton->setObjectName(QStringLiteral("cardPasteClear"));
    clearButton->setIcon(AppIcons::feather(QStringLiteral("x"), c.onSurface));
    clearButton->setToolTip(L("清空", "Clear"));
    clearButton->setAutoRaise(true);
    tools->addWidget(pasteButton);
    tools->addWidget(clearButton);
    tools->addStretch();
    fieldRow->addLayout(tools);
    column->addLayout(fieldRow);

    frame.addButton(QStringLiteral("cardPasteCancel"), L("取消", "Cancel"), QDialog::Rejected);
    QPushButton *importButton = frame.addButton(QStringLiteral("cardPasteImport"), L("导入", "Import"),
                                                DialogFrame::kChecked);

    connect(select, &QPushButton::clicked, this, &CardPasteDialog::selectFile);
    connect(pasteButton, &QToolButton::clicked, this, &CardPasteDialog::paste);
    connect(clearButton, &QToolButton::clicked, this, &CardPasteDialog::clear);
    // Import decides itself whether the dialog closes.
    connect(importButton, &QPushButton::clicked, this, &CardPasteDialog::import);

    // Takes 80 % of the editor window's width (1000 px gives 800) and the height the layout asks
    // for. This has to come after the widgets are added, or sizeHint() would not count them.
    if (QWidget *w = editor.window()) resize(int(w->width() * 0.8), sizeHint().height());
}

// Returns at once without waiting for an answer. The static open() hides QDialog::open(), hence
// the qualified call below.
CardPasteDialog *CardPasteDialog::open(RoleConfigDialog &editor) {
    auto *dialog = new CardPasteDialog(editor);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->QDialog::open();
    return dialog;
}

// Loads the file into the field without importing it. The text is replaced after the read has
// succeeded, so a failure keeps what was there.
void CardPasteDialog::selectFile() {
    try {
        const QStringList picked = FilePicker::instance().openFiles(window(), L("选择文件", "Select File"),
                                                                    QStringLiteral("JSON (*.json *.JSON)"), false);
        // Cancelling the picker gives an empty list, which is not an error.
        if (picked.isEmpty() || picked.first().isEmpty()) return;
        const QFileInfo info(picked.first());
        // The size is checked before reading, so an oversized file is not loaded into memory
        // first. A file of exactly kMaxTextBytes still passes.
        if (info.isFile() && info.size() > OutsideJson::kMaxTextBytes)
            throw std::runtime_error(OutsideJson::tooLargeText().toStdString());
        // fromUtf8() does not throw on invalid bytes but puts replacement characters in their
        // place, so a wrongly encoded file shows up as odd text in the field.
        m_field->setPlainText(QString::fromUtf8(StorageFiles::readAll(picked.first())));
    } catch (const std::exception &e) {
        ToastUtils::showError(L("读取文件失败: ", "Read file failed: ") + RolePictures::errorText(e));
    }
}

// Replaces the whole field instead of inserting at the cursor. A clipboard without text leaves the
// field as it is.
void CardPasteDialog::paste() {
    const QString text = Clipboard::instance().text();
    if (!text.isEmpty()) m_field->setPlainText(text);
}

void CardPasteDialog::clear() { m_field->clear(); }

// Both failing statuses return before the editor is touched, so a bad card cannot leave the form
// half filled.
void CardPasteDialog::import() {
    const CardPaste::Result result = CardPaste::read(m_field->toPlainText());
    if (result.status == CardPaste::Status::MissingData) {
        ToastUtils::showError(L("无效的角色卡格式：缺少data字段", "Invalid role card format: missing data field"));
        return;
    }
    if (result.status == CardPaste::Status::Failed) {
        ToastUtils::showError(L("解析JSON失败: ", "Parse JSON failed: ") + result.error);
        return;
    }
    if (m_editor) {
        RoleConfigDialog &editor = *m_editor;
        // Syncing comes before the state writes and refreshing after them. Keep this order, so
        // that the card's values are the last ones set when the form is refreshed.
        editor.syncFromForm();
        RoleEditorState &s = editor.state();
        const CardPaste::Fields &f = result.fields;
        // These assignments are unconditional: an empty value in the card result replaces what the
        // editor held.
        s.name = f.name;
        s.desp = f.description;
        s.personality = f.personality;
        s.scenario = f.scenario;
        s.firstMessage = f.firstMes;
        s.mesExample = f.mesExample;
        s.systemPrompt = f.systemPrompt;
        s.postHistoryInstructions = f.postHistoryInstructions;
        // The list form of the greetings wins over the string form. With neither present the
        // editor's greetings stay as they were.
        if (f.greetingList) s.setAlternateGreetingsFromList(*f.greetingList);
        else if (f.greetingLines) s.setAlternateGreetingsFromString(*f.greetingLines);
        editor.refreshForm();
        editor.setAdvancedOpen(true);
    }
    ToastUtils::showInfo(L("角色卡导入成功", "Role card import success"));
    accept();
}
