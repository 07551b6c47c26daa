/*
 * Runs the editor screen for one LivePage, with an AI tab that turns a description and pictures
 * into page fields and a manual tab that holds those fields. The form is the single working copy:
 * loading, a generated reply and a pasted answer write into it, while saving, previewing and
 * exporting read from it. A stored id selects editing over creating. The slow actions are
 * coroutines started from button signals, so they hold a QPointer to the page and test it after a
 * wait before touching members. m_generating and m_saving block a second start and drive the bar
 * through updateBar().
 */
#include "pages/livepage/LivePageAiCreatePage.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/livepage/LivePageAiTab.h"
#include "pages/livepage/LivePageManualForm.h"
#include "pages/livepage/LivePagePreview.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/FilePicker.h"
#include "platform/Preferences.h"
#include "services/livepage/LivePageManager.h"
#include "services/livepage_editor/LivePageExport.h"
#include "services/livepage_editor/LivePageGeneration.h"
#include "services/storage/StorageService.h"
#include "utils/files/SystemOpenUtils.h"
#include "utils/filters/TextChars.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/progress/Spinner.h"
#include "widgets/share/ShareUtils.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>

namespace {

// The message ends up in toasts and in the log, so secrets are redacted here, once for all
// callers.
QString errorText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

// Maps blank to absent: "  " gives nullopt, " star " gives "star". The optional fields of a page
// are stored through this, so clearing a field in the form removes its value.
std::optional<QString> optionalText(const QString &text) {
    const QString trimmed = trimText(text);
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

} // namespace

// Builds the widgets first, then fills in state that depends on them. The tabs and the two text
// actions are created with empty texts, which retranslate() supplies, so the same code serves the
// first display and a later language change.
LivePageAiCreatePage::LivePageAiCreatePage(std::optional<QString> livePageId, std::function<void()> onSaved,
                                           QWidget *parent)
    : QWidget(parent), m_livePageId(std::move(livePageId)), m_onSaved(std::move(onSaved)) {
    setObjectName(QStringLiteral("LivePageAiCreatePage"));
    const auto &colors = AppTheme::colors();
    const bool edit = isEditMode();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_bar = new PageBar(this);
    m_bar->titleLabel()->setObjectName(QStringLiteral("LivePageEditorTitle"));
    m_generateSpinner = new Spinner(18, 2, colors.primary, m_bar);
    m_bar->addTrailing(m_generateSpinner, PageBar::Shown::Always);
    m_generateAction = m_bar->addTextAction(QStringLiteral("LivePageGenerate"), QString());
    connect(m_generateAction, &QPushButton::clicked, this, [this] { fireAndForget(generateWithAI()); });
    m_more = m_bar->addAction(QStringLiteral("LivePageEditorMore"), QStringLiteral("more-vertical"), L("更多", "More"),
                              PageBar::Shown::Always);
    connect(m_more, &QToolButton::clicked, this, &LivePageAiCreatePage::showMenu);
    m_preview = m_bar->addAction(QStringLiteral("LivePagePreview"), QStringLiteral("eye"), L("预览", "Preview"),
                                 PageBar::Shown::Always);
    connect(m_preview, &QToolButton::clicked, this, &LivePageAiCreatePage::previewLivePage);
    m_saveSpinner = new Spinner(18, 2, colors.primary, m_bar);
    m_bar->addTrailing(m_saveSpinner, PageBar::Shown::Always);
    m_saveAction = m_bar->addTextAction(QStringLiteral("LivePageSaveAction"), QString());
    connect(m_saveAction, &QPushButton::clicked, this, [this] { fireAndForget(saveLivePage()); });
    column->addWidget(m_bar);

    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("LivePageEditorTabs"));
    m_tabs->setExpanding(true);
    m_tabs->setElideMode(Qt::ElideRight);
    m_tabs->addTab(QString());
    m_tabs->addTab(QString());
    column->addWidget(m_tabs);

