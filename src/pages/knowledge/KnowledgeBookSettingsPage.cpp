/*
 * Lists the stored knowledge books by group and runs the actions on them: add, create, edit,
 * preview, vectorize, select and delete. loadBooks() copies the state from storage into members,
 * and rebuild() throws the row widgets away and makes new ones from those members, so lasting
 * state must never live in a row. The longer actions are coroutines that hold a QPointer to the
 * page and test it after waiting. m_selection is the stored choice of books, while
 * m_multiSelection holds the ticks of the multi-select mode. Row handlers that lead straight to
 * rebuild() are queued, because it removes the very widget that sent the signal.
 */
#include "pages/knowledge/KnowledgeBookSettingsPage.h"

#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/L.h"
#include "pages/knowledge/KnowledgeBookEditDialog.h"
#include "pages/knowledge/KnowledgeBookVectorizer.h"
#include "platform/FilePicker.h"
#include "platform/Preferences.h"
#include "services/knowledge/KnowledgeBookActions.h"
#include "services/knowledge/KnowledgeBookLibrary.h"
#include "services/storage/StorageService.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/NamePrompt.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/GroupSelector.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/layout/ElidedText.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/SettingsEntries.h"
#include "widgets/rows/RowColumn.h"
#include "widgets/rows/SelectionBar.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimerEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

// Runs the delete flow of one row and reports whether the row may leave the list.
QCoro::Task<> deleteRow(QPointer<KnowledgeBookSettingsPage> page, QString fileName, std::function<void(bool)> reply = {}) {
    bool deleted = false;
    // Copies of the pointer and the name live in the coroutine, so it does not depend on the row
    // that started it, which the reload after a delete removes.
    if (page) deleted = co_await page->deleteBook(fileName);
    if (reply) reply(deleted);
}

QCoro::Task<> reloadPage(QPointer<KnowledgeBookSettingsPage> page) {
    // Handed to the vectorizer as its reload callback; a page that is gone makes it do nothing.
    if (page) co_await page->loadBooks();
}

// Reads the book into the form off the event loop: its text when the form can hold it, else
// the note; a failure closes the form with its error.
QCoro::Task<> readIntoForm(QPointer<KnowledgeBookEditDialog> form, QString fileName) {
    KnowledgeBookStore::BoundedText book;
    QString failure;
    try {
        StorageService storage(Preferences::instance());
        // The limit is the one the form can hold, so a larger file comes back with `whole` false.
        // The progress callback tests the form each time, since the user may close it while the
        // read goes on.
        book = co_await storage.knowledgeBooks().readKnowledgeBookText(
            fileName, KnowledgeBookEditDialog::kMaxContentBytes, [form](int percent) {
                if (form) form->showReading(percent);
            });
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!form) co_return;
    if (!failure.isEmpty()) {
        ToastUtils::showError(L("编辑失败: ", "Edit failed: ") + failure);
        // Rejecting ends the wait in editBook() with a result other than Accepted, so nothing is
        // saved after a failed read.
        form->reject();
    } else if (book.whole) {
        // The UTF-8 flag becomes `editable`: a file with invalid bytes is shown but cannot be
        // changed in the text box.
        form->setContent(book.text, book.utf8);
    } else {
        form->showTooLarge(book.bytes);
    }
}

} // namespace

// The group members are set first because rebuild() reads them. Until the first load ends, the
// list is empty and the chosen group is the "All" label.
KnowledgeBookSettingsPage::KnowledgeBookSettingsPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("KnowledgeBookSettingsPage"));
    m_allLabel = GroupSelector::allLabel();
    m_groups = {m_allLabel};
    m_chosenGroup = m_allLabel;
    buildUi();
    retranslate();
    rebuild();
    fireAndForget(initStorageService());
}

KnowledgeBookSettingsPage::~KnowledgeBookSettingsPage() = default;

void KnowledgeBookSettingsPage::registerFeature() {
    AppNavigator::registerRoute(QStringLiteral("/creator/knowledge"),
                                [](const Json &) { return new KnowledgeBookSettingsPage(); });
    // The settings entry only pushes the route registered above, so both ways lead to the same
    // factory. Without a navigator around the tab, the click does nothing.
    SettingsEntries::add({SettingsEntries::KnowledgeBooks,
                          [] { return L("知识库管理", "Knowledge Book Management"); },
                          [](QWidget *tab) {
                              if (AppNavigator *nav = AppNavigator::of(tab))
                                  nav->pushNamed(QStringLiteral("/creator/knowledge"));
                          },
                          {},
                          {}});
}

