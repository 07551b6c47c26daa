/*
 * Moves regex rules between the editor and JSON documents, as coroutines that wait for dialogs,
 * the file manager and the share step. Export writes the rules of the selected group to a
 * temporary file, then reveals and shares it. Both import sources end in processImportData, which
 * reads the text, settles duplicates, asks for confirmation and passes the merged list to
 * m_handOver. Each wait may outlast the editor widget, which owns this object, so a QPointer to
 * the widget is checked before members are used again.
 */
#include "widgets/regex_rules/RegexRuleImportExport.h"

#include "core/TimeText.h"
#include "l10n/L.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "platform/FilePicker.h"
#include "services/storage/StorageFiles.h"
#include "utils/files/SystemOpenUtils.h"
#include "utils/prompts/RegexRuleEditing.h"
#include "utils/prompts/RegexRuleExchange.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/ImportSourceDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/GroupSelector.h"
#include "widgets/share/ShareUtils.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <stdexcept>

namespace {
// what() is read as UTF-8, which matches the toStdString() used below to put a localised file
// error into an exception.
QString describe(const std::exception &e) { return QString::fromUtf8(e.what()); }

// The import's question, with what became of positions the file did not give by name: a rule
// copied out of a configuration writes its position as the stored code, which is read as that
// position; any other value would silently act on the request, so the user is told first.
QString confirmText(int count, int storedCodes, int unknownPlacements) {
    // The text grows by one paragraph for each remark that applies. With 5 rules, 2 stored codes
    // and 1 unknown position it has three paragraphs; with neither it is just the question.
    QString text = L(QStringLiteral("将导入 %1 条正则规则，是否继续？").arg(count),
                     QStringLiteral("Will import %1 regex rules, continue?").arg(count));
    if (storedCodes > 0)
        text += QStringLiteral("\n\n") +
                L(QStringLiteral(
                      "其中 %1 条规则的位置以存储代码（BEFORE_TO_API / BEFORE_TO_DATABASE）写出，已按该位置读取。")
                      .arg(storedCodes),
                  QStringLiteral("%1 rules give their position as a stored code (BEFORE_TO_API / BEFORE_TO_DATABASE); "
                                 "they keep that position.")
                      .arg(storedCodes));
    // Unknown positions are imported as beforeToApi, and the message names that position with the
    // same label the rule list shows.
    if (unknownPlacements > 0) {
        const QString api = RegexRuleEditing::placementName(RegexPlacement::beforeToApi);
        text +=
            QStringLiteral("\n\n") +
            L(QStringLiteral("其中 %1 条规则的位置无法识别，将按“%2”导入，请在导入后检查。").arg(unknownPlacements).arg(api),
              QStringLiteral("%1 rules have a position that is not recognised; they are imported as \"%2\" rules. "
                             "Check them after the import.")
                  .arg(unknownPlacements)
                  .arg(api));
    }
    return text;
}

} // namespace

// Only references are kept, so the widget and the rule source must outlive this object.
// RegexRulesWidget passes itself as both.
RegexRuleImportExport::RegexRuleImportExport(QWidget &widget, const RegexRuleSource &rules, HandOver handOver)
    : m_widget(widget), m_rules(rules), m_handOver(std::move(handOver)) {}

// The widget owns this object: while the widget lives after an await, so does this.
QCoro::Task<> RegexRuleImportExport::exportCurrentGroup() {
    QPointer<QWidget> self(&m_widget);
    try {
        const QList<RegexScript> rules = m_rules.filteredScripts();
        // With nothing to export, no file is written and no dialog opens.
        if (rules.isEmpty()) {
            ToastUtils::showError(L("暂无正则规则，点击\"添加规则\"创建", "No regex rules yet, click Add Rule to create"));
            co_return;
        }
        const QString selected = m_rules.selectedGroup();
        const bool all = selected == GroupSelector::allLabel();
        // An empty group stands for the whole list. The document, the file name and the share text
        // all take it from here, so the label of the "all" entry, which depends on the interface
        // language, does not end up in them.
        const std::optional<QString> group = all ? std::nullopt : std::optional<QString>(selected);
        const Json doc = RegexRuleExchange::exportDocument(rules, group, TimeText::fromEpochMicros(Clock::nowMicros()));
        const QString root = DataRoot::temporaryRoot();
        // A false result is turned into an exception so that it ends in the same "Export failed"
        // message as other errors.
        if (!DataRoot::ensurePrivateFolder(root)) throw std::runtime_error("the temporary folder cannot be made");
        const QString path = root + QLatin1Char('/') + RegexRuleExchange::exportFileName(group, Clock::nowMillis());
        // The file has to be complete before the next steps reveal it and offer it for sharing.
        StorageFiles::writeAtomically(path, dumpJson(doc, true).toUtf8());
        co_await SystemOpenUtils::revealFile(path);
        if (!self) co_return;
        const QString shareText = L("正则规则导出 - ", "Regex Rules Export - ") +
                                  (group ? *group : QStringLiteral("all_groups"));
        QList<ShareFile> files;
        files.append(ShareFile::fromFile(path));
        const ShareResult result = co_await ShareUtils::shareFiles(files, QString(), shareText);
        if (!self) co_return;
        // Only a successful share is confirmed; with another status the export ends without a
        // message, though the file has been written.
        if (result.status == ShareResultStatus::success) ToastUtils::showInfo(L("导出成功", "Export Success"));
    } catch (const std::exception &e) {
        // The exception may arrive after a wait during which the editor was closed; then no
        // message is shown.
        if (self) ToastUtils::showError(L("导出失败: ", "Export failed: ") + describe(e));
    }
}