    m_pages = new QStackedWidget(this);
    m_aiTab = new LivePageAiTab(edit, m_pages);
    m_form = new LivePageManualForm(m_pages);
    m_pages->addWidget(m_aiTab);
    m_pages->addWidget(m_form);
    column->addWidget(m_pages, 1);
    // Covers clicks on the tab bar. The stack and the bar's actions have to follow the index,
    // since updateBar() decides by the tab bar which of them are shown.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        m_pages->setCurrentIndex(index);
        updateBar();
    });

    connect(m_aiTab, &LivePageAiTab::selectImagesRequested, this, &LivePageAiCreatePage::selectImages);
    connect(m_aiTab, &LivePageAiTab::copyPromptRequested, this, [this] { fireAndForget(copyAiPrompt()); });
    connect(m_aiTab, &LivePageAiTab::generateRequested, this, [this] { fireAndForget(generateWithAI()); });
    connect(m_form, &LivePageManualForm::copyTagRequested, this, &LivePageAiCreatePage::copyTag);
    connect(m_form, &LivePageManualForm::clearRequested, this, &LivePageAiCreatePage::clearForm);
    connect(m_form, &LivePageManualForm::saveRequested, this, [this] { fireAndForget(saveLivePage()); });

    // Must come before retranslate(), which picks the preview tooltip by whether the button is
    // enabled. Without an opener there is nothing to show a preview with, so the button stays
    // disabled.
    m_preview->setEnabled(bool(LivePagePreview::opener()));
    retranslate();
    // Edit mode starts on the manual tab.
    setCurrentTab(edit ? 1 : 0);
    updateBar();
    // Last on purpose: a QCoro task runs at once up to its first suspension, so the widgets it
    // fills must already exist.
    fireAndForget(initServices());
}

void LivePageAiCreatePage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// Sets the texts that were built in the language of the moment. The form's content is not touched,
// so a language change keeps unsaved input.
void LivePageAiCreatePage::retranslate() {
    const bool edit = isEditMode();
    m_bar->setTitle(edit ? L("编辑 LivePage", "Edit LivePage") : L("创建 LivePage", "Create LivePage"));
    m_tabs->setTabText(0, edit ? L("智能更新", "AI Update") : L("智能创建", "AI Create"));
    m_tabs->setTabText(1, edit ? L("手动更新", "Manual Update") : L("手动创建", "Manual Create"));
    m_generateAction->setText(L("生成", "Generate"));
    m_saveAction->setText(L("保存", "Save"));
    m_more->setToolTip(L("更多", "More"));
    m_preview->setToolTip(m_preview->isEnabled()
                              ? L("预览", "Preview")
                              : L("预览：LivePage 视图尚不可用", "Preview: the LivePage view is not available yet"));
}

int LivePageAiCreatePage::currentTab() const { return m_tabs->currentIndex(); }

// QTabBar emits currentChanged just when the index really changes. Create mode asks for tab 0,
// which is already current, so the stack and the bar are set here directly rather than left to the
// signal.
void LivePageAiCreatePage::setCurrentTab(int index) {
    m_tabs->setCurrentIndex(index);
    m_pages->setCurrentIndex(index);
    updateBar();
}

LivePageFields LivePageAiCreatePage::fields() const { return m_form->fields(); }
void LivePageAiCreatePage::setFields(const LivePageFields &fields) { m_form->setFields(fields); }

// Derives the bar from the tab and the two busy flags, so it has to run after a change to any of
// them. On the AI tab while generating, the spinner stands in for the Generate button; after
// switching to the manual tab that spinner hides and Save, More and Preview appear, though the
// generation goes on.
void LivePageAiCreatePage::updateBar() {
    const bool ai = m_tabs->currentIndex() == 0;
    m_generateAction->setVisible(ai && !m_generating);
    m_generateAction->setEnabled(!m_generating);
    m_generateSpinner->setVisible(ai && m_generating);
    m_more->setVisible(!ai);
    m_preview->setVisible(!ai);
    m_saveAction->setVisible(!ai && !m_saving);
    m_saveAction->setEnabled(!m_saving);
    m_saveSpinner->setVisible(!ai && m_saving);
}

