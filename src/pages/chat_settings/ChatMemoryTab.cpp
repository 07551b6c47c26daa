/*
 * Lets the user edit one chat's memory settings and maintain its search index. The controls write
 * to the page's working copy through setValue(), and refresh() then redraws every switch, slider,
 * note and button from that copy, so the widgets hold no settings of their own. Loads and index
 * actions are coroutines; they keep a QPointer to the tab because it can be destroyed while they
 * wait. The index count and the counting flag are shared by the count loads, the Clear button and
 * its confirmation text. The constructor must have created all widgets before the first refresh().
 */
#include "pages/chat_settings/ChatMemoryTab.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/chat_settings/ChatSettingsHost.h"
#include "pages/chat_settings/ChatSwitchRow.h"
#include "services/chat_settings/ChatMemoryBooks.h"
#include "services/chat_settings/ChatMemoryIndexActions.h"
#include "services/database/Sqlite.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/SliderOptions.h"
#include "widgets/layout/FormScreen.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QComboBox>
#include <QCoro/QCoroTimer>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// One constant serves the check in refresh() that enables the button, the check in
// openMemoryPage() and the push itself, so they cannot drift apart.
const QString kMemoryRoute = QStringLiteral("/memory_management");

// The result goes to the log as well as to toasts, so secrets are redacted here, once, rather than
// at each place that shows a failure.
QString errorText(const std::exception &e) { return redactSecrets(shownFailureText(e)); }

// Makes an empty wrapping note; refresh() supplies its text. The colour is written into the style
// sheet when the label is created.
QLabel *noteLabel(QWidget *parent, const QString &name) {
    auto *l = new QLabel(parent);
    l->setObjectName(name);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: %1; font-size: 12pt;").arg(AppTheme::colors().onSurfaceVariant.name()));
    return l;
}

} // namespace

// One needs its own sentence, since "every 1 conversations" would read wrongly. A trigger of 5
// gives "Trigger memory extraction every 5 conversations".
QString ChatMemoryTab::extractionNote(qint64 trigger) {
    if (trigger == 1) return L("每次对话都会触发记忆提取", "Trigger memory extraction every time");
    const QString n = QString::number(trigger);
    return L(QStringLiteral("每 ") + n + QStringLiteral(" 条对话触发一次记忆提取"),
             QStringLiteral("Trigger memory extraction every ") + n + QStringLiteral(" conversations"));
}

// The number appears twice because the text explains a choice between two sliders. As worded, the
// larger one wins: with a minimum of 10, a trigger of 4 leads to 10 messages and a trigger of 12
// leads to 12.
QString ChatMemoryTab::minimumNote(qint64 minimum) {
    const QString m = QString::number(minimum);
    return L(QStringLiteral("当触发轮次大于 ") + m + QStringLiteral(" 时使用触发轮次，否则使用 ") + m +
                 QStringLiteral(" 条对话进行记忆提取"),
             QStringLiteral("When the trigger count is greater than ") + m +
                 QStringLiteral(", use the trigger count, otherwise use ") + m +
                 QStringLiteral(" conversation messages for memory extraction"));
}

QString ChatMemoryTab::contextNote(qint64 count) {
    const QString n = QString::number(count);
    return L(QStringLiteral("从永久记忆中检索并载入最多 ") + n + QStringLiteral(" 条相关历史对话"),
             QStringLiteral("Load ") + n + QStringLiteral(" related history conversations from persistent memory"));
}

