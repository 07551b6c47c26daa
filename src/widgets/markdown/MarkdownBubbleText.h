#pragma once
// The shared view of model-written text: Markdown in the chat's colours and fonts, folding
// think and details blocks, LivePage cards, images and links. A new content is split again
// and the child views of the same kind at the same place are reused, so a block the user
// opened stays open while a reply streams.

#include "core/Json.h"
#include "widgets/markdown/MarkdownStyle.h"
#include "widgets/markdown/MessageText.h"

#include <QWidget>
#include <optional>
#include <vector>

struct MarkdownBubbleOptions {
    MarkdownTextStyle style;
    bool selectable = false;
    std::optional<QString> chatId;
    std::optional<Json> chatEnvironment;
    std::optional<Json> apiConfig;
};

class MarkdownBubbleText : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownBubbleText(QWidget *parent = nullptr);
    explicit MarkdownBubbleText(const QString &content, const MarkdownBubbleOptions &options = {},
                                QWidget *parent = nullptr);

    void setOptions(const MarkdownBubbleOptions &options);
    const MarkdownBubbleOptions &options() const { return m_options; }
    void setContent(const QString &content);
    // Options and content at once, split and applied once (a streamed chunk).
    void setContent(const QString &content, const MarkdownBubbleOptions &options);
    QString content() const { return m_content; }
    // Back to the state of a new view, for another message: blocks the reader opened close.
    void clear();

    const std::vector<TextSegment> &segments() const { return m_segments; }
    QList<QWidget *> segmentWidgets() const;
    // The widest child at a width (bubbles shrink to it).
    int preferredWidth(int maxWidth) const;

    // Empties the LivePage caches (a chat page calls it when it opens).
    static void clearLivePageCache();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override;
    bool event(QEvent *) override;

private:
    void rebuild();
    QWidget *makeFor(const TextSegment &segment);
    void applyTo(QWidget *widget, const TextSegment &segment);
    static int childHeight(QWidget *w, int width);
    void place();

    QString m_content;
    MarkdownBubbleOptions m_options;
    std::vector<TextSegment> m_segments;
    std::vector<QWidget *> m_children;
    // Plain views kept by clear() for the next content (hidden, empty).
    std::vector<QWidget *> m_spareViews;
    bool m_built = false;
    // False from clear() until the owner sizes the view again (or the posted layout runs).
    bool m_sizedForContent = true;
};
