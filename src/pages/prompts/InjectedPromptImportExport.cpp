/*
 * Carries injected prompts between the page and JSON files. Export copies the page's list or its
 * ticked prompts, writes the file, reveals it and then offers it for sharing. Import goes through
 * stages that can each end it: pick, read and check, convert a preset or prepare an own file, ask
 * for mode and group, store, reload. Both are coroutines that keep a guarded pointer to the page
 * and test it after an await before they use the page or its list, since the page can close while
 * a dialog is open.
 */
#include "pages/prompts/InjectedPromptImportExport.h"

#include "l10n/GlobalLocalizationService.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "platform/FilePicker.h"
#include "platform/Preferences.h"
#include "services/prompts/InjectedPromptActions.h"
#include "services/storage/StorageFiles.h"
#include "services/storage/StorageService.h"
#include "utils/files/SystemOpenUtils.h"
#include "utils/prompts/InjectedPromptExchange.h"
#include "utils/prompts/InjectedPromptRules.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/share/ShareUtils.h"
#include "widgets/toast/ToastUtils.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <stdexcept>

namespace {
// what() is read as UTF-8, which matches toStdString() where a file error is thrown below; a
// localized system message survives the round trip.
QString describe(const std::exception &e) { return QString::fromUtf8(e.what()); }
bool chinese() { return T::current().isChinese(); }

// The answer of the options dialog. An untouched dialog gives a merge with no group; an empty
// group is a valid answer and is not taken for a cancel.
struct ImportChoice {
    InjectedPromptExchange::Mode mode = InjectedPromptExchange::Mode::Merge;
    QString group;
};

// The options dialog: mode and group; nothing when cancelled.
QCoro::Task<std::optional<ImportChoice>> askImportOptions(QWidget *parent, int count) {
    const DialogFrame::Frame frame = DialogFrame::make(
        parent,
        {.name = QStringLiteral("IpImportOptions"), .title = L("导入提示词", "Import Prompts"), .onOpener = true});
    QDialog *dialog = frame.dialog;
    QVBoxLayout *column = frame.column;
    auto *countLine = new QLabel(L("提示词数量: ", "Prompt count: ") + QString::number(count), dialog);
    countLine->setObjectName(QStringLiteral("IpImportCount"));
    column->addWidget(countLine);
    column->addWidget(new QLabel(L("请选择导入方式:", "Select import method:"), dialog));
    auto *modes = new QButtonGroup(dialog);
    // Runs in parallel with names below: the radio at index i takes its mode and text from here
    // and its object name from there, so a mode added to one list needs an entry at the same place
    // in the other.
    const QList<std::pair<InjectedPromptExchange::Mode, QString>> choices = {
        {InjectedPromptExchange::Mode::Merge, L("合并添加", "Merge Add")},
        {InjectedPromptExchange::Mode::AddNew, L("全新添加", "Add brand new")},
        {InjectedPromptExchange::Mode::Replace, L("替换全部", "Replace All")}};
    const QStringList names = {QStringLiteral("IpImportMerge"), QStringLiteral("IpImportAddNew"),
                               QStringLiteral("IpImportReplace")};
    for (int i = 0; i < choices.size(); ++i) {
        auto *radio = new QRadioButton(choices[i].second, dialog);
        radio->setObjectName(names[i]);
        // One radio starts ticked, so checkedId() has a mode to return even when the user goes
        // straight to Import. The mode's number serves as the button id, which lets the handler
        // cast the id back to a mode.
        radio->setChecked(i == 0);
        modes->addButton(radio, int(choices[i].first));
        column->addWidget(radio);
    }
    column->addWidget(new QLabel(L("指定分组（可选）", "Specify Group (Optional)"), dialog));
    auto *group = new QLineEdit(dialog);
    group->setObjectName(QStringLiteral("IpImportGroup"));
    group->setPlaceholderText(L("留空则保持原分组", "Leave empty to keep original group"));
    column->addWidget(group);
    auto *explain = new QLabel(L("如果填写，所有导入的提示词将被分到该分组",
                                 "If filled, all imported prompts will be grouped into this group"),
                               dialog);
    explain->setWordWrap(true);
    explain->setStyleSheet(QStringLiteral("color: grey;"));
    column->addWidget(explain);
    frame.addButton(QStringLiteral("IpImportCancel"), L("取消", "Cancel"), QDialog::Rejected);
    QPushButton *go = frame.addButton(QStringLiteral("IpImportGo"), L("导入", "Import"), DialogFrame::kChecked);
    // Shared by the click handler and this coroutine, so the answer is read from here after the
    // dialog has closed and not from its widgets.
    auto choice = std::make_shared<ImportChoice>();
    // The choice is filled before accept(), because accepting is what lets the waiting coroutine
    // go on and read it.
    QObject::connect(go, &QPushButton::clicked, dialog, [dialog, modes, group, choice] {
        choice->mode = InjectedPromptExchange::Mode(modes->checkedId());
        choice->group = group->text().trimmed();
        dialog->accept();
    });
    // Any result other than Accepted, Escape included, comes back as no choice, which the import
    // treats as the end.
    if (co_await DialogAwait::show(dialog) != QDialog::Accepted) co_return std::nullopt;
    co_return *choice;
}
} // namespace