// The flag is also the guard in generateWithAI(), so leaving it set would block later generations.
// It is assigned before updateBar(), which reads it.
void LivePageAiCreatePage::setGenerating(bool on) {
    m_generating = on;
    m_aiTab->setGenerating(on);
    updateBar();
}

void LivePageAiCreatePage::setSaving(bool on) {
    m_saving = on;
    m_form->setSaving(on);
    updateBar();
}

// Loads the API configuration first and then, when editing, the stored page. One try block covers
// both, so a failure in the first also skips the second and the form stays as it was.
QCoro::Task<> LivePageAiCreatePage::initServices() {
    QPointer<LivePageAiCreatePage> self(this);
    try {
        StorageService storage(Preferences::instance());
        Json config = co_await storage.livePages().getLivePageApiConfig();
        if (!self) co_return;
        // Anything but an object, such as null, becomes {}. generateWithAI() tests for an empty
        // configuration and then refuses with a message instead of sending a request.
        m_apiConfig = config.is_object() ? std::move(config) : Json::object();
        m_aiTab->setVisionAvailable(LivePageGeneration::hasVisionModel(m_apiConfig));
        if (m_livePageId) {
            LivePageManager manager(Preferences::instance());
            const std::optional<LivePageConfig> page = co_await manager.getLivePageById(*m_livePageId);
            if (!self) co_return;
            // An id without a stored page leaves the form blank and shows nothing here;
            // saveLivePage() looks the page up again and reports it as missing.
            if (page) {
                // Absent optional values become empty strings for the form. optionalText() turns
                // them back into absent ones on saving, so an untouched field makes the round
                // trip.
                LivePageFields f;
                f.name = page->name();
                f.slug = page->slug();
                f.icon = page->icon().value_or(QString());
                f.showIcon = page->showIcon();
                f.htmlCode = page->htmlCode();
                f.dataDefine = page->dataDefine().value_or(QString());
                f.dataDemo = page->dataDemo().value_or(QString());
                f.note = page->note().value_or(QString());
                m_form->setFields(f);
            }
        }
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("加载数据失败: ", "Load data failed: ") + errorText(e));
    }
    if (!self) co_return;
    // Reached after a failed load as well, so started() means that loading has ended, not that it
    // succeeded.
    m_started = true;
    emit started();
}

// Stores the form as a new page or over the existing one, then closes the screen. On failure the
// screen stays open with the input intact and saving possible again.
QCoro::Task<> LivePageAiCreatePage::saveLivePage() {
    QPointer<LivePageAiCreatePage> self(this);
    if (m_saving || m_saved) co_return;
    const LivePageFields f = m_form->fields();
    // Checked before setSaving(true), so a refused form returns without a busy state to undo.
    if (const std::optional<QString> problem = LivePageForm::saveProblem(f)) {
        ToastUtils::showWarning(*problem);
        co_return;
    }
    setSaving(true);
    // Taken from the snapshot f, not from the widgets. What is written is the form as it was when
    // Save was pressed, even if it changes during the waits.
    const QString name = trimText(f.name);
    const QString slug = trimText(f.slug);
    const QString html = trimText(f.htmlCode);
    try {
        LivePageManager manager(Preferences::instance());
        bool stored = false;
        if (!m_livePageId) {
            stored = co_await manager.createLivePage(name, slug, html, optionalText(f.icon), optionalText(f.dataDefine),
                                                     optionalText(f.dataDemo), optionalText(f.note), f.showIcon);
        } else {
            // The update is built on the page as stored now, not on what was loaded when the
            // screen opened. If it has been deleted meanwhile, the throw lands in the handler
            // below and shows as a failed save. Between this wait and the update just locals are
            // used, so the write goes through even if the screen is closed in between.
            const std::optional<LivePageConfig> stored0 = co_await manager.getLivePageById(*m_livePageId);
            if (!stored0) throw std::runtime_error("LivePage 不存在");
            // Exactly the form's values: an optional field left empty stores none.
            stored = co_await manager.updateLivePage(
                stored0->replaced(name, slug, optionalText(f.icon), f.showIcon, html, optionalText(f.dataDefine),
                                  optionalText(f.dataDemo), optionalText(f.note), Clock::now()));
        }
        // A page closed during the write ends here: no toast and no m_onSaved call, though the
        // write itself has been made.
        if (!self) co_return;
        setSaving(false);
        if (stored) {
            // The screen is closing: a second press does not save again.
            m_saved = true;
            ToastUtils::showInfo(m_livePageId ? L("更新成功", "Update success") : L("创建成功", "Create success"));
            // Called before the close, because the callback is a member of this page and closing
            // may end the page's life.
            if (m_onSaved) m_onSaved();
            ScreenHost::close(this);
            co_return;
        }
        // A false result carries no reason, so the slug is asked about afterwards. If it is taken,
        // the message names it; if it is free, the general failure text is shown. An exception
        // from this query also goes to the handler below.
        const bool available = co_await manager.isSlugAvailable(slug, m_livePageId);
        if (!self) co_return;
        ToastUtils::showError(available
                                  ? QStringLiteral("保存失败")
                                  : QStringLiteral("Slug \"") + slug + QStringLiteral("\" 已被使用，请使用其他名称"));
    } catch (const std::exception &e) {
        if (!self) co_return;
        setSaving(false);
        ToastUtils::showError(QStringLiteral("保存失败: ") + errorText(e));
    }
}

