#pragma once
// One Markdown body: a read-only document drawn at the width it is given and as tall as its
// content (no scroll area of its own). Links open outside on a click; presses elsewhere pass
// to the widgets below (so a bubble still sees its tap and its swipe). With `selectable` the
// text can be selected and copied. Images: "rel://image_cache/…" from the image cache folder
// only, http and https through the shared loader once the user clicks the placeholder (or at
// once when the loader already holds the picture), anything else the placeholder.
// A long body renders its first part only (about kRenderChunk characters, cut at a paragraph,
// line or word end) with a "Show more" button under it that adds the next part.

#include "widgets/markdown/MarkdownDocument.h"
#include "widgets/markdown/MarkdownStyle.h"

#include <QTextCursor>
#include <QWidget>
#include <memory>
#include <utility>
#include <vector>

class QToolButton;

class MarkdownView : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownView(QWidget *parent = nullptr);
    ~MarkdownView() override;

    // Renders the text (already prepared: no status bar, recall markers replaced). Does nothing
    // when text and style are unchanged.
    void setMarkdown(const QString &text, const MarkdownTextStyle &style);
    QString markdown() const { return m_text; }
    // How much of a body is rendered at once, and per "Show more".
    static constexpr int kRenderChunk = 20000;
    // The part of the text rendered now (all of it when it is short).
    QString renderedMarkdown() const { return m_rendered; }
    bool isTruncated() const { return m_rendered.size() < m_text.size(); }
    // Renders the next part of a truncated body.
    void showMore();
    // Where a body cut at `limit` characters ends (its length when it fits).
    static int cutPosition(const QString &text, int limit);
    void setSelectable(bool selectable);
    // Back to the state of a new view (for another text): nothing rendered, shown in part,
    // selected or pressed; a picture still loading for the old text is not applied.
    void clear();
    bool isSelectable() const { return m_selectable; }

    QTextDocument *document() const { return m_built.document.get(); }
    const MarkdownStyle &style() const { return m_style; }
    // The widest line at a width (for bubbles that shrink to their text).
    int preferredWidth(int maxWidth) const;
    QString selectedText() const;
    // The link at a point, if any.
    QString anchorAt(const QPoint &pos) const;
    // How each image is shown.
    // ClickToLoad: a remote picture that waits for a click on its placeholder.
    enum class ImageState { Loading, Shown, Placeholder, ClickToLoad };
    QList<ImageState> imageStates() const;
    // The local file an image reference names, when it stays inside the image cache folder.
    static QString localImagePath(const QString &reference);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void contextMenuEvent(QContextMenuEvent *) override;

private:
    // Resolves the images from `from` on (the ones before keep their state).
    void resolveImages(size_t from = 0);
    // Whether the layout made for another width holds for `width` too.
    bool layoutServes(int width) const;
    void loadRemoteImage(size_t index);
    // The image waiting for a click at a point, or -1.
    int clickToLoadAt(const QPoint &pos) const;
    void applyImage(int index, const QImage &image, ImageState state);
    void fitImages();
    void layoutAt(int width) const;
    void rebuildRendered(bool growing);
    // The top of what a rebuild from `position` on may change, or 0 (all of it).
    int changedTop(int position) const;
    void placeShowMore();
    int showMoreHeight() const;
    int hitTest(const QPoint &pos) const;

    QString m_text;
    QString m_rendered;
    int m_renderLimit = kRenderChunk;
    QToolButton *m_showMore = nullptr;
    QString m_styleKey;
    MarkdownStyle m_style;
    BuiltMarkdown m_built;
    struct Image {
        QImage image; // natural size, null for placeholder and loading
        ImageState state = ImageState::Placeholder;
    };
    std::vector<Image> m_images;
    bool m_selectable = false;
    mutable int m_layoutWidth = -1;
    // Heights measured at a few widths for the current document (layouts ask at their hint's
    // width as well as the given one, in turns; each would lay the text out again).
    static constexpr size_t kKeptHeights = 4;
    mutable std::vector<std::pair<int, int>> m_heights;
    QString m_pressedAnchor;
    QTextCursor m_selection;
    bool m_selecting = false;
    quint64 m_generation = 0;
};