void KnowledgeBookSettingsPage::buildUi() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_bar = new PageBar(this);
    m_bar->setSelectionClose(QStringLiteral("KbCloseSelection"), [this] { toggleSelectionMode(); });
    m_multiButton = m_bar->addAction(QStringLiteral("KbMultiSelect"), QStringLiteral("check-square"));
    connect(m_multiButton, &QToolButton::clicked, this, &KnowledgeBookSettingsPage::toggleSelectionMode);
    m_pickButton = m_bar->addAction(QStringLiteral("KbPickFile"), QStringLiteral("upload"));
    connect(m_pickButton, &QToolButton::clicked, this, [this] { fireAndForget(pickAndAddBook()); });
    m_createButton = m_bar->addAction(QStringLiteral("KbCreate"), QStringLiteral("plus"));
    connect(m_createButton, &QToolButton::clicked, this, [this] { fireAndForget(createNewBook()); });
    outer->addWidget(m_bar);

    // Made without options; rebuild() fills in the groups, the chosen one and the callback each
    // time.
    m_groupRow = new GroupSelector({}, this);
    outer->addWidget(m_groupRow);

    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("KbEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    // This label and the scroll area both have stretch 1, and rebuild() shows exactly one of them,
    // so either one fills the middle of the page.
    outer->addWidget(m_empty, 1);

    m_scroll = RowColumn::make(this, m_list, {8, 0, 8, 8}, 2, RowColumn::Bar::AsNeeded);
    // The stretch at the end pushes the rows to the top. rebuild() counts on it: it clears what
    // stands above it and inserts new rows before it.
    m_list->addStretch(1);
    outer->addWidget(m_scroll, 1);

    m_bottomBar = new SelectionBar(QStringLiteral("Kb"), this);
    m_bottomBar->setObjectName(QStringLiteral("KbBottomBar"));
    m_bottomBar->setFlatButtons(false);
    m_bottomBar->addDelete([this] { fireAndForget(deleteSelectedBooks()); });
    outer->addWidget(m_bottomBar);
}

// Sets only the captions of widgets that live as long as the page. Texts inside rows are
// translated as the rows are built, so a language change also needs rebuild().
void KnowledgeBookSettingsPage::retranslate() {
    m_bar->setTitle(L("知识库设置", "Knowledge Book Settings"));
    m_pickButton->setToolTip(L("选择文件", "Select File"));
    m_createButton->setToolTip(L("创建知识库", "Create Knowledge Book"));
    m_empty->setText(L("暂无知识库文件", "No knowledge book files"));
}

void KnowledgeBookSettingsPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        // The "All" label follows the language; a chosen real group stays chosen.
        const QString all = GroupSelector::allLabel();
        // Has to compare with the old label before the next line replaces it. Otherwise a page
        // showing all books would keep the old language's label as if it were a group name.
        if (m_chosenGroup == m_allLabel) m_chosenGroup = all;
        m_allLabel = all;
        m_groups = KnowledgeBookLibrary::groupSet(m_books, all);
        // Falls back to all books when the rebuilt group set does not contain the chosen name.
        if (!m_groups.contains(m_chosenGroup)) m_chosenGroup = all;
        retranslate();
        rebuild();
    }
    QWidget::changeEvent(event);
}

QCoro::Task<> KnowledgeBookSettingsPage::initStorageService() {
    QPointer<KnowledgeBookSettingsPage> self(this);
    // An empty object stands in when the settings cannot be read, so the vectorizer is still
    // created and the page still lists its books. The failure goes to the log and not to the user.
    Json config = Json::object();
    QStringList selection;
    try {
        StorageService storage(Preferences::instance());
        config = co_await storage.apiConfigs().getActiveApiConfig();
        selection = co_await storage.knowledgeBooks().getSelectedKnowledgeBooks();
    } catch (const std::exception &e) {
        qWarning().noquote() << "KnowledgeBookSettingsPage - settings not read:" << e.what();
    }
    if (!self) co_return;
    // Created only after the configuration has been read, so m_vectorizer is null for the first
    // moments of the page and its users must test it.
    m_vectorizer = std::make_unique<KnowledgeBookVectorizer>(this, std::move(config),
                                                             [self] { return reloadPage(self); });
    m_selection = selection;
    // Takes over the stored selection at once; loadBooks() then rebuilds again with the books
    // themselves.
    rebuild();
    co_await loadBooks();
}

// Collects everything in locals and moves it into the members only when all of it has been read. A
// failure on the way therefore leaves the old list on the screen as it was.
QCoro::Task<> KnowledgeBookSettingsPage::loadBooks() {
    QPointer<KnowledgeBookSettingsPage> self(this);
    std::vector<Json> books;
    QSet<QString> vectorized;
    try {
        StorageService storage(Preferences::instance());
        books = KnowledgeBookLibrary::listedBooks(co_await storage.knowledgeBooks().getKnowledgeBooksWithMeta());
        for (const Json &b : books) {
            const QString name = str(b, "fileName");
            // Each book has its own try: one unreadable state only makes that book count as not
            // vectorized, while the outer catch would give up the whole list.
            try {
                if (co_await storage.knowledgeBooks().isVectorized(name)) vectorized.insert(name);
            } catch (const std::exception &e) {
                qWarning().noquote() << "KnowledgeBookSettingsPage - vectorised state unknown:" << e.what();
            }
        }
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("加载知识库失败: ", "Failed to load knowledge books: ") + errorText(e));
        co_return;
    }
    if (!self) co_return;
    m_books = std::move(books);
    m_vectorized = std::move(vectorized);
    m_groups = KnowledgeBookLibrary::groupSet(m_books, m_allLabel);
    // The last book of the chosen group may have been deleted or moved; without this the page
    // would filter by a group that no longer exists.
    if (!m_groups.contains(m_chosenGroup)) m_chosenGroup = m_allLabel;
    // Drops ticks of books that are gone, so the count and a later delete cover listed books only.
    // With a.txt and b.txt ticked and b.txt gone, a.txt remains.
    m_multiSelection.removeIf([this](const QString &n) { return !KnowledgeBookLibrary::containsBook(m_books, n); });
    m_loaded = true;
    rebuild();
    // Comes after rebuild(), so a listener finds the new rows in place.
    emit loaded();
}