// Builds all controls once and leaves them without values; the closing refresh() fills them. The
// two main switches sit directly in the page's column, while what depends on them goes into a
// container widget each, so that a whole section can be hidden without hiding the switch that
// brings it back.
ChatMemoryTab::ChatMemoryTab(ChatSettingsHost *page, QWidget *parent) : QWidget(parent), m_page(page) {
    setObjectName(QStringLiteral("MemoryTab"));
    const auto &colors = AppTheme::colors();
    const FormScreen::Body scrolled = FormScreen::scrollPage(this, 10, QStringLiteral("MemoryTabScroll"));
    QWidget *body = scrolled.widget;
    QVBoxLayout *column = scrolled.column;

    addSwitch(column, QStringLiteral("LongTermMemorySwitch"), "long_term_memory_enabled",
              L("开启长期记忆", "Enable long-term memory"),
              L("开启后AI将记住之前的对话内容", "After enabling, AI will remember the previous conversation content"));

    m_longTermItems = new QWidget(body);
    m_longTermItems->setObjectName(QStringLiteral("LongTermMemoryItems"));
    auto *longTerm = new QVBoxLayout(m_longTermItems);
    longTerm->setContentsMargins(0, 0, 0, 0);
    addSwitch(longTerm, QStringLiteral("AutoExtractMemorySwitch"), "auto_extract_memory",
              L("自动提取记忆", "Auto extract memory"),
              L("开启后每次对话后自动提取记忆，关闭后只加载已有记忆",
                "After enabling, AI will automatically extract memory after each conversation, and only load existing "
                "memory after disabling"));
    addSwitch(longTerm, QStringLiteral("AddTimeToMemorySwitch"), "add_time_to_memory",
              L("记忆追加时间", "Add time to memory"),
              L("开启后自动为长期记忆添加时间标记，关闭后只保存纯文本记忆",
                "After enabling, AI will automatically add time tags to long-term memory, and only save pure text "
                "memory after disabling"));
    // The divisions are the range divided by the step: 1 to 30 in steps of 1 gives 29, and the
    // context slider below, 5 to 100 in steps of 5, gives 95 / 5 = 19. Change them together. The
    // last argument receives the note label that refresh() writes to.
    addSlider(longTerm, QStringLiteral("ExtractionTriggerSlider"), "memory_extraction_trigger",
              L("记忆提取触发轮次：", "Memory extraction count: "), 1, 30, 29, 1, &m_extractionNote);
    addSlider(longTerm, QStringLiteral("ExtractionMinimumSlider"), "memory_extraction_min_messages",
              L("记忆提取对话最小条数：", "Minimum extraction count"), 1, 30, 29, 1, &m_minimumNote);
    addSlider(longTerm, QStringLiteral("MaxMemoriesSlider"), "max_memories",
              L("长期记忆最大数量：", "Max long-term memories: "), 1, 1000, 999, 1, nullptr);
    addSwitch(longTerm, QStringLiteral("SaveMemoryToKbSwitch"), "save_memory_to_kb",
              L("将记忆保存到知识库", "Save memories to knowledge base"),
              L("开启后，提取的长期记忆会追加到指定知识库",
                "When enabled, extracted memories are appended to the selected knowledge book"));

    // Nested in the long-term container, so it shows only when both long-term memory and saving to
    // a knowledge book are on, although refresh() tests just the second flag for it.
    m_bookRow = new QWidget(m_longTermItems);
    m_bookRow->setObjectName(QStringLiteral("MemoryBookRow"));
    auto *bookColumn = new QVBoxLayout(m_bookRow);
    bookColumn->setContentsMargins(0, 0, 0, 0);
    auto *bookLabel = new QLabel(L("选择用于存储记忆的知识库:", "Select knowledge book for memories:"), m_bookRow);
    bookLabel->setWordWrap(true);
    bookColumn->addWidget(bookLabel);
    auto *bookRow = new QHBoxLayout();
    m_books = new QComboBox(m_bookRow);
    m_books->setObjectName(QStringLiteral("MemoryBookList"));
    // Sizes the box by a fixed minimum of characters instead of its longest entry, so a long book
    // name does not widen the tab.
    m_books->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_books->setMinimumContentsLength(8);
    // QComboBox emits activated only for a choice by the user, so filling the list in refresh()
    // never writes a book back to the working copy. The entry's text itself is the stored value,
    // not its index.
    connect(m_books, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) m_page->setValue(QStringLiteral("memory_kb_file"), fromQString(m_books->itemText(index)));
    });
    bookRow->addWidget(m_books, 1);
    auto *create = new QPushButton(L("创建新知识库", "Create new knowledge book"), m_bookRow);
    create->setObjectName(QStringLiteral("CreateMemoryBook"));
    create->setCursor(Qt::PointingHandCursor);
    connect(create, &QPushButton::clicked, this, [this] { fireAndForget(createMemoryBook()); });
    bookRow->addWidget(create);
    bookColumn->addLayout(bookRow);
    longTerm->addWidget(m_bookRow);

    addSwitch(longTerm, QStringLiteral("UpdateRoleInfoSwitch"), "update_role_info_to_notebook",
              L("将角色信息更新到记事本", "Update character info to notebook"),
              L("开启后，长期记忆提取后会自动分析角色相关变更并更新到记事本",
                "When enabled, after long-term memory extraction, analyze changes related to characters and update the "
                "notebook"));
    m_manage = new QPushButton(L("管理长期记忆", "Manage long term memory"), m_longTermItems);
    m_manage->setObjectName(QStringLiteral("ManageMemoryButton"));
    m_manage->setCursor(Qt::PointingHandCursor);
    connect(m_manage, &QPushButton::clicked, this, [this] { openMemoryPage(); });
    longTerm->addWidget(m_manage);
    column->addWidget(m_longTermItems);

    auto *divider = new QFrame(body);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);

    addSwitch(
        column, QStringLiteral("PersistentMemorySwitch"), "persistent_memory_enabled",
        L("启用永久记忆", "Enable persistent memory"),
        L("基于全文检索实现，可自动搜索历史对话作为上下文，默认只对开启后的对话建立索引。系统会自动去重，避免与当前上下文重复",
          "Based on full-text search: related past conversations are found automatically and used as context. By "
          "default only conversations after enabling are indexed. Duplicates of the current context are removed "
          "automatically."));
    m_persistentItems = new QWidget(body);
    m_persistentItems->setObjectName(QStringLiteral("PersistentMemoryItems"));
    auto *persistent = new QVBoxLayout(m_persistentItems);
    persistent->setContentsMargins(0, 0, 0, 0);
    addSwitch(persistent, QStringLiteral("FullTextSearchToolSwitch"), "enable_full_text_search_tool",
              L("启用全文检索工具", "Enable full text search tool"),
              L("允许AI使用整句进行全文检索·依赖索引", "Allow AI to use full text search (requires index)"));
    addSlider(persistent, QStringLiteral("ContextCountSlider"), "persistent_memory_context_count",
              L("载入记忆上下文条数：", "Memory context count to load: "), 5, 100, 19, 5, &m_contextNote);
    auto *buttons = new QHBoxLayout();
    // Created without text or icon: refresh() sets both, since they depend on the count and on
    // whether a count is running.
    m_clear = new QPushButton(m_persistentItems);
    m_clear->setObjectName(QStringLiteral("ClearIndexButton"));
    m_clear->setCursor(Qt::PointingHandCursor);
    m_clear->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; padding: 8px; }")
                               .arg(colors.errorContainer.name(), colors.onErrorContainer.name()));
    connect(m_clear, &QPushButton::clicked, this, [this] { fireAndForget(clearPersistentMemoryIndex()); });
    buttons->addWidget(m_clear, 1);
    m_rebuild = new QPushButton(AppIcons::feather(QStringLiteral("refresh-cw"), colors.onPrimaryContainer),
                                L("重建索引", "Rebuild index"), m_persistentItems);
    m_rebuild->setObjectName(QStringLiteral("RebuildIndexButton"));
    m_rebuild->setCursor(Qt::PointingHandCursor);
    m_rebuild->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; padding: 8px; }")
                                 .arg(colors.primaryContainer.name(), colors.onPrimaryContainer.name()));
    connect(m_rebuild, &QPushButton::clicked, this, [this] { fireAndForget(rebuildPersistentMemoryIndex()); });
    buttons->addWidget(m_rebuild);
    persistent->addLayout(buttons);
    column->addWidget(m_persistentItems);
    column->addStretch(1);
    // Has to stay last. It dereferences the note labels, the book list, both containers and the
    // index buttons, which are null until the code above has run.
    refresh();
}

