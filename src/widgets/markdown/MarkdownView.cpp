/*
 * Shows Markdown as a QTextDocument that the widget paints itself, with links, images and text
 * selection. New text is cut to a render limit, then the document is extended in place or built
 * anew, and each image gets a state that decides which picture stands for it. Layout is lazy:
 * measuring, painting and hit testing first go through layoutAt, which does work just when the
 * present layout does not serve the width. m_images runs parallel to m_built.images by index. A
 * change of content or image size must clear m_heights, and m_layoutWidth at -1 forces a new
 * layout.
 */
#include "widgets/markdown/MarkdownView.h"

#include "l10n/L.h"
#include "platform/Clipboard.h"
#include "utils/files/PathUtils.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/images/ImageCache.h"
#include "widgets/images/ImageLoader.h"
#include "widgets/markdown/MarkdownLinks.h"
#include "widgets/rows/LazyRowList.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QToolButton>
#include <cmath>

namespace {
const QColor kGrey300(0xE0, 0xE0, 0xE0);

enum class Placeholder { Broken, Loading, ClickToLoad };

QImage placeholderImage(int width, Placeholder kind) {
    static QHash<QString, QImage> cache;
    // The language is part of the key because one kind of picture has translated text drawn into
    // it.
    const QString key = QStringLiteral("%1|%2|%3").arg(width).arg(int(kind)).arg(L("中", "en"));
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    QImage img(width, MarkdownDocument::kPlaceholderHeight, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kind == Placeholder::Loading ? QColor(128, 128, 128, 40) : kGrey300);
    p.drawRoundedRect(QRectF(img.rect()), 8, 8);
    if (kind == Placeholder::Loading) {
        p.setPen(QPen(QColor(158, 158, 158), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, so this is three quarters of a circle.
        // Its box runs from 38 to 62, the middle of the 100 pixel height.
        p.drawArc(QRectF(width / 2.0 - 12, 38, 24, 24), 0, 270 * 16);
    } else if (kind == Placeholder::ClickToLoad) {
        const QIcon icon = AppIcons::material(QStringLiteral("image"), QColor(117, 117, 117), 32);
        icon.paint(&p, QRect(width / 2 - 16, 18, 32, 32));
        p.setPen(QColor(97, 97, 97));
        QFont font = p.font();
        font.setPixelSize(13);
        p.setFont(font);
        p.drawText(QRect(4, 56, width - 8, 36), Qt::AlignCenter | Qt::TextWordWrap,
                   L("点击加载远程图片", "Click to load remote image"));
    } else {
        const QIcon icon = AppIcons::material(QStringLiteral("broken_image"), QColor(158, 158, 158), 40);
        icon.paint(&p, QRect(width / 2 - 20, 30, 40, 40));
    }
    // The painter must end first: copying a QImage that is still being painted on makes a deep
    // copy instead of sharing its pixels.
    p.end();
    cache.insert(key, img);
    return img;
}

// Draws the image through a rounded clip onto a transparent ground, so the corners let the view's
// background show.
QImage rounded(const QImage &image) {
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(out.rect()), 8, 8);
    p.setClipPath(path);
    p.drawImage(0, 0, image);
    return out;
}
} // namespace

MarkdownView::MarkdownView(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Layout and hit testing use the document without a null check, so there has to be one before
    // the first text arrives.
    m_built.document = std::make_unique<QTextDocument>();
}

MarkdownView::~MarkdownView() = default;

void MarkdownView::setSelectable(bool selectable) {
    // The bubble text passes it with every streamed chunk: a repaint of the whole view then
    // would undo the chunk's repaint of its tail only.
    if (selectable == m_selectable) return;
    m_selectable = selectable;
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    // The highlight and the copy command both read this cursor, so it goes when selection is
    // turned off.
    if (!selectable) m_selection = QTextCursor();
    update();
}

void MarkdownView::clear() {
    m_text.clear();
    m_rendered.clear();
    m_styleKey.clear();
    m_renderLimit = kRenderChunk;
    // The old document stays until the next text replaces it (an empty view draws and measures
    // nothing): making an empty one here would be thrown away at once. Its images are
    // forgotten with their states, which go by the same index.
    m_built.images.clear();
    m_built.marks.clear();
    m_images.clear();
    m_layoutWidth = -1;
    m_heights.clear();
    m_pressedAnchor.clear();
    m_selection = QTextCursor();
    m_selecting = false;
    // A picture load still under way compares this number when it ends and drops its result, since
    // its index no longer means the same image.
    ++m_generation;
    if (m_showMore) m_showMore->hide();
    setSelectable(false);
    unsetCursor();
    updateGeometry();
    update();
}

void MarkdownView::setMarkdown(const QString &text, const MarkdownTextStyle &input) {
    const QString styleKey = input.key();
    if (text == m_text && styleKey == m_styleKey) return;
    // A streamed reply grows at its end: build it directly, the cache is for repeated texts.
    const bool growing = styleKey == m_styleKey && !m_text.isEmpty() && text.startsWith(m_text);
    // A text that merely grows keeps its limit, so parts opened with the "show more" button stay
    // open while a reply streams in.
    if (!growing) m_renderLimit = kRenderChunk;
    m_style = MarkdownStyle::resolve(input);
    m_text = text;
    m_styleKey = styleKey;
    rebuildRendered(growing);
}

// Finds where to cut a long text: after the last blank line, else the last line break, else the
// last space, provided it lies in the last quarter of the limit. With a limit of 1000 the floor is
// 750: a blank line at 800 cuts at 802, while one at 700 is passed over and line breaks are tried
// next.
int MarkdownView::cutPosition(const QString &text, int limit) {
    if (text.size() <= limit) return int(text.size());
    // The cut depends on the first `limit` characters only, so a growing text keeps it.
    const QStringView head = QStringView(text).left(limit);
    const qsizetype floor = limit - limit / 4;
    for (const QStringView sep : {QStringView(u"\n\n"), QStringView(u"\n"), QStringView(u" ")}) {
        const qsizetype at = head.lastIndexOf(sep);
        if (at >= floor) return int(at + sep.size());
    }
    int cut = limit;
    // With no separator to use, the cut falls at the limit itself; one character less keeps a
    // surrogate pair whole.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;
    return cut;
}

// Brings the document in line with m_text and m_renderLimit in one of three ways. If the visible
// part has grown, extend is tried first; if that is not possible, the document is built again; if
// a growing text left the visible part as it was, the document stays and the button alone is
// refreshed.
void MarkdownView::rebuildRendered(bool growing) {
    const QString rendered = m_text.left(cutPosition(m_text, m_renderLimit));
    const bool changed = rendered != m_rendered || !growing;
    if (changed) m_heights.clear();
    const bool extends = growing && changed && !m_rendered.isEmpty() && rendered.startsWith(m_rendered);
    m_rendered = rendered;
    // The part of the view to paint again: all, or from the first block built again on.
    int dirtyTop = 0;
    if (changed && extends && MarkdownDocument::extend(m_built, m_rendered, m_style)) {
        // Has to come after extend, as it asks for the position of the last one and measures the
        // new document.
        dirtyTop = changedTop(MarkdownDocument::lastExtendPosition());
        // Only the changed tail was built again; the document keeps its layout above it.
        m_selection = QTextCursor();
        // Images in front keep their state, loaded pictures included. With 2 states and 3 images,
        // kept is 2 and just the third is resolved.
        const size_t kept = std::min(m_images.size(), m_built.images.size());
        m_images.resize(kept);
        if (kept < m_built.images.size()) {
            resolveImages(kept);
            // m_layoutWidth stays valid on this path, so layoutAt may return early and would not
            // size the new images.
            if (m_layoutWidth > 0) fitImages();
        }
    } else if (changed) {
        m_built = growing ? MarkdownDocument::build(m_rendered, m_style)
                          : MarkdownDocument::cachedBuild(m_rendered, m_style, m_styleKey);
        MarkdownDocument::keepShapedGlyphs(m_built.document.get());
        m_selection = QTextCursor();
        m_layoutWidth = -1;
        // Loads begun for the replaced document are ignored from here on. The extend path leaves
        // the number alone, so loads running there still reach their image.
        ++m_generation;
        resolveImages();
    }
    if (isTruncated() && !m_showMore) {
        m_showMore = new QToolButton(this);
        m_showMore->setObjectName(QStringLiteral("markdownShowMore"));
        m_showMore->setAutoRaise(true);
        m_showMore->setCursor(Qt::PointingHandCursor);
        connect(m_showMore, &QToolButton::clicked, this, [this] {
            // The next part shows above the button, which stays under the pointer for the
            // next press (in a list; the text grows at the row's end otherwise).
            if (LazyRowList *list = LazyRowList::enclosing(this)) list->keepRowBottom(this);
            showMore();
        });
    }
    if (m_showMore) {
        m_showMore->setVisible(isTruncated());
        // Counts UTF-16 units, so a character outside the basic plane counts as two.
        const qsizetype left = m_text.size() - m_rendered.size();
        m_showMore->setText(L("显示更多（还有 %1 字）", "Show more (%1 characters left)").arg(left));
        m_showMore->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; }").arg(m_style.link.name()));
    }
    updateGeometry();
    placeShowMore();
    // A top of 300 in a view 500 high repaints the lower 200 pixels; 0 stands for an unknown or
    // full change and repaints everything.
    if (dirtyTop > 0) update(QRect(0, dirtyTop, width(), height() - dirtyTop));
    else update();
}