std::vector<Json> KnowledgeBookSettingsPage::filteredBooks() const {
    return KnowledgeBookLibrary::filterBooks(m_books, m_chosenGroup, m_allLabel);
}

// Rebuilds at once, which removes the group tag that was clicked. Callers reached from a widget's
// signal therefore queue this call.
void KnowledgeBookSettingsPage::chooseGroup(const QString &group) {
    m_chosenGroup = group;
    rebuild();
}

void KnowledgeBookSettingsPage::rebuild() {
    m_bar->setSelectionMode(m_multiSelect);
    // Ticking several books makes sense from two on: with one book, 1 > 1 is false and the button
    // is hidden. In the mode itself it is hidden too, since the bar then has its own close action.
    m_multiButton->setVisible(!m_multiSelect && m_books.size() > 1);
    GroupSelector::Options options;
    options.groups = m_groups;
    options.selectedGroup = m_chosenGroup;
    // Queued because chooseGroup() leads back here and replaces the options, including this
    // callback, while the selector would still be running it.
    options.onGroupSelected = [this](const QString &g) {
        QMetaObject::invokeMethod(
            this, [this, g] { chooseGroup(g); }, Qt::QueuedConnection);
    };
    m_groupRow->setOptions(std::move(options));
    // The bar with the delete action appears with the first tick and goes with the last, so a bulk
    // delete cannot be started from it with nothing ticked.
    m_bottomBar->setVisible(m_multiSelect && !m_multiSelection.isEmpty());
    m_bottomBar->setCount(int(m_multiSelection.size()));

    RowColumn::clearAboveStretch(m_list);
    // Looks at all books and not at the filtered ones, since the message says that there are no
    // files at all.
    const bool empty = m_books.empty();
    m_empty->setVisible(empty);
    m_scroll->setVisible(!empty);
    // Rows go in from index 0 on, ahead of the stretch. Three books take 0, 1 and 2, and the
    // stretch ends up at 3.
    int at = 0;
    for (const Json &book : filteredBooks())
        m_list->insertWidget(at++, m_multiSelect ? buildSelectionTile(book) : buildBookListTile(book));
}