// The key ties the row to the model: the callback writes under it, and refresh() reads it back as
// a flag through m_switches. It is copied into a QString so the callback owns its own copy. The
// row's parent is the widget that owns the column, which is why the column must already be
// installed on a widget.
ChatSwitchRow *ChatMemoryTab::addSwitch(QVBoxLayout *column, const QString &name, const char *key, const QString &title,
                                        const QString &subtitle) {
    const QString k = QString::fromLatin1(key);
    auto *row = new ChatSwitchRow(
        name,
        [this, k](bool on) {
            // The value is stored before anything else because refresh() reads the model; in the
            // opposite order the switch would be set back to its old state.
            m_page->setValue(k, on);
            // Turning these on loads what their items show.
            if (on && k == QLatin1String("save_memory_to_kb")) fireAndForget(loadMemoryKnowledgeBooks());
            if (on && k == QLatin1String("persistent_memory_enabled"))
                fireAndForget(loadPersistentMemoryIndexCountAsync());
            // Redraws at once, without waiting for the loads started above, so the dependent items
            // appear or vanish with the click. The loads refresh again when their results arrive.
            refresh();
        },
        column->parentWidget());
    row->setTexts(title, subtitle);
    column->addWidget(row);
    m_switches.insert(k, row);
    return row;
}

