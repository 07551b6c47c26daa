/*
 * Lets the user pick an image address, either by typing it with a delayed preview or, when search
 * is available, by clicking a hit in a paged grid. Both ways end in choose(), which stores the
 * address in a shared optional and closes the page; show() waits for the page to close and then
 * passes the address to the caller's callback. The search state lives in an ImageSearchSession,
 * and rebuildResults() redraws the search tab from it on each change signal. The session has to
 * exist before the tabs are built, since their buttons connect to it. Without search, the tab bar
 * and the search widgets stay null, and the code shared by both modes checks for that.
 */
#include "pages/moments/ImageSelectorDialog.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/moments/MomentPicture.h"
#include "pages/moments/MomentsUi.h"
#include "platform/Timers.h"
#include "services/moments/ImageSearchSession.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/layout/FormScreen.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QAction>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using MomentsUi::plain;
using MomentsUi::textOf;
using MomentsUi::tint;

constexpr int kPreviewDelayMs = 300;
// Serves both as the grid's spacing and in the width sum of layoutTiles(); the two must agree or a
// row of tiles would no longer match the viewport's width.
constexpr int kTileGap = 8;
// Only enters the lower bound of a tile's height: 40 + 20 = 60 pixels, so that some picture
// remains above the captions.
constexpr int kCaptionHeight = 40;

// One search hit: its picture over two one-line captions; a click chooses it.
class SearchTile : public QFrame {
public:
    SearchTile(const Json &hit, std::function<void()> onClick, QWidget *parent)
        : QFrame(parent), m_onClick(std::move(onClick)) {
        setObjectName(QStringLiteral("ImageSelectorTile"));
        setCursor(Qt::PointingHandCursor);
        setStyleSheet(QStringLiteral("QFrame#ImageSelectorTile { background: %1; border-radius: 8px; }")
                          .arg(AppTheme::colors().surfaceContainerHigh.name()));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 4);
        column->setSpacing(2);
        m_picture = new MomentPicture(this);
        m_picture->setRadius(8);
        // The tile loads the hit's "small" address, while a click hands on its "regular" one, see
        // rebuildResults().
        m_picture->setUrl(textOf(hit, "small"));
        // With stretch 1 the picture takes the height that the two captions leave over.
        column->addWidget(m_picture, 1);
        const QString description = textOf(hit, "description");
        auto *caption = new QLabel(this);
        caption->setObjectName(QStringLiteral("ImageSelectorTileCaption"));
        caption->setTextFormat(Qt::PlainText);
        caption->setText(description.isEmpty() ? L("图片", "Image") : description);
        auto *author = new QLabel(this);
        author->setObjectName(QStringLiteral("ImageSelectorTileAuthor"));
        author->setTextFormat(Qt::PlainText);
        author->setText(L("作者: ", "Author: ") + textOf(hit, "user"));
        author->setStyleSheet(
            QStringLiteral("color: %1; font-size: 8pt;").arg(AppTheme::colors().onSurfaceVariant.name()));
        for (QLabel *l : {caption, author}) {
            l->setContentsMargins(6, 0, 6, 0);
            // An explicit minimum width replaces the label's own, which follows from its text; a
            // long description could otherwise demand more room than the tile has.
            l->setMinimumWidth(1);
            column->addWidget(l);
        }
        m_caption = caption;
        m_author = author;
    }
    // Shortening overwrites the label's text, so the full text is kept in the "full" property on
    // the first call and each later call starts from it. Without that, a tile that was once narrow
    // would keep its shortened caption after growing. The 12 pixels taken off are the label's left
    // and right margins of 6 each: a tile of 128 leaves 116 for the text.
    void fit(int width, int height) {
        setFixedSize(width, height);
        for (QLabel *l : {m_caption, m_author}) {
            const QString full = l->property("full").toString().isEmpty() ? l->text() : l->property("full").toString();
            l->setProperty("full", full);
            l->setText(l->fontMetrics().elidedText(full, Qt::ElideRight, std::max(10, width - 12)));
        }
    }

protected:
    // Acts on release, and only if the pointer is still inside the tile, so a press can be called
    // off by dragging away before letting go.
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick) m_onClick();
    }