// Takes a snapshot of the vectorized and selected states. The colours and the title's click
// handler keep these values until the next rebuild(), so a change of state has to be followed by
// one.
QWidget *KnowledgeBookSettingsPage::buildBookListTile(const Json &book) {
    const auto &colors = AppTheme::colors();
    const QString name = str(book, "fileName");
    const QString group = str(book, "group");
    const bool vectorized = m_vectorized.contains(name);
    const bool selected = m_selection.contains(name);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("KbRow"));
    // eventFilter() recognises a row by this property and reads from it which book is meant; a row
    // without it would get no hold, menu or Delete key.
    content->setProperty("fileName", name);
    // A click gives the row the keyboard focus, without which the Delete key would not reach it.
    content->setFocusPolicy(Qt::ClickFocus);
    content->setAutoFillBackground(true);
    content->installEventFilter(this);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(8, 6, 8, 6);

    // Selected wins over vectorized. A selected book gets the primary colour, one that is only
    // vectorized gets the normal text colour, and one that is neither is grey, as it cannot be
    // selected yet.
    const QColor markColour = selected ? colors.primary : vectorized ? colors.onSurface : QColor(Qt::gray);
    auto *mark = AppIcons::toolButton(content, QStringLiteral("KbSelectMark"),
                                      selected ? QStringLiteral("check-circle") : QStringLiteral("circle"), markColour);
    mark->setProperty("selectedMark", selected);
    connect(mark, &QToolButton::clicked, this, [this, name] { fireAndForget(toggleKnowledgeBookSelection(name)); });
    row->addWidget(mark);

    auto *texts = new QVBoxLayout;
    auto *title = new ElidedText<QPushButton>(name, content);
    title->setObjectName(QStringLiteral("KbTitle"));
    title->setFlat(true);
    title->setStyleSheet(
        QStringLiteral("text-align: left; color: %1;").arg(vectorized ? colors.primary.name() : colors.onSurface.name()));
    // Only a vectorized book has vector content to show; for the others the title looks plain and
    // a click on it does nothing.
    connect(title, &QPushButton::clicked, this, [this, name, vectorized] {
        if (vectorized) previewVectorContent(name);
    });
    // The title is a button and keeps mouse presses for itself, so the filter on the row would not
    // see them. It gets the filter and the file name too, so that holding the name opens the
    // preview as holding the row does.
    title->installEventFilter(this);
    title->setProperty("fileName", name);
    texts->addWidget(title);
    if (!group.isEmpty()) {
        auto *tag = new ElidedText<QToolButton>(group, content, Qt::ElideRight);
        tag->setObjectName(QStringLiteral("KbGroupTag"));
        tag->setCursor(Qt::PointingHandCursor);
        tag->setStyleSheet(QStringLiteral("QToolButton { font-size: 12pt; color: %1; border: 1px solid %1; "
                                          "border-radius: 10px; padding: 1px 8px; }")
                               .arg(colors.primary.name()));
        connect(tag, &QToolButton::clicked, this, [this, group] {
            // Queued because the rebuild deletes this tag, which would otherwise happen while its
            // own click is still being delivered.
            QMetaObject::invokeMethod(
                this, [this, group] { chooseGroup(group); }, Qt::QueuedConnection);
        });
        texts->addWidget(tag, 0, Qt::AlignLeft);
    }
    row->addLayout(texts, 1);

    auto *edit = AppIcons::toolButton(content, QStringLiteral("KbEdit"), QStringLiteral("edit-2"),
                                      colors.onSurfaceVariant, L("编辑", "Edit"));
    connect(edit, &QToolButton::clicked, this, [this, name] { fireAndForget(editBook(name)); });
    auto *del = AppIcons::toolButton(content, QStringLiteral("KbDelete"), QStringLiteral("trash-2"), colors.error,
                                     L("删除", "Delete"));
    connect(del, &QToolButton::clicked, this, [this, name] { fireAndForget(deleteRow(this, name)); });
    auto *sparkle = new QToolButton(content);
    sparkle->setObjectName(QStringLiteral("KbSparkle"));
    sparkle->setIcon(AppIcons::material(QStringLiteral("auto_awesome"), vectorized ? colors.primary : colors.onSurface));
    sparkle->setAutoRaise(true);
    sparkle->setToolTip(L("向量化", "Vectorize"));
    connect(sparkle, &QToolButton::clicked, this, [this, name] { vectorizeBook(name); });
    row->addWidget(edit);
    row->addWidget(del);
    row->addWidget(sparkle);

    // The swipe callbacks are plain functions with no receiver object that would disconnect them,
    // so they carry a guarded pointer and test it themselves.
    QPointer<KnowledgeBookSettingsPage> self(this);
    auto *swipe = SwipeRow::editOrDelete(
        content,
        [self, name] {
            if (self) fireAndForget(self->editBook(name));
        },
        [self, name]() -> QCoro::Task<bool> {
            if (!self) co_return false;
            co_return co_await self->deleteBook(name);
        });
    swipe->setObjectName(QStringLiteral("KbSwipeRow"));
    return swipe;
}

QWidget *KnowledgeBookSettingsPage::buildSelectionTile(const Json &book) {
    const QString name = str(book, "fileName");
    const QString group = str(book, "group");
    auto *tile = new QWidget;
    tile->setObjectName(QStringLiteral("KbSelectRow"));
    tile->setProperty("fileName", name);
    auto *row = new QHBoxLayout(tile);
    auto *box = new QCheckBox(tile);
    box->setObjectName(QStringLiteral("KbTick"));
    box->setChecked(m_multiSelection.contains(name));
    // Uses clicked, which setChecked() does not emit, so building the tile cannot toggle anything.
    // The call is queued because it rebuilds the list and deletes this box; the new box takes its
    // tick from m_multiSelection.
    connect(box, &QCheckBox::clicked, this, [this, name] {
        QMetaObject::invokeMethod(
            this, [this, name] { toggleSelection(name); }, Qt::QueuedConnection);
    });
    row->addWidget(box);
    auto *texts = new QVBoxLayout;
    auto *title = new ElidedText<QLabel>(name, tile);
    // A file name or group is shown letter by letter; one that contains tags must not be rendered
    // as rich text.
    title->setTextFormat(Qt::PlainText);
    texts->addWidget(title);
    if (!group.isEmpty()) {
        auto *g = new QLabel(group, tile);
        g->setTextFormat(Qt::PlainText);
        g->setStyleSheet(QStringLiteral("font-size: 12pt; color: grey;"));
        texts->addWidget(g);
    }
    row->addLayout(texts, 1);
    // Makes the rest of the tile clickable too. A press that the check box handles is not passed
    // on to the tile, so one click toggles once.
    tile->installEventFilter(this);
    return tile;
}