// Like addSwitch(), but for whole numbers: refresh() reads the key with integer(). When note is
// not null it receives a new label placed under the slider; pass null for a slider without a note,
// as the memory limit does.
EnhancedSlider *ChatMemoryTab::addSlider(QVBoxLayout *column, const QString &name, const char *key, const QString &label,
                                         double min, double max, int divisions, double step, QLabel **note) {
    const QString k = QString::fromLatin1(key);
    // The label above its slider, so a long label never widens the column.
    auto *text = new QLabel(label, column->parentWidget());
    text->setWordWrap(true);
    column->addWidget(text);
    auto *row = new QHBoxLayout();
    const auto o = SliderOptions::count(
        min, min, max,
        [this, k, min, max](double v) {
            // The slider works in doubles while the model stores whole numbers. The fraction is
            // cut off, not rounded, and the result is then held in range: with 1 to 30, 12.7
            // becomes 12, and 0.4 becomes 0 and then 1.
            const qint64 whole = std::clamp(qint64(std::trunc(v)), qint64(min), qint64(max));
            m_page->setValue(k, int64_t(whole));
            refresh();
        },
        step, divisions);
    auto *slider = new EnhancedSlider(o, column->parentWidget());
    slider->setObjectName(name);
    row->addWidget(slider, 1);
    column->addLayout(row);
    if (note) {
        *note = noteLabel(column->parentWidget(), name + QStringLiteral("Note"));
        column->addWidget(*note);
    }
    m_sliders.insert(k, slider);
    return slider;
}

// Redraws the whole tab from the model and from the two count fields. It can be called at any time
// after construction and does not start a load, so callers that need fresh books or a fresh count
// run the matching load first.
void ChatMemoryTab::refresh() {
    const ChatSettingsModel &model = m_page->model();
    for (auto it = m_switches.cbegin(); it != m_switches.cend(); ++it) it.value()->setChecked(model.flag(it.key()));
    for (auto it = m_sliders.cbegin(); it != m_sliders.cend(); ++it) {
        const qint64 v = model.integer(it.key());
        it.value()->setValue(double(v), QString::number(v));
    }
    m_longTermItems->setVisible(model.flag(QStringLiteral("long_term_memory_enabled")));
    m_bookRow->setVisible(model.flag(QStringLiteral("save_memory_to_kb")));
    m_persistentItems->setVisible(model.flag(QStringLiteral("persistent_memory_enabled")));
    m_extractionNote->setText(extractionNote(model.integer(QStringLiteral("memory_extraction_trigger"))));
    m_minimumNote->setText(minimumNote(model.integer(QStringLiteral("memory_extraction_min_messages"))));
    m_contextNote->setText(contextNote(model.integer(QStringLiteral("persistent_memory_context_count"))));

    {
        // Clearing and refilling moves the current index several times; the blocker keeps those
        // steps from being signalled as changes.
        const QSignalBlocker blocker(m_books);
        m_books->clear();
        m_books->addItems(model.memoryBooks());
        const QString chosen = model.text(QStringLiteral("memory_kb_file"));
        // No stored book, or one that is not in the loaded list, gives index -1, so the box shows
        // no selection. The stored name is left as it is and is selected again once a later load
        // lists it.
        m_books->setCurrentIndex(chosen.isEmpty() ? -1 : int(model.memoryBooks().indexOf(chosen)));
    }

    // Looked up on each refresh, so the button follows the routes registered at that moment.
    // Without the route it is disabled and its tooltip says why.
    const bool route = AppNavigator::hasRoute(kMemoryRoute);
    m_manage->setEnabled(route);
    m_manage->setToolTip(route ? QString() : L("长期记忆页面尚不可用", "The memory page is not available yet"));

    const auto &colors = AppTheme::colors();
    if (m_counting) {
        m_clear->setText(L("加载中...", "Loading..."));
        m_clear->setIcon(AppIcons::feather(QStringLiteral("loader"), colors.onErrorContainer));
    } else {
        m_clear->setText(L(QStringLiteral("清空索引 (%1条)"), QStringLiteral("Clear index (%1)")).arg(m_indexCount));
        m_clear->setIcon(AppIcons::feather(QStringLiteral("trash-2"), colors.onErrorContainer));
    }
    // Both index buttons are locked during a count, so the number in the Clear button and in its
    // confirmation is not one that is about to be replaced.
    m_clear->setEnabled(!m_counting);
    m_rebuild->setEnabled(!m_counting);
}