InjectedPromptImportExport::InjectedPromptImportExport(QWidget &page, InjectedPromptList &list)
    : m_page(page), m_list(list) {}

// Not a coroutine itself: it passes on the task of exportList, so awaiting the result awaits the
// whole export.
QCoro::Task<> InjectedPromptImportExport::exportPrompts() { return exportList(false); }

QCoro::Task<> InjectedPromptImportExport::exportSelectedPrompts() { return exportList(true); }

// The page owns this object: while the page lives after an await, so does this.
QCoro::Task<> InjectedPromptImportExport::exportList(bool selectedOnly) {
    // m_page and m_list are plain references that would dangle once the page is gone, so this
    // pointer is what tells whether they may still be used.
    QPointer<QWidget> self(&m_page);
    try {
        const QStringList ids = m_list.selectedIds();
        // A copy made before the first await, so later changes on the page don't reach the file.
        // The ticked ids go in as a set, so the order of ticking has no influence on the export.
        const Json list = selectedOnly
                              ? InjectedPromptRules::selectedOf(m_list.prompts(), QSet<QString>(ids.begin(), ids.end()))
                              : m_list.prompts();
        const QString root = DataRoot::temporaryRoot();
        // Thrown to the catch below, so this failure is told by the same toast as a failed write.
        if (!DataRoot::ensurePrivateFolder(root)) throw std::runtime_error("the temporary folder cannot be made");
        const QString path = root + QLatin1Char('/') +
                             InjectedPromptExchange::exportFileName(Clock::nowMillis(), chinese());
        StorageFiles::writeAtomically(path, InjectedPromptExchange::exportText(list).toUtf8());
        co_await SystemOpenUtils::revealFile(path);
        if (!self) co_return;
        QList<ShareFile> files;
        files.append(ShareFile::fromFile(path));
        const ShareResult result = co_await ShareUtils::shareFiles(files, QString(),
                                                                   L("注入提示词配置", "Injected Prompt Config"));
        if (!self) co_return;
        // Only a reported success is announced; a share that was dismissed ends quietly, with the
        // file left in the temporary folder.
        if (result.status == ShareResultStatus::success) ToastUtils::showInfo(L("导出成功", "Export Success"));
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("导出失败: ", "Export failed: ") + describe(e));
    }
}