// Serves three kinds of widget: the normal row, its title and the multi-select tile. The tile
// reacts only to a left press, which toggles it; the other two start the hold, open the menu or
// delete. Events that are not consumed go on to the base class, so the widget still handles them.
bool KnowledgeBookSettingsPage::eventFilter(QObject *watched, QEvent *event) {
    auto *w = qobject_cast<QWidget *>(watched);
    const QString name = w ? w->property("fileName").toString() : QString();
    if (name.isEmpty()) return QWidget::eventFilter(watched, event);
    const bool selectRow = w->objectName() == QLatin1String("KbSelectRow");
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (selectRow && me->button() == Qt::LeftButton) {
            // Queued because toggleSelection() deletes the tile whose event is being filtered
            // right now.
            QMetaObject::invokeMethod(
                this, [this, name] { toggleSelection(name); }, Qt::QueuedConnection);
            return true;
        }
        if (!selectRow && me->button() == Qt::LeftButton) {
            // One timer serves all rows, so a running one is stopped before its id is overwritten;
            // a lost id could never be killed again.
            if (m_holdTimer) killTimer(m_holdTimer);
            m_holdTarget = watched;
            m_holdTimer = startTimer(kHoldMs);
        }
        break;
    }
    case QEvent::MouseMove:
    // Moving or letting go before the time is up cancels the hold, which keeps a swipe or a plain
    // click from opening the preview.
    case QEvent::MouseButtonRelease:
        if (m_holdTimer) {
            killTimer(m_holdTimer);
            m_holdTimer = 0;
        }
        break;
    case QEvent::ContextMenu:
        if (!selectRow) {
            showRowMenu(name, static_cast<QContextMenuEvent *>(event)->globalPos());
            return true;
        }
        break;
    case QEvent::KeyPress:
        if (!selectRow && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
            // Goes through the same typed confirmation as the delete button. Returning true keeps
            // the key from travelling on to the parent widgets.
            fireAndForget(deleteRow(this, name));
            return true;
        }
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void KnowledgeBookSettingsPage::timerEvent(QTimerEvent *event) {
    if (event->timerId() != m_holdTimer) return QWidget::timerEvent(event);
    // QObject timers repeat until they are killed, so without this the preview would open again
    // and again. The zero below is the mark for "no timer" that eventFilter() tests.
    killTimer(m_holdTimer);
    m_holdTimer = 0;
    if (m_holdTarget) {
        const QString name = m_holdTarget->property("fileName").toString();
        fireAndForget(previewBookContent(name));
    }
}

void KnowledgeBookSettingsPage::showRowMenu(const QString &fileName, const QPoint &globalPos) {
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("KbRowMenu"));
    // popup() returns at once, so nothing here waits to clean up; the menu deletes itself when it
    // closes. Its actions hold their own copy of the file name, since the row may be gone by then.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(L("预览内容", "Preview content"), this,
                    [this, fileName] { fireAndForget(previewBookContent(fileName)); });
    menu->addAction(L("编辑", "Edit"), this, [this, fileName] { fireAndForget(editBook(fileName)); });
    menu->addAction(L("删除", "Delete"), this, [this, fileName] { fireAndForget(deleteRow(this, fileName)); });
    menu->popup(globalPos);
}

void KnowledgeBookSettingsPage::toggleSelectionMode() {
    m_multiSelect = !m_multiSelect;
    // Cleared on entering and on leaving, so ticks from an earlier round never come back.
    m_multiSelection.clear();
    rebuild();
}

void KnowledgeBookSettingsPage::toggleSelection(const QString &fileName) {
    if (m_multiSelection.contains(fileName)) m_multiSelection.removeAll(fileName);
    else m_multiSelection << fileName;
    // The tile, the count and the bottom bar all follow from m_multiSelection, so one rebuild
    // updates them together.
    rebuild();
}

void KnowledgeBookSettingsPage::vectorizeBook(const QString &fileName) {
    // Covers two cases with one answer: the vectorizer has not been created yet, or its
    // configuration has no embedding model.
    if (!m_vectorizer || !m_vectorizer->hasEmbeddingModel()) {
        ToastUtils::showWarning(L("请先在API设置中配置Embedding模型", "Please configure embedding model in API settings"));
        return;
    }
    fireAndForget(m_vectorizer->vectorizeBook(fileName));
}

void KnowledgeBookSettingsPage::previewVectorContent(const QString &fileName) {
    // Without a vectorizer, as in the first moments of the page, the click is dropped without a
    // message.
    if (m_vectorizer) fireAndForget(m_vectorizer->previewVectorContent(fileName));
}

QCoro::Task<> KnowledgeBookSettingsPage::toggleKnowledgeBookSelection(QString fileName) {
    QPointer<KnowledgeBookSettingsPage> self(this);
    // Only turning a book on needs vectors. A book that is neither selected nor vectorized leads
    // to the question, while a selected one can always be turned off, even if its vectors are
    // gone.
    if (!m_selection.contains(fileName) && !m_vectorized.contains(fileName)) {
        const bool yes = co_await DialogAwait::ask(
            window(), QStringLiteral("KbNotVectorized"), L("文件未向量化", "File not vectorized"),
            L("该文件尚未向量化，是否立即开始向量化？",
              "The file has not been vectorized, do you want to start vectorization now?"),
            L("取消", "Cancel"), L("确定", "Confirm"));
        // Agreeing starts the vectorization but does not select the book; that takes another click
        // afterwards.
        if (self && yes) vectorizeBook(fileName);
        co_return;
    }
    QStringList selection;
    try {
        StorageService storage(Preferences::instance());
        selection = co_await storage.knowledgeBooks().toggleKnowledgeBookSelection(fileName);
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("操作失败: ", "Operation failed: ") + errorText(e));
        co_return;
    }
    if (!self) co_return;
    // Storage returns the whole new selection, and that replaces the local copy. The message below
    // is taken from it too, so it tells what was stored and not what the row showed before.
    m_selection = selection;
    rebuild();
    const bool now = selection.contains(fileName);
    // The two languages order the sentence differently, with the state before the name in Chinese
    // and after it in English, so each one is put together separately.
    ToastUtils::showInfo(T::current().isChinese()
                             ? QStringLiteral("已") + (now ? QStringLiteral("选中") : QStringLiteral("未选中")) + u' ' +
                                   fileName + QStringLiteral("知识库")
                             : QStringLiteral("The knowledge book ") + fileName + QStringLiteral(" has been ") +
                                   (now ? QStringLiteral("selected") : QStringLiteral("unselected")));
}