void LivePageAiCreatePage::previewLivePage() {
    const LivePageFields f = m_form->fields();
    if (trimText(f.htmlCode).isEmpty()) {
        ToastUtils::showWarning(QStringLiteral("请先输入 HTML 代码才能预览"));
        return;
    }
    // Sample data that cannot be used brings a warning but does not stop the preview, which goes
    // on with the data returned here.
    const LivePageForm::PreviewData data = LivePageForm::previewData(f.dataDemo);
    if (data.warned) ToastUtils::showWarning(QStringLiteral("样本数据格式错误，使用默认数据预览"));
    const QString slug = trimText(f.slug);
    const QString name = trimText(f.name);
    Json request = Json::object();
    // A slug of "  " trims to empty and is sent as "preview"; " shop " is sent as "shop".
    request["slug"] = fromQString(slug.isEmpty() ? QStringLiteral("preview") : slug);
    request["name"] = fromQString(name.isEmpty() ? L("LivePage 预览", "LivePage Preview") : name);
    request["htmlCode"] = fromQString(trimText(f.htmlCode));
    request["data"] = data.data;
    request["api"] = m_apiConfig;
    if (const LivePagePreview::Opener open = LivePagePreview::opener()) open(this, std::move(request));
}

void LivePageAiCreatePage::copyTag() {
    Clipboard::instance().setText(LivePageForm::tagText(m_form->fields()));
    ToastUtils::showInfo(L("已复制到剪贴板", "Copy to clipboard success"));
}

// Resets the form alone. The stored page stays as it is until a save, and m_livePageId is kept, so
// an edit screen still updates the same page afterwards.
void LivePageAiCreatePage::clearForm() { m_form->setFields(LivePageFields{}); }

// Writes the form's current values, including unsaved edits, to a file and then shares it or
// copies it to the downloads. The checks come first so that no file is written for a form that
// lacks its required fields or has a bad slug.
QCoro::Task<> LivePageAiCreatePage::exportLivePage() {
    QPointer<LivePageAiCreatePage> self(this);
    const LivePageFields f = m_form->fields();
    switch (LivePageForm::exportCheck(f)) {
    case LivePageForm::ExportCheck::MissingFields:
        ToastUtils::showWarning(L("请先填写名称、Slug 和 HTML 代码", "Please fill in Name, Slug and HTML code"));
        co_return;
    case LivePageForm::ExportCheck::BadSlug:
        ToastUtils::showWarning(QStringLiteral("Slug 只能包含小写字母、数字、下划线、连字符"));
        co_return;
    case LivePageForm::ExportCheck::Ok: break;
    }
    try {
        // Written before the question is asked, because both answers work from this file: sharing
        // sends it, and saving copies it.
        const QString file = LivePageExport::writeTemporaryFile(f);
        if (!self) co_return;
        const bool share = co_await DialogAwait::ask(
            this, QStringLiteral("LivePageExportDialog"), L("LivePage生成完成！", "LivePage generated successfully!"),
            L("LivePage 文件已生成完成，您希望分享文件还是直接保存到下载目录？",
              "The LivePage file has been generated. Would you like to share it or save it to the download directory?"),
            L("保存到下载目录", "Save to download directory"), L("分享", "Share"));
        if (!self) co_return;
        if (share) {
            co_await ShareUtils::shareFiles({ShareFile::fromFile(file)}, {},
                                            L("LivePage 配置: ", "LivePage config: ") + trimText(f.name));
        } else {
            // The copy is what gets revealed, not the temporary file. From here on just locals are
            // used, so the page may close meanwhile.
            const QString copy = LivePageExport::saveToDownloads(file);
            co_await SystemOpenUtils::revealFile(copy);
        }
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("导出失败: ", "Export failed: ") + errorText(e));
    }
}