// Gives the y coordinate from which an extended document may look different, or 0 when that cannot
// be told and the whole view has to be painted.
int MarkdownView::changedTop(int position) const {
    if (m_layoutWidth <= 0) return 0;
    // The block that holds the position, or the one before when it starts there: laid out as
    // it was, but what it leaves below (its margin, its end) may change.
    QTextDocument *doc = m_built.document.get();
    QTextBlock block = doc->findBlock(position);
    if (block.isValid() && block.position() == position) block = block.previous();
    if (!block.isValid()) return 0;
    // A block inside a frame (a code block, a quote, a table) changes the frame's ground and
    // size too: from the top of the outermost frame around it, which the change leaves where
    // it was (the frame starts before the change).
    QTextFrame *frame = doc->frameAt(block.position());
    while (frame && frame->parentFrame() && frame->parentFrame() != doc->rootFrame()) frame = frame->parentFrame();
    const QRectF r = frame && frame != doc->rootFrame() ? doc->documentLayout()->frameBoundingRect(frame)
                                                        : doc->documentLayout()->blockBoundingRect(block);
    // Rounded down, so a pixel row that the block covers in part is painted too.
    return std::max(0, int(std::floor(r.top())));
}

void MarkdownView::showMore() {
    if (!isTruncated()) return;
    // The sum is made in qsizetype and capped at the text length before it is narrowed to int.
    m_renderLimit = int(std::min<qsizetype>(qsizetype(m_renderLimit) + kRenderChunk, m_text.size()));
    // The next part is added to what is shown (built again only when it changes how the shown
    // part reads, as a closing fence or emphasis mark can).
    rebuildRendered(true);
}