QCoro::Task<> KnowledgeBookSettingsPage::previewBookContent(QString fileName) {
    QPointer<KnowledgeBookSettingsPage> self(this);
    KnowledgeBookStore::BoundedText book;
    try {
        StorageService storage(Preferences::instance());
        // Uses the editor's limit, so a file too large to edit is not laid out here either. No
        // progress callback is passed, as there is no form to show it.
        book = co_await storage.knowledgeBooks().readKnowledgeBookText(fileName,
                                                                       KnowledgeBookEditDialog::kMaxContentBytes);
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("读取文件内容失败: ", "Failed to read file content: ") + errorText(e));
        co_return;
    }
    if (!self) co_return;
    // For a file over the limit `whole` is false and the viewer shows the note with both sizes in
    // place of the text.
    co_await KnowledgeBookVectorizer::showText(this, QStringLiteral("KbPreview"), QStringLiteral("KbPreview"),
                                               L("文件内容预览 - ", "File content preview - ") + fileName,
                                               book.whole ? book.text : KnowledgeBookEditDialog::sizeNote(book.bytes));
}

QCoro::Task<> KnowledgeBookSettingsPage::pickAndAddBook() {
    QPointer<KnowledgeBookSettingsPage> self(this);
    const QStringList files = FilePicker::instance().openFiles(
        window(), L("选择文件", "Select File"), QStringLiteral("Knowledge books (*.txt *.md *.json)"), false);
    // The page is tested as well, since it may have been closed while the file picker was open.
    if (files.isEmpty() || !self) co_return;

    NamePrompt::Options o;
    o.name = QStringLiteral("KbGroupDialog");
    o.title = L("指定分组（可选）", "Specify Group (Optional)");
    o.caption = L("分组", "Group");
    o.hint = L("请输入分组名称", "Please enter group name");
    o.yesText = L("确定", "Confirm");
    o.skipText = L("跳过", "Skip");
    o.fieldName = QStringLiteral("KbGroupField");
    o.yesName = QStringLiteral("KbGroupConfirm");
    o.skipName = QStringLiteral("KbGroupSkip");
    const std::optional<QString> answer = co_await NamePrompt::ask(this, o);
    // No value ends the whole action and adds nothing. A value goes on even when it is an empty
    // string, which is then passed on as the group.
    if (!self || !answer) co_return;
    const QString group = *answer;
    try {
        co_await KnowledgeBookActions::addFromFile(files.first(), group);
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("添加失败: ", "Add failed: ") + errorText(e));
        co_return;
    }
    if (!self) co_return;
    ToastUtils::showInfo(L("添加成功", "Add success"));
    co_await loadBooks();
}

QCoro::Task<> KnowledgeBookSettingsPage::createNewBook() {
    QPointer<KnowledgeBookSettingsPage> self(this);
    QPointer<KnowledgeBookEditDialog> dialog = new KnowledgeBookEditDialog(KnowledgeBookEditDialog::Mode::Create,
                                                                           window());
    QString title, content, group;
    // The references point to locals of this coroutine, which stay alive while it waits for the
    // dialog. Copying at the moment of acceptance means that the dialog is not needed after the
    // wait.
    connect(dialog, &QDialog::accepted, this, [&] {
        title = dialog->bookTitle();
        content = dialog->content();
        group = dialog->group();
    });
    const int result = co_await DialogAwait::show(dialog);
    if (!self || result != QDialog::Accepted) co_return;
    // The clash is looked up with the final file name and not with the typed title, because the
    // two can differ.
    const QString fileName = KnowledgeBookLibrary::bookFileName(title);
    if (KnowledgeBookLibrary::containsBook(m_books, fileName)) {
        const bool overwrite = co_await DialogAwait::ask(
            window(), QStringLiteral("KbOverwrite"), L("文件已存在", "File already exists"),
            L("文件 ", "File ") + fileName + L(" 已存在，是否覆盖？", " already exists, do you want to overwrite it?"),
            L("取消", "Cancel"), L("覆盖", "Overwrite"));
        // Declining drops the new book; nothing has been written up to here.
        if (!self || !overwrite) co_return;
    }
    try {
        co_await KnowledgeBookActions::addFromText(fileName, content, group);
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("创建失败: ", "Create failed: ") + errorText(e));
        co_return;
    }
    if (!self) co_return;
    ToastUtils::showInfo(L("创建成功", "Create success"));
    co_await loadBooks();
}