QCoro::Task<> InjectedPromptImportExport::importPrompts() {
    QPointer<QWidget> self(&m_page);
    try {
        const QStringList picked = FilePicker::instance().openFiles(m_page.window(), L("导入提示词", "Import Prompts"),
                                                                    QStringLiteral("JSON (*.json)"), false);
        // A cancelled picker ends the import without a message. The picker is called without an
        // await, so the page needs no test here.
        if (picked.isEmpty() || picked.first().isEmpty()) co_return;
        QFile file(picked.first());
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
        const QString text = QString::fromUtf8(file.readAll());
        const InjectedPromptExchange::ImportRead read = InjectedPromptExchange::read(text);
        using Status = InjectedPromptExchange::ImportRead::Status;
        // Refuses what is useless for either kind of file. The missing-field states are left to
        // the second switch, because they matter only for an own file and must not stop a preset
        // from being converted.
        switch (read.status) {
        case Status::InvalidFormat:
            ToastUtils::showWarning(L("不是有效的注入提示词格式", "Invalid injected prompt format"));
            co_return;
        case Status::NoPrompts:
            ToastUtils::showWarning(L("导入的文件中没有提示词", "No prompts in imported file"));
            co_return;
        default: break;
        }
        Json prepared;
        if (read.sillyTavern) {
            const bool extract = co_await DialogAwait::ask(
                m_page.window(), QStringLiteral("IpPresetDialog"),
                L("检测到非Kovra格式预设", "Detected non-Kovra format preset"),
                L("是否按SillyTavern预设格式，从中提取注入提示词？(因功能不完全一致，导入后可能需要手工调整才可用)",
                  "Whether to extract injected prompts from the preset format of SillyTavern? (Due to incomplete "
                  "functionality compatibility, manual adjustment may be required after import)"),
                L("取消", "Cancel"), L("提取", "Extract"));
            if (!self || !extract) co_return;
            // One reading of the clock serves both the conversion and the group name. The day is
            // the day of the month in local time: an import on 17 May passes 17 to
            // presetGroupName.
            const qint64 base = Clock::nowMillis();
            const int day = QDateTime::fromMSecsSinceEpoch(base).date().day();
            prepared = InjectedPromptExchange::convertSillyTavern(read.entries, base,
                                                                  InjectedPromptExchange::presetGroupName(day, chinese()),
                                                                  L("未命名提示词", "Unnamed Prompt"));
        } else {
            switch (read.status) {
            case Status::MissingId: ToastUtils::showWarning(L("缺少ID字段", "Missing ID field")); co_return;
            case Status::MissingName: ToastUtils::showWarning(L("缺少名称字段", "Missing name field")); co_return;
            case Status::MissingContent: ToastUtils::showWarning(L("缺少内容字段", "Missing content field")); co_return;
            default: break;
            }
            prepared = InjectedPromptExchange::prepareOwn(read.entries);
        }
        // Asked after the conversion, so the count in the dialog is the number of prepared
        // prompts, not of raw entries in the file.
        const auto choice = co_await askImportOptions(m_page.window(), int(prepared.size()));
        if (!self || !choice) co_return;
        InjectedPromptExchange::applyGroup(prepared, choice->group);
        StorageService storage(Preferences::instance());
        // prepared is moved away here and must not be read afterwards; the messages below rely on
        // the returned count instead.
        const auto applied = co_await InjectedPromptActions::importPrepared(storage, std::move(prepared), choice->mode);
        // Replace is reported without a look at the count. For the other two modes a count of 0
        // means there is nothing new to show, so the method ends before the reload.
        if (choice->mode == InjectedPromptExchange::Mode::Replace) {
            ToastUtils::showInfo(L("成功导入并替换所有提示词", "Successfully imported and replaced all prompts"));
        } else if (applied.imported == 0) {
            ToastUtils::showInfo(L("没有新的提示词需要导入", "No new prompts to import"));
            co_return;
        } else {
            ToastUtils::showInfo(L(QStringLiteral("成功导入%1个新提示词").arg(applied.imported),
                                   QStringLiteral("Successfully imported %1 new prompts").arg(applied.imported)));
        }
        // The toasts above don't depend on the page, but the list is the page itself, so the
        // reload needs the test after the store's await.
        if (self) co_await m_list.loadPrompts();
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("导入失败: ", "Import failed: ") + describe(e));
    }
}