private:
    std::function<void()> m_onClick;
    MomentPicture *m_picture = nullptr;
    QLabel *m_caption = nullptr;
    QLabel *m_author = nullptr;
};

} // namespace

// m_chosen is shared with show(), which reads it after the page has closed and may no longer
// exist.
ImageSelectorDialog::ImageSelectorDialog(Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)), m_chosen(std::make_shared<std::optional<QString>>()),
      m_previewTimer(std::make_unique<OneShotTimer>()) {
    setObjectName(QStringLiteral("ImageSelectorDialog"));
    // supportsSearch() reads m_options, which the initialiser list has already filled. The session
    // is a child of the page and is created in both modes, so the destructor can use it without a
    // null check.
    m_session = new ImageSearchSession(supportsSearch(), m_options.unsplashAccessKey, this);
    connect(m_session, &ImageSearchSession::changed, this, &ImageSelectorDialog::rebuildResults);
    // Notices go out as toasts and leave the page's views alone; a kind other than Warning is
    // shown as plain information.
    connect(m_session, &ImageSearchSession::notice, this, [](ImageSearchSession::NoticeKind kind, const QString &text) {
        if (kind == ImageSearchSession::NoticeKind::Warning) ToastUtils::showWarning(text);
        else ToastUtils::showInfo(text);
    });

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new PageBar(this);
    bar->setTitle(m_options.title);
    bar->titleLabel()->setObjectName(QStringLiteral("ImageSelectorTitle"));
    outer->addWidget(bar);
    if (supportsSearch()) {
        m_tabs = new QTabBar(this);
        m_tabs->setObjectName(QStringLiteral("ImageSelectorTabs"));
        m_tabs->setExpanding(true);
        m_tabs->addTab(L("输入URL", "Input URL"));
        m_tabs->addTab(L("搜索选择", "Search Select"));
        outer->addWidget(m_tabs);
    }
    // Page 0 is the URL tab and page 1 the search tab, in the same order as the tabs above,
    // because the tab index is passed straight on as the page index.
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(buildUrlTab());
    if (supportsSearch()) {
        m_pages->addWidget(buildSearchTab());
        connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);
    }
    outer->addWidget(m_pages, 1);
    // Setting a non-empty text already runs onUrlEdited() through textChanged. The explicit call
    // after it covers the empty start, where no signal is sent and the preview and the confirm
    // button would keep their initial state.
    if (m_options.currentImageUrl && !m_options.currentImageUrl->isEmpty()) m_url->setText(*m_options.currentImageUrl);
    onUrlEdited();
    // Picks the first view from the session's state; the stack would otherwise open on index 0,
    // the searching view.
    if (m_states) rebuildResults();
}

// The session is a child object and is destroyed after this body, in the base class destructor, so
// it is closed here while the page's own members still exist.
ImageSelectorDialog::~ImageSelectorDialog() {
    // A reply arriving after the page is gone is dropped.
    m_session->close();
}

// Search needs both the option and a non-empty access key. The constructor asks several times and
// relies on getting the same answer, so m_options must not change in these two fields afterwards.
bool ImageSelectorDialog::supportsSearch() const {
    return m_options.enableImageGeneration && !m_options.unsplashAccessKey.isEmpty();
}

// Wide pictures get two columns so that they don't become too flat: 1.5 gives 2, while 1.0 and
// exactly 1.2 give 3.
int ImageSelectorDialog::columnsFor(double aspectRatio) { return aspectRatio > 1.2 ? 2 : 3; }

// Finishes only after the page has closed and the callback, if there is one, has completed. When
// the page is left without a choice, the optional is still empty and the callback is not called.
QCoro::Task<> ImageSelectorDialog::show(QWidget *context, Options options) {
    // Copied out before the options are moved into the page. The copy lives in the coroutine's
    // frame, so it remains valid while its own task is awaited, whatever happens to the page.
    auto callback = options.onImageSelected;
    auto *page = new ImageSelectorDialog(std::move(options));
    const std::shared_ptr<std::optional<QString>> chosen = page->m_chosen;
    co_await ScreenHost::show(context, page, QStringLiteral("/image_selector"));
    // The first star reaches the optional through the shared pointer, the second the address
    // inside it.
    if (*chosen && callback) co_await callback(**chosen);
}