// Reads the book names and puts them in the model, where refresh() picks them up. A failure is
// only logged: the list shown so far stays, and callers carry on as after a success.
QCoro::Task<> ChatMemoryTab::loadMemoryKnowledgeBooks() {
    QPointer<ChatMemoryTab> self(this);
    const auto storage = m_page->storage();
    QStringList books;
    try {
        books = co_await ChatMemoryBooks::list(storage);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Memory tab - loading the knowledge books failed:" << errorText(e);
        co_return;
    }
    // After the wait the tab may be gone, and m_page is a member of it, so the check has to come
    // before either is used.
    if (!self) co_return;
    m_page->model().setMemoryBooks(books);
    refresh();
}

// Creates a book named after the chat's title, then reloads the list and only then selects the new
// name. With that order refresh() finds the name in the list; selected first, it would be looked
// up in the old list and show as no selection.
QCoro::Task<> ChatMemoryTab::createMemoryBook() {
    QPointer<ChatMemoryTab> self(this);
    const auto storage = m_page->storage();
    // A failure here reaches the global error handling; the steps already done stay done.
    const QString name = co_await ChatMemoryBooks::create(storage, m_page->model().title());
    if (!self) co_return;
    co_await loadMemoryKnowledgeBooks();
    if (!self) co_return;
    m_page->setValue(QStringLiteral("memory_kb_file"), fromQString(name));
    refresh();
    ToastUtils::showInfo(L("创建成功", "Create success"));
}

// The count load with visible progress: the Clear button reads "Loading..." and both index buttons
// are disabled until it ends. It does nothing once the page is closed, so a late call does not
// take up the chat's message manager again.
QCoro::Task<> ChatMemoryTab::loadPersistentMemoryIndexCountAsync() {
    QPointer<ChatMemoryTab> self(this);
    if (m_page->isClosed()) co_return;
    m_counting = true;
    refresh();
    const QString chatId = m_page->model().chatId();
    m_page->noteManagerUsed();
    // Starts from the number already known, so a failed read leaves it unchanged instead of
    // showing zero.
    int count = m_indexCount;
    try {
        count = co_await ChatMemoryIndexActions::count(chatId);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Memory tab - reading the index count failed:" << errorText(e);
    }
    if (!self) co_return;
    m_indexCount = count;
    // Reached after a failure too, since the catch above does not return; otherwise the index
    // buttons would stay disabled.
    m_counting = false;
    refresh();
}

// The quiet count load used after a rebuild or a clear. It does not touch m_counting, so the
// button keeps its label meanwhile, and it lets exceptions through to the caller, whose catch
// closes the dialog or shows the error.
QCoro::Task<> ChatMemoryTab::loadPersistentMemoryIndexCount() {
    QPointer<ChatMemoryTab> self(this);
    const QString chatId = m_page->model().chatId();
    const int count = co_await ChatMemoryIndexActions::count(chatId);
    if (!self) co_return;
    m_indexCount = count;
    refresh();
}