int MarkdownView::showMoreHeight() const {
    // The 4 pixels are the gap above the button and must match the offset in placeShowMore, or the
    // reported height would not fit the button.
    return isTruncated() && m_showMore ? m_showMore->sizeHint().height() + 4 : 0;
}

void MarkdownView::placeShowMore() {
    if (!m_showMore || !isTruncated()) return;
    const int w = std::max(1, width());
    // The button sits below the text, so the document must be laid out at this width before its
    // height is read.
    layoutAt(w);
    const QSize hint = m_showMore->sizeHint();
    m_showMore->setGeometry(0, int(std::ceil(m_built.document->size().height())) + 4, std::min(w, hint.width()),
                            hint.height());
}

// Maps a reference into the image cache folder to a real file path. An empty result stands for
// every refusal: another prefix, a missing folder or file, a path outside the folder, or something
// that is not a regular file.
QString MarkdownView::localImagePath(const QString &reference) {
    static const QString prefix = QStringLiteral("rel://image_cache/");
    if (!reference.startsWith(prefix)) return QString();
    try {
        const QString folder = QDir(PathUtils::documentsPath()).filePath(QStringLiteral("image_cache"));
        const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
        if (canonicalFolder.isEmpty()) return QString();
        const QString candidate = QDir(folder).filePath(reference.mid(prefix.size()));
        // Resolved without opening the file: a path that leaves the folder is refused.
        const QString canonical = QFileInfo(candidate).canonicalFilePath();
        // Canonical paths have links and ".." resolved, so the comparison sees the real place. The
        // added slash matters: "/d/image_cache2/a.png" begins with "/d/image_cache" but not with
        // "/d/image_cache/".
        if (canonical.isEmpty() || !canonical.startsWith(canonicalFolder + QLatin1Char('/'))) return QString();
        if (!QFileInfo(canonical).isFile()) return QString();
        return canonical;
    } catch (const std::exception &) {
        return QString();
    }
}