// Creates m_url, m_previewCaption, m_preview and m_confirm, all of which onUrlEdited() uses
// without checks. The field is connected before the others exist, so its text must not be set in
// here; the constructor does that once the tab is complete.
QWidget *ImageSelectorDialog::buildUrlTab() {
    const auto &colors = AppTheme::colors();
    FormScreen::Body body = FormScreen::scrollBody(this, {16, 16, 16, 16}, 12);
    QVBoxLayout *column = body.column;
    column->addWidget(FormScreen::caption(m_options.urlInputLabel, body.widget));
    m_url = new QLineEdit(body.widget);
    m_url->setObjectName(QStringLiteral("ImageSelectorUrl"));
    m_url->setPlaceholderText(m_options.urlInputHint);
    m_url->addAction(AppIcons::feather(QStringLiteral("link"), colors.onSurfaceVariant), QLineEdit::LeadingPosition);
    m_url->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    connect(m_url, &QLineEdit::textChanged, this, &ImageSelectorDialog::onUrlEdited);
    // Enter goes through the button instead of calling choose(), so it follows the same enabled
    // state and does nothing while the field is blank.
    connect(m_url, &QLineEdit::returnPressed, this, [this] {
        if (m_confirm->isEnabled()) m_confirm->click();
    });
    column->addWidget(m_url);
    m_previewCaption = plain(L("预览:", "Preview:"), body.widget, QStringLiteral("ImageSelectorPreviewCaption"));
    column->addWidget(m_previewCaption);
    m_preview = new MomentPicture(body.widget);
    m_preview->setObjectName(QStringLiteral("ImageSelectorPreview"));
    m_preview->setFixedHeight(200);
    m_preview->setRadius(8);
    m_preview->setErrorText(L("图片加载失败", "Image load failed"));
    column->addWidget(m_preview);
    m_confirm = new QPushButton(m_options.confirmText, body.widget);
    m_confirm->setObjectName(QStringLiteral("ImageSelectorConfirm"));
    m_confirm->setDefault(true);
    connect(m_confirm, &QPushButton::clicked, this, [this] { choose(m_url->text().trimmed()); });
    column->addWidget(m_confirm);

    // noteBox() fills in this pointer with the layout of the box, to which the help text is then
    // added.
    QVBoxLayout *uv = nullptr;
    QFrame *usage = MomentsUi::noteBox(QStringLiteral("ImageSelectorUsage"), L("使用说明：", "Usage instructions:"),
                                       body.widget, &uv);
    uv->addWidget(plain(m_options.helpText, usage, QStringLiteral("ImageSelectorHelp")));
    column->addWidget(usage);
    column->addStretch(1);
    return body.scroll;
}

// Visibility follows the raw text and the button follows the trimmed text: a field with only
// spaces shows the preview area but cannot be confirmed.
void ImageSelectorDialog::onUrlEdited() {
    const QString text = m_url->text();
    const bool shown = !text.isEmpty();
    m_previewCaption->setVisible(shown);
    m_preview->setVisible(shown);
    m_confirm->setEnabled(!text.trimmed().isEmpty());
    // The preview follows the field once typing pauses, not at every key.
    if (!shown) {
        // Emptying the field takes effect at once: the pending load is cancelled and the picture
        // reset without waiting for the delay.
        m_previewTimer->stop();
        m_preview->setUrl(QString());
        return;
    }
    QPointer<ImageSelectorDialog> self(this);
    // The address is read when the timer fires, not when it is started, so the preview gets the
    // latest text. Keys at 0, 100 and 200 ms lead to one load at about 500 ms.
    m_previewTimer->start(kPreviewDelayMs, [self] {
        if (self) self->m_preview->setUrl(self->m_url->text().trimmed());
    });
}

// The first choice wins: a second click before the page is gone changes nothing and does not close
// it twice. A hit without a "regular" address arrives here as an empty string and leaves the page
// open.
void ImageSelectorDialog::choose(const QString &address) {
    if (address.isEmpty() || *m_chosen) return;
    *m_chosen = address;
    ScreenHost::close(this);
}