// The flag changes only the look of the question: object name, title, Cancel button and file icon.
// Both forms lead to the same two imports, and an answer that is neither file nor clipboard ends
// quietly.
QCoro::Task<> RegexRuleImportExport::chooseImportSource(bool withCancel) {
    QPointer<QWidget> self(&m_widget);
    ImportSourceDialog::Options o;
    o.name = withCancel ? QStringLiteral("RegexImportDialog") : QStringLiteral("RegexImportMethodDialog");
    o.title = withCancel ? L("导入正则规则", "Import Regex Rules") : L("导入方式", "Import Method");
    o.cancel = withCancel;
    o.fileIcon = withCancel ? QStringLiteral("insert_drive_file") : QStringLiteral("upload");
    const ImportSourceDialog::Source choice = co_await ImportSourceDialog::ask(&m_widget, o);
    if (!self) co_return;
    if (choice == ImportSourceDialog::Source::File) co_await importFromFile();
    else if (choice == ImportSourceDialog::Source::Clipboard) co_await importFromClipboard();
}

QCoro::Task<> RegexRuleImportExport::importFromFile() {
    QPointer<QWidget> self(&m_widget);
    QString text;
    try {
        const QStringList picked = FilePicker::instance().openFiles(
            m_widget.window(), L("导入正则规则", "Import Regex Rules"), QStringLiteral("JSON (*.json)"), false);
        // An empty list means that no file was chosen, which is no error. More than one path is
        // refused.
        if (picked.isEmpty()) co_return;
        if (picked.size() != 1) throw std::runtime_error("one file must be chosen");
        QFile file(picked.first());
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
        text = QString::fromUtf8(file.readAll());
    } catch (const std::exception &e) {
        ToastUtils::showError(L("导入失败: ", "Import failed: ") + describe(e));
        co_return;
    }
    // The editor may have gone while the file picker was open, so this check comes before the
    // member call.
    if (!self) co_return;
    co_await processImportData(text);
}

QCoro::Task<> RegexRuleImportExport::importFromClipboard() {
    const QString text = Clipboard::instance().text();
    // Only a null text counts as an empty clipboard; an empty string that is not null goes on to
    // processImportData.
    if (text.isNull()) {
        ToastUtils::showError(L("剪贴板为空", "Clipboard is empty"));
        co_return;
    }
    co_await processImportData(text);
}

// The text is taken by value so that the coroutine keeps its own copy while it waits for the
// dialogs.
QCoro::Task<> RegexRuleImportExport::processImportData(QString text) {
    QPointer<QWidget> self(&m_widget);
    const auto read = RegexRuleExchange::readImport(text);
    using Status = RegexRuleExchange::ImportRead::Status;
    // Each status that leaves nothing to import ends here with its own message, before a question
    // is asked or the rules are changed.
    if (read.status == Status::NotAnObject) {
        ToastUtils::showError(L("导入失败: ", "Import failed: ") + read.error);
        co_return;
    }
    if (read.status == Status::NoRules) {
        ToastUtils::showError(L("导入失败: JSON格式错误", "Import Failed: JSON format error"));
        co_return;
    }
    if (read.status == Status::NoValidRules) {
        ToastUtils::showError(L("没有有效的正则规则可导入", "No valid regex rules to import"));
        co_return;
    }
    // Sorts the rules read into new ones and ones that match the editor's present list.
    auto parts = RegexRuleExchange::split(read.rules, m_rules.scripts());
    QList<RegexScript> overwriting;
    if (!parts.duplicates.isEmpty()) {
        const int n = int(parts.duplicates.size());
        const QString body = L(QStringLiteral("发现 %1 个重复规则").arg(n),
                               QStringLiteral("Found %1 duplicate rules").arg(n)) +
                             QStringLiteral("\n\n") +
                             L("重复规则是指ID相同或者查找和替换内容完全相同的规则。",
                               "Duplicate rules are those with the same ID or identical find and replace content.") +
                             QStringLiteral("\n\n") +
                             L("是否要覆盖这些重复的规则？", "Do you want to overwrite these duplicate rules?");
        // Answering Cancel here does not stop the import: it only leaves the duplicates out, and
        // the new rules go on to the confirmation.
        const bool overwrite = co_await DialogAwait::ask(m_widget.window(), QStringLiteral("RegexDuplicatesDialog"),
                                                         L("发现重复规则", "Duplicate Rules Found"), body,
                                                         L("取消", "Cancel"), L("覆盖", "Overwrite"));
        if (!self) co_return;
        if (overwrite) overwriting = parts.duplicates;
    }
    // With 3 new rules and 2 duplicates the count is 5 after Overwrite and 3 after Cancel. If all
    // rules were duplicates and the user declined, it is 0 and the import ends without a further
    // question.
    const int count = int(parts.fresh.size() + overwriting.size());
    if (count == 0) co_return;
    const QString question = confirmText(count, read.storedCodes, read.unknownPlacements);
    const bool go = co_await DialogAwait::ask(m_widget.window(), QStringLiteral("RegexImportConfirm"),
                                              L("导入", "Import"), question, L("取消", "Cancel"), L("导入", "Import"));
    // Up to this point the rules have not been touched, so declining leaves the editor as it was.
    if (!self || !go) co_return;
    // The merge starts from the list as the host has it now.
    m_handOver(RegexRuleExchange::merge(m_rules.scripts(), parts.fresh, overwriting));
    ToastUtils::showInfo(L(QStringLiteral("成功导入 %1 条正则规则").arg(count),
                           QStringLiteral("Successfully imported %1 regex rules").arg(count)));
}