QCoro::Task<> KnowledgeBookSettingsPage::editBook(QString fileName) {
    QPointer<KnowledgeBookSettingsPage> self(this);
    KnowledgeBookActions::Edit edit;
    edit.oldName = fileName;
    try {
        StorageService storage(Preferences::instance());
        // Asked from storage again instead of taken from m_vectorized, which is only as fresh as
        // the last load. A failure here ends the edit before any form opens.
        edit.vectorized = co_await storage.knowledgeBooks().isVectorized(fileName);
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("编辑失败: ", "Edit failed: ") + errorText(e));
        co_return;
    }
    if (!self) co_return;
    edit.oldGroup = KnowledgeBookLibrary::groupOf(m_books, fileName);
    QPointer<KnowledgeBookEditDialog> dialog = new KnowledgeBookEditDialog(KnowledgeBookEditDialog::Mode::Edit,
                                                                           window(), fileName, edit.oldGroup);
    // Comes before the form is shown: a new form counts as holding its text, and Save would
    // otherwise work on an empty box until the read starts.
    dialog->showReading(0);
    // Started once the form is shown, so that a failure at once still closes it.
    QMetaObject::invokeMethod(
        dialog, [dialog, fileName] { fireAndForget(readIntoForm(dialog, fileName)); }, Qt::QueuedConnection);
    // Fills `edit`, a local of this coroutine, while the dialog still has its values; the
    // coroutine is suspended in the wait below at that time.
    connect(dialog, &QDialog::accepted, this, [&] {
        edit.newGroup = dialog->group();
        if (dialog->holdsContent()) {
            // Both as the text box reads them: they differ only when the user changed the text.
            edit.oldText = dialog->loadedContent();
            edit.newText = dialog->content();
            edit.newName = KnowledgeBookLibrary::bookFileName(dialog->bookTitle());
        } else {
            // Not loaded whole: only the group may change, the file stays as it is.
            edit.newName = edit.oldName;
        }
    });
    const int result = co_await DialogAwait::show(dialog);
    if (!self || result != QDialog::Accepted) co_return;
    // Asks only when a rename hits another listed book. Saving a.txt under its own name asks
    // nothing, while renaming it to b.txt does so if b.txt is listed.
    if (edit.newName != edit.oldName && KnowledgeBookLibrary::containsBook(m_books, edit.newName)) {
        const bool overwrite = co_await DialogAwait::ask(
            window(), QStringLiteral("KbOverwrite"), L("文件已存在", "File already exists"),
            L("文件 ", "File ") + edit.newName + L(" 已存在，是否覆盖？", " already exists, do you want to overwrite it?"),
            L("取消", "Cancel"), L("覆盖", "Overwrite"));
        if (!self || !overwrite) co_return;
        // Set only after the user agreed, so this flag tells saveEdit() that the existing target
        // may be replaced.
        edit.targetExists = true;
    }
    KnowledgeBookActions::EditResult saved;
    try {
        saved = co_await KnowledgeBookActions::saveEdit(edit);
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("保存失败: ", "Save failed: ") + errorText(e));
        co_return;
    }
    if (!self) co_return;
    // Optional: replaced only when the save reports a selection, otherwise the page keeps the one
    // it has.
    if (saved.selection) m_selection = *saved.selection;
    // With nothing changed, the user still gets the success message, but the list is not read
    // again.
    if (saved.outcome == KnowledgeBookActions::Outcome::Unchanged) {
        ToastUtils::showInfo(L("保存成功", "Save success"));
        co_return;
    }
    // Saved shows its message here. Revectorize shows none, because the question below carries the
    // same words as its title.
    if (saved.outcome == KnowledgeBookActions::Outcome::Saved) ToastUtils::showInfo(L("保存成功", "Save success"));
    co_await loadBooks();
    // The reload comes before the question, so the list is already up to date behind it, whatever
    // the user answers. It also suspends, so the page is tested again.
    if (!self || saved.outcome != KnowledgeBookActions::Outcome::Revectorize) co_return;
    const bool now = co_await DialogAwait::ask(window(), QStringLiteral("KbRevectorize"), L("保存成功", "Save success"),
                                               L("由于文件内容已更改，需要重新向量化才能使用。",
                                                 "The file content has been changed, please re-vectorize to use it."),
                                               L("稍后", "Later"), L("立即向量化", "Vectorize now"));
    // Takes the name from the result, since the edit may have renamed the book and fileName is
    // still the old one.
    if (self && now) vectorizeBook(saved.bookName);
}

QCoro::Task<bool> KnowledgeBookSettingsPage::confirmDeleteWord(QString text, bool multiLine) {
    TypedConfirmDialog::Options o;
    o.name = QStringLiteral("KbDeleteDialog");
    o.title = L("确认删除", "Confirm Delete");
    o.lines = {text};
    o.hint = L("请输入delete确认", "Please enter the delete word");
    // The word is the same in both languages; the hint translates only the sentence around it.
    o.word = QStringLiteral("delete");
    o.wrongWord = L("输入的确认词不正确", "The input confirmation word is incorrect");
    o.yesText = L("删除", "Delete");
    o.fieldName = QStringLiteral("KbDeleteWord");
    o.multiLine = multiLine;
    co_return co_await TypedConfirmDialog::ask(this, o);
}