// Builds the four views of m_states. Their indexes come from the order of the addWidget() calls
// and are used as plain numbers in rebuildResults(), so a new view belongs at the end, or the
// numbers there must change too.
QWidget *ImageSelectorDialog::buildSearchTab() {
    const auto &colors = AppTheme::colors();
    auto *tab = new QWidget(this);
    auto *column = new QVBoxLayout(tab);
    column->setContentsMargins(16, 16, 16, 8);
    column->setSpacing(12);

    auto *fieldRow = new QHBoxLayout;
    m_search = new QLineEdit(tab);
    m_search->setObjectName(QStringLiteral("ImageSelectorSearch"));
    m_search->setPlaceholderText(
        L("请输入搜索关键词，如：风景、动物、美食等", "Please enter search keywords, e.g. landscape, animal, food"));
    m_search->addAction(AppIcons::feather(QStringLiteral("search"), colors.onSurfaceVariant), QLineEdit::LeadingPosition);
    connect(m_search, &QLineEdit::returnPressed, this, [this] { m_session->start(m_search->text(), 1); });
    fieldRow->addWidget(m_search, 1);
    auto *clear = AppIcons::toolButton(tab, QStringLiteral("ImageSelectorSearchClear"), QStringLiteral("x"),
                                       colors.onSurfaceVariant, L("清除", "Clear"));
    // The session is cleared along with the field, because the field's text is not tied to it:
    // emptying the field alone would leave the old hits on display.
    connect(clear, &QToolButton::clicked, this, [this] {
        m_search->clear();
        m_session->clear();
    });
    fieldRow->addWidget(clear);
    column->addLayout(fieldRow);

    m_states = new QStackedWidget(tab);
    // 0: searching.
    auto *searching = new QWidget(m_states);
    searching->setObjectName(QStringLiteral("ImageSelectorSearching"));
    auto *sv = new QVBoxLayout(searching);
    sv->addStretch(1);
    sv->addWidget(new Spinner(32, 3, colors.primary, searching), 0, Qt::AlignHCenter);
    sv->addWidget(plain(L("正在搜索图片...", "Searching images..."), searching), 0, Qt::AlignHCenter);
    sv->addStretch(1);
    m_states->addWidget(searching);
    // 1: the error.
    auto *error = new QWidget(m_states);
    error->setObjectName(QStringLiteral("ImageSelectorError"));
    auto *ev = new QVBoxLayout(error);
    ev->addStretch(1);
    auto *errorIcon = new QLabel(error);
    errorIcon->setPixmap(AppIcons::feather(QStringLiteral("alert-circle"), colors.error, 48).pixmap(48, 48));
    ev->addWidget(errorIcon, 0, Qt::AlignHCenter);
    m_errorText = plain(QString(), error, QStringLiteral("ImageSelectorErrorText"));
    m_errorText->setAlignment(Qt::AlignCenter);
    ev->addWidget(m_errorText);
    auto *retry = new QPushButton(L("重试", "Retry"), error);
    retry->setObjectName(QStringLiteral("ImageSelectorRetry"));
    // Retry takes the keywords now in the field, which may have been edited since the failed
    // search, and begins at page 1 again.
    connect(retry, &QPushButton::clicked, this, [this] { m_session->start(m_search->text(), 1); });
    ev->addWidget(retry, 0, Qt::AlignHCenter);
    ev->addStretch(1);
    m_states->addWidget(error);
    // 2: the hits.
    auto *results = new QWidget(m_states);
    auto *rv = new QVBoxLayout(results);
    rv->setContentsMargins(0, 0, 0, 0);
    m_found = plain(QString(), results, QStringLiteral("ImageSelectorFound"));
    rv->addWidget(m_found);
    m_gridScroll = new QScrollArea(results);
    m_gridScroll->setObjectName(QStringLiteral("ImageSelectorGrid"));
    m_gridScroll->setFrameShape(QFrame::NoFrame);
    // The host widget follows the viewport's width, from which layoutTiles() derives the tile
    // size; this is why no horizontal scroll bar is needed.
    m_gridScroll->setWidgetResizable(true);
    m_gridScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_gridHost = new QWidget(m_gridScroll);
    m_grid = new QGridLayout(m_gridHost);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(kTileGap);
    // Keeps a small number of hits together in the top left corner; without an alignment the grid
    // would spread them over the free space.
    m_grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_gridScroll->setWidget(m_gridHost);
    rv->addWidget(m_gridScroll, 1);
    m_pagination = new QWidget(results);
    m_pagination->setObjectName(QStringLiteral("ImageSelectorPagination"));
    auto *pv = new QHBoxLayout(m_pagination);
    pv->setContentsMargins(0, 4, 0, 4);
    m_previous = new QPushButton(L("上一页", "Previous page"), m_pagination);
    m_previous->setObjectName(QStringLiteral("ImageSelectorPrevious"));
    connect(m_previous, &QPushButton::clicked, m_session, &ImageSearchSession::previousPage);
    pv->addWidget(m_previous);
    pv->addStretch(1);
    m_pageText = plain(QString(), m_pagination, QStringLiteral("ImageSelectorPageText"));
    m_pageText->setWordWrap(false);
    pv->addWidget(m_pageText);
    auto *jump = AppIcons::toolButton(m_pagination, QStringLiteral("ImageSelectorPageJump"), QStringLiteral("edit-2"),
                                      colors.primary, L("跳转到指定页面", "Jump to page"));
    connect(jump, &QToolButton::clicked, this, &ImageSelectorDialog::openJumpDialog);
    pv->addWidget(jump);
    pv->addStretch(1);
    m_next = new QPushButton(L("下一页", "Next page"), m_pagination);
    m_next->setObjectName(QStringLiteral("ImageSelectorNext"));
    connect(m_next, &QPushButton::clicked, m_session, &ImageSearchSession::nextPage);
    pv->addWidget(m_next);
    rv->addWidget(m_pagination);
    m_states->addWidget(results);
    // 3: the first hint.
    auto *hint = new QWidget(m_states);
    hint->setObjectName(QStringLiteral("ImageSelectorHint"));
    auto *hv = new QVBoxLayout(hint);
    hv->addStretch(1);
    auto *hintIcon = new QLabel(hint);
    hintIcon->setPixmap(AppIcons::material(QStringLiteral("image_search"), colors.onSurfaceVariant, 56).pixmap(56, 56));
    hv->addWidget(hintIcon, 0, Qt::AlignHCenter);
    auto *hintText = plain(L("请输入搜索关键词，然后点击图片选择", "Please enter search keywords, then click image"),
                           hint);
    hintText->setAlignment(Qt::AlignCenter);
    hv->addWidget(hintText);
    hv->addStretch(1);
    m_states->addWidget(hint);
    column->addWidget(m_states, 1);
    return tab;
}