// Builds a new menu on each call, so its texts and icon colours follow the current language and
// theme; WA_DeleteOnClose removes it afterwards. The data strings identify the actions
// independently of the translated labels.
void LivePageAiCreatePage::showMenu() {
    const auto &colors = AppTheme::colors();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("LivePageEditorMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(AppIcons::feather(QStringLiteral("download"), colors.onSurface), L("导出", "Export"), this,
                    [this] { fireAndForget(exportLivePage()); })
        ->setData(QStringLiteral("export"));
    menu->addAction(AppIcons::feather(QStringLiteral("clipboard"), colors.onSurface), L("粘贴", "Paste"), this,
                    [this] { fireAndForget(showPasteDialog()); })
        ->setData(QStringLiteral("paste"));
    menu->addAction(AppIcons::feather(QStringLiteral("trash"), colors.onSurface), L("清空所有", "Clear all"), this,
                    &LivePageAiCreatePage::clearForm)
        ->setData(QStringLiteral("clear"));
    // Lines up the menu's right edge with the button's. With the button's right edge at x = 800
    // and a menu 150 wide, it opens at x = 650, just below the button.
    const QPoint at = m_more->mapToGlobal(QPoint(m_more->width(), m_more->height()));
    menu->popup(QPoint(at.x() - menu->sizeHint().width(), at.y()));
}

QCoro::Task<QString> LivePageAiCreatePage::systemPrompt() {
    StorageService storage(Preferences::instance());
    const Json custom = co_await storage.lists().getCustomPrompts();
    co_return LivePageGeneration::systemPrompt(m_form->fields(), custom);
}

// Sends the description, the pictures and the form's current fields to the model, and puts the
// reply into the form. It stores nothing; that takes a separate save.
QCoro::Task<> LivePageAiCreatePage::generateWithAI() {
    QPointer<LivePageAiCreatePage> self(this);
    if (m_generating) co_return;
    const QString description = m_aiTab->description();
    // Either input is enough: one picture with a blank description passes. copyAiPrompt() is
    // stricter and wants text, because what it produces is text for the clipboard.
    if (trimText(description).isEmpty() && m_aiTab->pictures().isEmpty()) {
        ToastUtils::showWarning(L("请输入描述", "Please enter a description"));
        co_return;
    }
    if (m_apiConfig.empty()) {
        ToastUtils::showError(L("API配置无效", "Invalid API configuration"));
        co_return;
    }
    setGenerating(true);
    try {
        const QString reply = co_await LivePageGeneration::generate(
            LivePageGeneration::Request{m_apiConfig, m_form->fields(), description, m_aiTab->pictures()});
        // A reply for a closed page is dropped.
        if (!self) co_return;
        // A usable reply has already cleared the busy state inside the call. An unusable one
        // clears it here, and the description and pictures stay in place for another try.
        if (!parseAndApplyAiResponse(reply)) setGenerating(false);
    } catch (const std::exception &e) {
        if (!self) co_return;
        setGenerating(false);
        ToastUtils::showError(L("AI 生成失败: ", "AI generation failed: ") + errorText(e));
    }
}