bool ChatMemoryTab::eventFilter(QObject *watched, QEvent *event) {
    // The rebuild dialog cannot be dismissed; it closes when the rebuild ends. Compared as a
    // plain object: events also arrive while the dialog is being destroyed.
    if (watched && watched == m_rebuildDialogObject) {
        // QDialog answers Escape with reject(), so the key is swallowed before the dialog gets it.
        // Closing by the window system arrives as a Close event instead and is refused below while
        // the busy property is set.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) return true;
        if (event->type() == QEvent::Close && watched->property("busy").toBool()) {
            event->ignore();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Runs the rebuild behind a window-modal dialog whose label follows the reported status. The steps
// are: show the dialog, rebuild, read the new count, close the dialog, report. The exits after the
// rebuild, the one after an exception included, go through closeDialog, since the user cannot
// close the dialog.
QCoro::Task<> ChatMemoryTab::rebuildPersistentMemoryIndex() {
    QPointer<ChatMemoryTab> self(this);
    const DialogFrame::Frame frame = DialogFrame::make(this, {.name = QStringLiteral("RebuildIndexDialog"),
                                                              .title = L("重建索引", "Rebuild index"),
                                                              .heading = false,
                                                              .onOpener = true});
    QDialog *dialog = frame.dialog;
    // The customised hints leave a title bar without a close button. The flags are set before
    // show() because changing them on a visible widget hides it.
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setProperty("busy", true);
    dialog->setMinimumWidth(380);
    QVBoxLayout *layout = frame.column;
    auto *spinner = new Spinner(36, 4, AppTheme::colors().primary, dialog);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    m_rebuildStatus = new QLabel(m_statusText, dialog);
    m_rebuildStatus->setObjectName(QStringLiteral("RebuildIndexStatus"));
    m_rebuildStatus->setAlignment(Qt::AlignCenter);
    m_rebuildStatus->setWordWrap(true);
    layout->addWidget(m_rebuildStatus);
    dialog->installEventFilter(this);
    m_rebuildDialogObject = dialog;
    connect(dialog, &QObject::destroyed, this, [this] { m_rebuildDialogObject = nullptr; });
    dialog->show();

    QPointer<QDialog> shown(dialog);
    // Both pointers are checked because status lines arrive while the rebuild runs, when the tab
    // or the dialog may already be gone. The text is also kept in m_statusText, which the label
    // starts from.
    const auto setStatus = [self, shown](const QString &text) {
        if (!self) return;
        self->m_statusText = text;
        if (shown && self->m_rebuildStatus) self->m_rebuildStatus->setText(text);
    };
    const auto closeDialog = [shown] {
        if (!shown) return;
        // Busy has to be cleared first, or eventFilter() would refuse the close() that follows.
        shown->setProperty("busy", false);
        shown->close();
        shown->deleteLater();
    };
    const QString chatId = m_page->model().chatId();
    m_page->noteManagerUsed();
    try {
        // Let the dialog paint once before the first status line.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await ChatMemoryIndexActions::rebuild(chatId, setStatus);
        // With the tab gone there is no count to update and nobody to tell, so only the dialog is
        // dealt with.
        if (!self) {
            closeDialog();
            co_return;
        }
        co_await loadPersistentMemoryIndexCount();
        closeDialog();
        if (!self) co_return;
        ToastUtils::showInfo(L("永久记忆索引重建完成", "Rebuild persistent memory index success"));
    } catch (const std::exception &e) {
        closeDialog();
        if (self) ToastUtils::showError(L("重建索引失败: ", "Rebuild persistent memory index failed: ") + errorText(e));
    }
}

// Asks first, naming the number of rows last counted, then clears the index and reads the count
// again so the button shows the new number. Cancelling leaves everything as it was.
QCoro::Task<> ChatMemoryTab::clearPersistentMemoryIndex() {
    QPointer<ChatMemoryTab> self(this);
    const QString c = QString::number(m_indexCount);
    const bool yes = co_await DialogAwait::ask(
        this, QStringLiteral("ClearIndexDialog"), L("确认清空", "Confirm clear"),
        L(QStringLiteral("确定要清空当前对话的永久记忆索引吗？这将删除 ") + c +
              QStringLiteral(
                  " 条索引记录。\n\n清空后可以通过\"重建索引\"重新建立索引。\n\n注意：这只会清空索引，不会删除聊天消息。"),
          QStringLiteral("Are you sure you want to clear the permanent memory index of the current conversation? This "
                         "will delete ") +
              c +
              QStringLiteral(" index records.\n\nAfter clearing, you can rebuild the index by \"rebuild index\".\n\n"
                             "Note: This will only clear the index, not delete chat messages.")),
        L("取消", "Cancel"), L("确定", "Confirm"));
    if (!self || !yes) co_return;
    const QString chatId = m_page->model().chatId();
    m_page->noteManagerUsed();
    try {
        co_await ChatMemoryIndexActions::clear(chatId);
        co_await loadPersistentMemoryIndexCount();
        if (self) ToastUtils::showInfo(L("永久记忆索引已清空", "Permanent memory index cleared"));
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("清空索引失败: ", "Clear index failed: ") + errorText(e));
    }
}

// Opens the memory page for this chat. Nothing happens without a navigator around the tab or
// without the route. An empty chat id is passed on as "0", so the page receives a non-empty chatId
// argument.
void ChatMemoryTab::openMemoryPage() {
    AppNavigator *nav = AppNavigator::of(this);
    if (!nav || !AppNavigator::hasRoute(kMemoryRoute)) return;
    Json args = Json::object();
    const QString id = m_page->model().chatId();
    args["chatId"] = fromQString(id.isEmpty() ? QStringLiteral("0") : id);
    nav->pushNamed(kMemoryRoute, args);
}