// Sets the state of each image from index `from` on, and leaves those before it as they are. Cache
// folder files are read at once, remote pictures already in the loader's cache are shown, and
// other fetchable ones wait for a click.
void MarkdownView::resolveImages(size_t from) {
    // Shrinking first throws away the old entries from `from` on, so the second resize fills those
    // places with fresh ones.
    m_images.resize(from);
    m_images.resize(m_built.images.size(), Image());
    for (size_t i = from; i < m_built.images.size(); ++i) {
        const QString source = m_built.images[i].source;
        if (source.startsWith(QLatin1String("rel://image_cache/"))) {
            const QString path = localImagePath(source);
            const QImage image = path.isEmpty() ? QImage() : ImageCache::loadFile(path);
            m_images[i] = Image{image, image.isNull() ? ImageState::Placeholder : ImageState::Shown};
            continue;
        }
        if (!ImageLoader::isFetchable(source)) continue; // placeholder, nothing touched
        const QImage hit = ImageLoader::instance().cached(source);
        if (!hit.isNull()) {
            m_images[i] = Image{hit, ImageState::Shown};
            continue;
        }
        // Remote pictures are fetched only when asked for (no tracking on open or reopen).
        m_images[i].state = ImageState::ClickToLoad;
    }
}

void MarkdownView::loadRemoteImage(size_t index) {
    // Leaving ClickToLoad below makes a second press on the same image do nothing while the load
    // runs.
    if (index >= m_images.size() || m_images[index].state != ImageState::ClickToLoad) return;
    m_images[index].state = ImageState::Loading;
    // The next layoutAt then runs fitImages, which puts the loading picture in place of the click
    // prompt.
    m_layoutWidth = -1;
    m_heights.clear();
    update();
    const quint64 generation = m_generation;
    ImageLoader::instance().load(m_built.images[index].source, this, [this, generation, index](const QImage &image) {
        // The document may have been rebuilt or cleared since the request, and the index would
        // then point at a different image or past the end.
        if (generation != m_generation || index >= m_images.size()) return;
        m_images[index] = Image{image, image.isNull() ? ImageState::Placeholder : ImageState::Shown};
        m_layoutWidth = -1;
        m_heights.clear();
        fitImages();
        updateGeometry();
        update();
    });
}