// The common end of generating and pasting. It parses before changing anything, so an answer
// without usable tags leaves the form, the pictures and the tab alone. A parsed answer replaces
// the whole form, unsaved edits included, drops the used pictures and moves to the manual tab,
// where the result can be checked and saved.
bool LivePageAiCreatePage::parseAndApplyAiResponse(const QString &answer) {
    const std::optional<LivePageFields> parsed = LivePageForm::fromAnswer(answer);
    if (!parsed) {
        ToastUtils::showError(QStringLiteral("未检测到 LivePage 标签输出"));
        return false;
    }
    m_form->setFields(*parsed);
    setGenerating(false);
    m_aiTab->clearPictures();
    setCurrentTab(1);
    ToastUtils::showInfo(QStringLiteral("AI 生成成功！"));
    return true;
}

QCoro::Task<> LivePageAiCreatePage::copyAiPrompt() {
    QPointer<LivePageAiCreatePage> self(this);
    const QString description = m_aiTab->description();
    if (trimText(description).isEmpty()) {
        ToastUtils::showWarning(QStringLiteral("请输入描述"));
        co_return;
    }
    try {
        const QString prompt = co_await systemPrompt();
        if (!self) co_return;
        Clipboard::instance().setText(LivePageGeneration::copiedPrompt(prompt, description));
        ToastUtils::showInfo(L("已复制默认提示词到剪贴板", "Copied default prompt to clipboard"));
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(QStringLiteral("复制失败: ") + errorText(e));
    }
}

// Cancelling gives an empty list and adds nothing. A picker failure is logged without a toast, and
// the pictures chosen earlier remain.
void LivePageAiCreatePage::selectImages() {
    try {
        const QStringList picked = FilePicker::instance().openFiles(
            this, L("选择图片", "Select image"), QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.gif *.bmp)"), true);
        if (!picked.isEmpty()) m_aiTab->addPictures(picked);
    } catch (const std::exception &e) {
        qWarning().noquote() << "LivePage editor - picture picker failed:" << errorText(e);
    }
}

// Takes an answer produced elsewhere, typically with the prompt from copyAiPrompt(), and applies
// it as if it had been generated here.
QCoro::Task<> LivePageAiCreatePage::showPasteDialog() {
    QPointer<LivePageAiCreatePage> self(this);
    const DialogFrame::Frame frame = DialogFrame::make(this, QStringLiteral("LivePagePasteDialog"), L("粘贴", "Paste"));
    frame.dialog->resize(520, 360);
    auto *area = new TextareaWithFullScreen(
        TextareaWithFullScreen::Options::of(L("粘贴", "Paste"), L("粘贴AI输出...", "Paste AI output..."), 5),
        frame.dialog);
    area->setObjectName(QStringLiteral("LivePagePasteText"));
    frame.column->addWidget(area, 1);
    QPushButton *paste = frame.addButton(QStringLiteral("LivePagePasteFromClipboard"), L("粘贴", "Paste"),
                                         DialogFrame::kStays);
    QPushButton *fill = frame.addButton(QStringLiteral("LivePagePasteFill"), L("填入", "Fill In"), DialogFrame::kChecked);
    // Shared between the button handler and this coroutine, so the text can be read after the wait
    // without relying on the dialog or its text area still existing.
    auto text = std::make_shared<QString>();
    QObject::connect(paste, &QPushButton::clicked, area, [area] {
        // An empty clipboard, or one without text, leaves what has been typed so far. Otherwise
        // the clipboard replaces the whole area instead of being inserted at the cursor.
        const QString clip = Clipboard::instance().text();
        if (!clip.isEmpty()) area->setText(clip);
    });
    QDialog *dialog = frame.dialog;
    // The text is copied out before accept(), which ends the wait below; the other way round, the
    // coroutine could find it still empty.
    QObject::connect(fill, &QPushButton::clicked, dialog, [dialog, area, text] {
        *text = area->text();
        dialog->accept();
    });
    const int result = co_await DialogAwait::show(dialog);
    // Closing the dialog without Fill In discards the text. The page is tested too, since it may
    // have gone while the dialog was open.
    if (result != QDialog::Accepted || !self) co_return;
    if (parseAndApplyAiResponse(*text)) setGenerating(false);
}