// Shows one of the four views according to the session's state. The order of the tests sets the
// priority: a running search hides everything else, an error hides hits that are still held, and
// the hint appears when there is neither error nor hit. It can be called in any state, as it works
// from the session alone.
void ImageSelectorDialog::rebuildResults() {
    if (!m_states) return;
    const ImageSearchSession &s = *m_session;
    if (s.isSearching()) {
        m_states->setCurrentIndex(0);
    } else if (!s.errorMessage().isEmpty()) {
        m_errorText->setText(s.errorMessage());
        m_states->setCurrentIndex(1);
    } else if (!s.results().empty()) {
        // The count line is hidden when the session holds hits but reports no total, so it does
        // not say that 0 images were found above a filled grid.
        m_found->setVisible(s.totalResults() > 0);
        m_found->setText(L(QStringLiteral("找到 %1 张图片").arg(s.totalResults()),
                           QStringLiteral("Found %1 images").arg(s.totalResults())));
        m_pagination->setVisible(s.totalPages() > 1);
        m_pageText->setText(QStringLiteral("%1 / %2").arg(s.currentPage()).arg(s.totalPages()));
        m_states->setCurrentIndex(2);
    } else {
        m_states->setCurrentIndex(3);
    }
    // No null check is needed for the two buttons: buildSearchTab() creates them together with
    // m_states, which was tested at the top.
    m_previous->setEnabled(s.canGoBack());
    m_next->setEnabled(s.canGoForward());
    // The tiles follow the hits (they stay behind the searching view until the reply).
    if (!s.isSearching()) {
        // takeAt() hands over the layout item, and deleting that item does not delete its widget,
        // so both are deleted here. Taking index 0 until it returns null empties the grid.
        while (QLayoutItem *item = m_grid->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        const int columns = columnsFor(m_options.aspectRatio);
        int i = 0;
        // The tiles hold a guarded pointer, so a click does nothing once the page has been
        // destroyed.
        QPointer<ImageSelectorDialog> self(this);
        for (const Json &hit : s.results()) {
            // Copied into the click handler, so the tile keeps its address even when the session's
            // results are replaced later.
            const QString regular = textOf(hit, "regular");
            auto *tile = new SearchTile(
                hit,
                [self, regular] {
                    if (self) self->choose(regular);
                },
                m_gridHost);
            // Fills the grid row by row: with 3 columns, the hit with i = 4 lands in row 1, column
            // 1.
            m_grid->addWidget(tile, i / columns, i % columns);
            ++i;
        }
        // New tiles have no fixed size and unshortened captions until this call.
        layoutTiles();
    }
}

void ImageSelectorDialog::layoutTiles() {
    // A resize also gets here when there is no search tab, and then neither pointer is set.
    if (!m_grid || !m_gridScroll) return;
    const int columns = columnsFor(m_options.aspectRatio);
    const int width = m_gridScroll->viewport()->width();
    const int tileWidth = std::max(40, (width - (columns - 1) * kTileGap) / columns);
    const int tileHeight = std::max(kCaptionHeight + 20, int(tileWidth / std::max(0.1, m_options.aspectRatio)));
    for (int i = 0; i < m_grid->count(); ++i)
        if (auto *tile = dynamic_cast<SearchTile *>(m_grid->itemAt(i)->widget())) tile->fit(tileWidth, tileHeight);
}

// The tiles have fixed sizes and would not follow the page by themselves, so they are measured
// again on each resize.
void ImageSelectorDialog::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutTiles();
}