// Returns the index of the image under the point that waits for a click, or -1. The exact hit test
// keeps a press on empty space beside an image from loading it.
int MarkdownView::clickToLoadAt(const QPoint &pos) const {
    layoutAt(std::max(1, width()));
    const int hit = m_built.document->documentLayout()->hitTest(pos, Qt::ExactHit);
    if (hit < 0) return -1;
    for (size_t i = 0; i < m_built.images.size(); ++i) {
        const int at = m_built.images[i].position;
        // An image takes up one character, and a hit on it can be reported as the position before
        // or after that character.
        if ((hit == at || hit == at + 1) && m_images[i].state == ImageState::ClickToLoad) return int(i);
    }
    return -1;
}

QList<MarkdownView::ImageState> MarkdownView::imageStates() const {
    QList<ImageState> out;
    for (const Image &i : m_images) out << i.state;
    return out;
}

// Puts the right picture and size into the document for each image at the current layout width. It
// changes formats at the recorded positions and neither adds nor removes characters, so those
// positions stay valid.
void MarkdownView::fitImages() {
    QTextDocument *doc = m_built.document.get();
    const int textWidth = std::max(1, m_layoutWidth > 0 ? m_layoutWidth : width());
    for (size_t i = 0; i < m_built.images.size(); ++i) {
        const MarkdownImageRef &ref = m_built.images[i];
        const Image &img = m_images[i];
        QImage shown;
        QSizeF size;
        if (img.state == ImageState::Shown) {
            QSize natural = img.image.size();
            // The huge height leaves the width as the one limit: 1000x500 in a text width of 400
            // becomes 400x200. Smaller images are not enlarged.
            if (natural.width() > textWidth) natural = natural.scaled(textWidth, 1 << 20, Qt::KeepAspectRatio);
            size = natural;
            // The scaled and rounded picture is cached by source and size, so a return to an
            // earlier width need not scale again while the entry lasts.
            const QString key = ImageCache::sized(ref.source, natural);
            shown = ImageCache::find(key);
            if (shown.isNull()) {
                shown = rounded(img.image.scaled(natural, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
                ImageCache::insert(key, shown);
            }
        } else {
            const int w = std::min(textWidth, 320);
            shown = placeholderImage(w, img.state == ImageState::Loading       ? Placeholder::Loading
                                        : img.state == ImageState::ClickToLoad ? Placeholder::ClickToLoad
                                                                               : Placeholder::Broken);
            size = QSizeF(w, MarkdownDocument::kPlaceholderHeight);
        }
        doc->addResource(QTextDocument::ImageResource, QUrl(ref.resource), shown);
        QTextCursor c(doc);
        c.setPosition(ref.position);
        // Selecting the single character makes charFormat read the image's own format and
        // setCharFormat change nothing else.
        c.setPosition(ref.position + 1, QTextCursor::KeepAnchor);
        QTextImageFormat f = c.charFormat().toImageFormat();
        if (!f.isValid()) continue;
        // Setting a format makes Qt lay out that part of the document again, so an unchanged size
        // is left alone.
        if (f.width() != size.width() || f.height() != size.height()) {
            f.setWidth(size.width());
            f.setHeight(size.height());
            c.setCharFormat(f);
        }
    }
}

bool MarkdownView::layoutServes(int width) const {
    if (m_layoutWidth <= 0 || width > m_layoutWidth) return false;
    if (width == m_layoutWidth) return true;
    // Every line is at most the ideal width wide: at any width from there up to the laid-out
    // one the lines break the same, so the height is the same and the lines drawn are the
    // same (what reaches past the view's edge is cut off by it).
    return width >= int(std::ceil(m_built.document->idealWidth()));
}

// Const because measuring and hit testing call it; it alters cached layout, not the text. Callers
// pass at least 1, since a stored width of 0 or less means there is no layout.
void MarkdownView::layoutAt(int width) const {
    if (layoutServes(width)) return;
    auto *self = const_cast<MarkdownView *>(this);
    // Must be set before fitImages, which scales to it, and the images must have their sizes
    // before setTextWidth breaks the lines.
    self->m_layoutWidth = width;
    if (!m_built.images.empty()) self->fitImages();
    m_built.document->setTextWidth(width);
}

int MarkdownView::heightForWidth(int width) const {
    // clear leaves the old document in place, so an empty text has to be answered here without
    // measuring it.
    if (m_text.isEmpty()) return 0;
    width = std::max(1, width);
    for (const auto &[w, h] : m_heights)
        if (w == width) return h;
    layoutAt(width);
    const int height = int(std::ceil(m_built.document->size().height())) + showMoreHeight();
    // When the list is full, the entry that was added first makes room.
    if (m_heights.size() >= kKeptHeights) m_heights.erase(m_heights.begin());
    m_heights.emplace_back(width, height);
    return height;
}

int MarkdownView::preferredWidth(int maxWidth) const {
    if (m_text.isEmpty()) return 0;
    layoutAt(std::max(1, maxWidth));
    // Lays out at the widest allowed width, then reports what the lines need plus one pixel. An
    // ideal width of 380.2 under a maximum of 600 gives 382, which layoutServes accepts, so taking
    // that width costs no second layout.
    return std::min(maxWidth, int(std::ceil(m_built.document->idealWidth())) + 1);
}

QSize MarkdownView::sizeHint() const {
    // 400 stands in until the widget has a width.
    const int w = width() > 0 ? width() : 400;
    return QSize(w, heightForWidth(w));
}

QSize MarkdownView::minimumSizeHint() const { return QSize(0, 0); }

void MarkdownView::resizeEvent(QResizeEvent *) {
    layoutAt(std::max(1, width()));
    placeShowMore();
}

void MarkdownView::paintEvent(QPaintEvent *event) {
    if (m_text.isEmpty()) return;
    // A width may have been measured since the last resize, or an image may have changed, so the
    // layout is brought back to the real width before drawing.
    layoutAt(std::max(1, width()));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.clip = QRectF(event->rect());
    ctx.palette = palette();
    ctx.palette.setColor(QPalette::Text, m_style.text);
    ctx.palette.setColor(QPalette::WindowText, m_style.text);
    // Qt draws horizontal rules in the inactive window-text colour.
    ctx.palette.setColor(QPalette::Inactive, QPalette::WindowText, m_style.rule);
    if (m_selectable && m_selection.hasSelection()) {
        QAbstractTextDocumentLayout::Selection sel;
        sel.cursor = m_selection;
        sel.format.setBackground(palette().highlight());
        sel.format.setForeground(palette().highlightedText());
        ctx.selections << sel;
    }
    // The clip in ctx lets the layout leave out blocks beyond the dirty area; this one cuts off
    // what reaches across its edge.
    p.setClipRect(event->rect());
    m_built.document->documentLayout()->draw(&p, ctx);
}

QString MarkdownView::anchorAt(const QPoint &pos) const {
    layoutAt(std::max(1, width()));
    return m_built.document->documentLayout()->anchorAt(pos);
}

int MarkdownView::hitTest(const QPoint &pos) const {
    layoutAt(std::max(1, width()));
    // The fuzzy test gives the nearest position, so a drag past the end of a line still selects.
    return m_built.document->documentLayout()->hitTest(pos, Qt::FuzzyHit);
}

QString MarkdownView::selectedText() const {
    if (!m_selection.hasSelection()) return QString();
    // Read through plainText so that a run split for layout is copied in one piece: 3000 unbroken
    // characters span several blocks but gain no line breaks.
    return MarkdownDocument::plainText(m_built.document.get(), m_selection.selectionStart(), m_selection.selectionEnd());
}

// Tries the targets in a fixed order: an image waiting for a click, then a link, then the start of
// a selection. A press that meets none of them is ignored and passes to the parent widget.
void MarkdownView::mousePressEvent(QMouseEvent *e) {
    m_pressedAnchor.clear();
    if (e->button() == Qt::LeftButton) {
        if (const int image = clickToLoadAt(e->position().toPoint()); image >= 0) {
            loadRemoteImage(size_t(image));
            e->accept();
            return;
        }
        const QString anchor = anchorAt(e->position().toPoint());
        if (!anchor.isEmpty()) {
            // The press just remembers the link; mouseReleaseEvent opens it.
            m_pressedAnchor = anchor;
            e->accept();
            return;
        }
        if (m_selectable) {
            const int pos = hitTest(e->position().toPoint());
            // A fresh cursor drops the old selection, and its position becomes the anchor from
            // which mouseMoveEvent extends.
            m_selection = QTextCursor(m_built.document.get());
            if (pos >= 0) m_selection.setPosition(pos);
            m_selecting = true;
            update();
            e->accept();
            return;
        }
    }
    e->ignore();
}

void MarkdownView::mouseMoveEvent(QMouseEvent *e) {
    const QString anchor = anchorAt(e->position().toPoint());
    const bool pointing = !anchor.isEmpty() || clickToLoadAt(e->position().toPoint()) >= 0;
    setCursor(pointing ? Qt::PointingHandCursor : (m_selectable ? Qt::IBeamCursor : Qt::ArrowCursor));
    if (m_selecting && (e->buttons() & Qt::LeftButton)) {
        const int pos = hitTest(e->position().toPoint());
        // KeepAnchor holds the pressed end still while this end follows the pointer.
        if (pos >= 0) m_selection.setPosition(pos, QTextCursor::KeepAnchor);
        update();
        e->accept();
        return;
    }
    e->ignore();
}

void MarkdownView::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() == Qt::LeftButton && !m_pressedAnchor.isEmpty()) {
        const QString anchor = anchorAt(e->position().toPoint());
        const QString pressed = std::exchange(m_pressedAnchor, QString());
        // Opens when press and release meet the same target, so dragging off a link before letting
        // go cancels it.
        if (anchor == pressed) MarkdownLinks::launch(anchor);
        e->accept();
        return;
    }
    if (m_selecting) {
        m_selecting = false;
        e->accept();
        return;
    }
    e->ignore();
}

