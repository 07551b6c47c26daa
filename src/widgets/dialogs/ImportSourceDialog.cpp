/*
 * Asks where to import from and turns the clicked button into a Source. Each source button ends
 * the dialog with its own result code, and ask() maps that code back once the dialog has finished.
 */
#include "widgets/dialogs/ImportSourceDialog.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The dialog's result codes (above Accepted and Rejected).
constexpr int kFromFile = 10;
// The codes must differ from each other and from 0 and 1, or the switch in ask() could not tell a
// source from a plain reject or accept.
constexpr int kFromClipboard = 11;
constexpr int kFromLink = 12;

QString orDefault(const QString &text, const QString &fallback) { return text.isEmpty() ? fallback : text; }
} // namespace

QCoro::Task<ImportSourceDialog::Source> ImportSourceDialog::ask(QWidget *parent, Options options) {
    const auto &colors = AppTheme::colors();
    const DialogFrame::Frame frame = DialogFrame::make(parent, options.name, options.title, 16);
    QDialog *dialog = frame.dialog;
    QVBoxLayout *column = frame.column;
    // Adds one source button to the column, so the order of the calls below is the order on
    // screen. The click handler copies the dialog pointer and code because it outlives this
    // lambda's arguments.
    const auto source = [&](const char *name, const QString &icon, const QString &text, int code) {
        auto *button = new QPushButton(AppIcons::material(icon, colors.onSurface, 20), text, dialog);
        button->setObjectName(QString::fromLatin1(name));
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, code] { dialog->done(code); });
        column->addWidget(button);
    };
    if (options.file)
        source("ImportFromFile", options.fileIcon, orDefault(options.fileText, L("从文件导入", "Import from File")),
               kFromFile);
    if (options.clipboard)
        source("ImportFromClipboard", QStringLiteral("content_paste"),
               orDefault(options.clipboardText, L("从剪贴板导入", "Import from Clipboard")), kFromClipboard);
    if (options.link)
        source("ImportFromLink", QStringLiteral("link"),
               orDefault(options.linkText, L("从链接导入", "Import from Link")), kFromLink);
    // Without this call no button row is made at all; Esc still rejects the dialog.
    if (options.cancel) frame.addButton(QStringLiteral("ImportCancel"), L("取消", "Cancel"), QDialog::Rejected);
    switch (co_await DialogAwait::show(dialog)) {
    case kFromFile: co_return Source::File;
    case kFromClipboard: co_return Source::Clipboard;
    case kFromLink: co_return Source::Link;
    // Rejected lands here, whether it comes from Cancel, Esc or the dialog's destruction.
    default: co_return Source::None;
    }
}