// Confirms, settles the roles that use the book, deletes it and reloads. The result is true
// exactly when the delete and the reading of the selection after it went through, and the swipe
// row uses it to decide about the row.
QCoro::Task<bool> KnowledgeBookSettingsPage::deleteBook(QString fileName) {
    QPointer<KnowledgeBookSettingsPage> self(this);
    const bool confirmed = co_await confirmDeleteWord(
        L("确定要删除 ", "Are you sure you want to delete ") + fileName + L(" 吗？", "?"), false);
    if (!self || !confirmed) co_return false;
    QStringList selection;
    try {
        const QStringList names{fileName};
        const std::vector<Json> roles = co_await KnowledgeBookActions::rolesUsingBooks(names);
        if (!self) co_return false;
        if (!roles.empty()) {
            QStringList roleNames;
            for (const Json &r : roles) roleNames << KnowledgeBookLibrary::roleName(r);
            const bool remove = co_await DialogAwait::ask(
                window(), QStringLiteral("KbRolesQuestion"), L("确定", "Confirm"),
                L("该知识库被以下角色使用：", "This knowledge book is attached to roles: ") +
                    roleNames.join(QStringLiteral(", ")) +
                    L("。\n是否同时从这些角色中移除？", ".\nDo you want to remove it from those roles as well?"),
                L("取消", "Cancel"), L("确定", "Confirm"));
            if (!self) co_return false;
            // Declining to detach the book stops the whole delete and not just this step, so no
            // role is left pointing to a deleted book.
            if (!remove) {
                ToastUtils::showWarning(L("已取消删除。请在角色配置中手动移除该知识库。",
                                          "Deletion cancelled. Please manually remove this knowledge book in role "
                                          "configurations."));
                co_return false;
            }
            // Runs before the delete, so that the roles have let go of the book by the time its
            // file disappears.
            co_await KnowledgeBookActions::removeFromRoles(names);
        }
        StorageService storage(Preferences::instance());
        co_await storage.knowledgeBooks().deleteKnowledgeBook(fileName);
        // Read again after the delete, so the page shows what storage now holds as selected.
        selection = co_await storage.knowledgeBooks().getSelectedKnowledgeBooks();
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("删除失败: ", "Delete failed: ") + errorText(e));
        co_return false;
    }
    // The book is deleted even though the page is gone, so the answer is still true; only the
    // message and the reload are left out.
    if (!self) co_return true;
    m_selection = selection;
    ToastUtils::showInfo(L("删除成功", "Delete success"));
    co_await loadBooks();
    co_return true;
}

QCoro::Task<> KnowledgeBookSettingsPage::deleteSelectedBooks() {
    QPointer<KnowledgeBookSettingsPage> self(this);
    // A copy, because m_multiSelection can change while the dialogs are open, for example when a
    // reload drops ticks. The number the user confirms and the books deleted come from this same
    // list.
    const QStringList names = m_multiSelection;
    const bool confirmed = co_await confirmDeleteWord(L("确定要删除选中 ", "Are you sure you want to delete ") +
                                                          QString::number(names.size()) +
                                                          L(" 个文件吗？", " selected files?"),
                                                      true);
    if (!self || !confirmed) co_return;
    QStringList selection;
    try {
        // One lookup covers all ticked books, so the user gets a single question for them
        // together, and declining it deletes none of them.
        const std::vector<Json> roles = co_await KnowledgeBookActions::rolesUsingBooks(names);
        if (!self) co_return;
        if (!roles.empty()) {
            QStringList roleNames;
            for (const Json &r : roles) roleNames << KnowledgeBookLibrary::roleName(r);
            const bool remove = co_await DialogAwait::ask(
                window(), QStringLiteral("KbRolesQuestion"), L("确定", "Confirm"),
                L("部分选中的知识库被以下角色使用：", "Some selected knowledge books are attached to roles: ") +
                    roleNames.join(QStringLiteral(", ")) +
                    L("。\n是否同时从这些角色中移除？", ".\nDo you want to remove them from those roles as well?"),
                L("取消", "Cancel"), L("确定", "Confirm"));
            if (!self) co_return;
            if (!remove) {
                ToastUtils::showWarning(L("已取消删除。请在角色配置中手动移除这些知识库。",
                                          "Deletion cancelled. Please manually remove these knowledge books in role "
                                          "configurations."));
                co_return;
            }
            co_await KnowledgeBookActions::removeFromRoles(names);
        }
        StorageService storage(Preferences::instance());
        co_await storage.knowledgeBooks().deleteKnowledgeBooks(names);
        selection = co_await storage.knowledgeBooks().getSelectedKnowledgeBooks();
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("删除失败: ", "Delete failed: ") + errorText(e));
        co_return;
    }
    if (!self) co_return;
    m_selection = selection;
    // Leaves the multi-select mode before the reload, so that its rebuild makes normal rows. After
    // a cancel or a failure these lines are not reached, and the ticks stay for another try.
    m_multiSelection.clear();
    m_multiSelect = false;
    ToastUtils::showInfo(L("删除成功", "Delete success"));
    co_await loadBooks();
}