// Qt sends this in place of the second press, so m_selecting stays false and moving the mouse
// afterwards leaves the selected word as it is.
void MarkdownView::mouseDoubleClickEvent(QMouseEvent *e) {
    if (!m_selectable) {
        e->ignore();
        return;
    }
    const int pos = hitTest(e->position().toPoint());
    if (pos >= 0) {
        m_selection = QTextCursor(m_built.document.get());
        m_selection.setPosition(pos);
        m_selection.select(QTextCursor::WordUnderCursor);
        update();
    }
    e->accept();
}

void MarkdownView::keyPressEvent(QKeyEvent *e) {
    if (m_selectable && e->matches(QKeySequence::Copy)) {
        // With nothing selected the key is still taken, but the clipboard keeps its content.
        if (m_selection.hasSelection()) Clipboard::instance().setText(selectedText());
        e->accept();
        return;
    }
    if (m_selectable && e->matches(QKeySequence::SelectAll)) {
        m_selection = QTextCursor(m_built.document.get());
        // Covers the rendered document, so text still behind the "show more" button is not part of
        // the selection.
        m_selection.select(QTextCursor::Document);
        update();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void MarkdownView::contextMenuEvent(QContextMenuEvent *e) {
    if (!m_selectable) {
        e->ignore();
        return;
    }
    QMenu menu(this);
    QAction *copy = menu.addAction(L("复制", "Copy"));
    copy->setEnabled(m_selection.hasSelection());
    QAction *all = menu.addAction(L("全选", "Select all"));
    // exec returns null when the menu is dismissed, which matches neither action.
    QAction *chosen = menu.exec(e->globalPos());
    if (chosen == copy) Clipboard::instance().setText(selectedText());
    else if (chosen == all) {
        m_selection = QTextCursor(m_built.document.get());
        m_selection.select(QTextCursor::Document);
        update();
    }
}