// Offers the current page, already selected so that typing replaces it, and shows the allowed
// range as the placeholder, such as "1-12". The page change itself happens in the Jump button's
// handler.
void ImageSelectorDialog::openJumpDialog() {
    const DialogFrame::Frame frame = DialogFrame::make(this, {.name = QStringLiteral("ImageSelectorJumpDialog"),
                                                              .title = L("跳转到指定页面", "Jump to page"),
                                                              .onOpener = true});
    QDialog *dialog = frame.dialog;
    frame.heading->setWordWrap(true);
    frame.addText(L("页码", "Page number"));
    auto *field = new QLineEdit(QString::number(m_session->currentPage()), dialog);
    field->setObjectName(QStringLiteral("ImageSelectorJumpField"));
    field->setPlaceholderText(QStringLiteral("1-") + QString::number(m_session->totalPages()));
    // This is a hint for input methods, not a check: the field still accepts other characters, and
    // jumpToPage() receives the text as it was typed.
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    field->selectAll();
    frame.column->addWidget(field);
    frame.addText(L(QStringLiteral("共 %1 页").arg(m_session->totalPages()),
                    QStringLiteral("Total %1 pages").arg(m_session->totalPages())));
    frame.addButton(QStringLiteral("ImageSelectorJumpCancel"), L("取消", "Cancel"), QDialog::Rejected);
    // Enter in the field presses Jump, the default button.
    QPushButton *go = frame.addButton(QStringLiteral("ImageSelectorJump"), L("跳转", "Jump"), DialogFrame::kChecked);
    QPointer<ImageSelectorDialog> self(this);
    // The text is read before accept(), since the field belongs to the dialog that is about to
    // close. The page is reached through a guarded pointer in case it has gone in the meantime.
    connect(go, &QPushButton::clicked, dialog, [dialog, field, self] {
        const QString text = field->text();
        dialog->accept();
        if (self) self->m_session->jumpToPage(text);
    });
    DialogAwait::open(frame.dialog);
    field->setFocus();
}
