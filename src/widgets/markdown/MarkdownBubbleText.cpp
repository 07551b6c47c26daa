/*
 * Splits message text into segments and stacks one child widget per segment from top to bottom.
 * rebuild() plans the segments and keeps or replaces children by kind, and applyTo() hands each
 * its text and options. m_children[i] belongs to m_segments[i], and the measuring and placing code
 * indexes both with one counter, so the two lists must change together. The widget has no layout
 * object: resizes and layout requests lead to place() instead.
 */
#include "widgets/markdown/MarkdownBubbleText.h"

#include "widgets/markdown/DetailsWidget.h"
#include "widgets/markdown/LivePageLookup.h"
#include "widgets/markdown/LivePageSlot.h"
#include "widgets/markdown/MarkdownView.h"
#include "widgets/markdown/ThinkWidget.h"

#include <QCoreApplication>
#include <QEvent>

namespace {
// Anything unrecognised counts as Markdown, which applyTo() casts to MarkdownView, so a new kind
// needs a case here as well as in makeFor() and applyTo().
TextSegment::Kind kindOf(QWidget *w) {
    if (qobject_cast<ThinkWidget *>(w)) return TextSegment::Kind::Think;
    if (qobject_cast<DetailsWidget *>(w)) return TextSegment::Kind::Details;
    if (qobject_cast<LivePageSlot *>(w)) return TextSegment::Kind::LivePage;
    return TextSegment::Kind::Markdown;
}
} // namespace

MarkdownBubbleText::MarkdownBubbleText(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

MarkdownBubbleText::MarkdownBubbleText(const QString &content, const MarkdownBubbleOptions &options, QWidget *parent)
    : MarkdownBubbleText(parent) {
    m_options = options;
    setContent(content);
}

void MarkdownBubbleText::clearLivePageCache() { LivePageLookup::clear(); }

void MarkdownBubbleText::setOptions(const MarkdownBubbleOptions &options) {
    m_options = options;
    if (m_built) rebuild();
}

void MarkdownBubbleText::setContent(const QString &content) {
    // m_content is empty on a new or cleared view, so without the m_built test an empty text would
    // count as already shown and not be built.
    if (m_built && content == m_content) return;
    m_content = content;
    rebuild();
}

void MarkdownBubbleText::setContent(const QString &content, const MarkdownBubbleOptions &options) {
    // There is no shortcut for equal content here: the options may have changed, and they are not
    // compared.
    m_options = options;
    m_content = content;
    rebuild();
}

QList<QWidget *> MarkdownBubbleText::segmentWidgets() const {
    return QList<QWidget *>(m_children.begin(), m_children.end());
}

void MarkdownBubbleText::clear() {
    // Plain views are kept, emptied (making one costs more than emptying it); think, details
    // and page blocks hold what the reader opened, and go.
    for (QWidget *child : std::exchange(m_children, {})) {
        child->hide();
        if (auto *view = qobject_cast<MarkdownView *>(child)) {
            view->clear();
            m_spareViews.push_back(view);
        } else {
            child->deleteLater();
        }
    }
    m_segments.clear();
    m_content.clear();
    m_built = false;
    // Its size is the old text's: the owner sizes it for the new one next, as a new view.
    m_sizedForContent = false;
    updateGeometry();
}

QWidget *MarkdownBubbleText::makeFor(const TextSegment &segment) {
    // Spare views are still children of this widget, hidden by clear(); rebuild() shows them
    // again.
    if (segment.kind == TextSegment::Kind::Markdown && !m_spareViews.empty()) {
        QWidget *view = m_spareViews.back();
        m_spareViews.pop_back();
        return view;
    }
    switch (segment.kind) {
    case TextSegment::Kind::Think: return new ThinkWidget(this);
    case TextSegment::Kind::Details: return new DetailsWidget(this);
    case TextSegment::Kind::LivePage: return new LivePageSlot(this);
    case TextSegment::Kind::Markdown: break;
    }
    return new MarkdownView(this);
}

void MarkdownBubbleText::applyTo(QWidget *widget, const TextSegment &s) {
    const MarkdownTextStyle &style = m_options.style;
    switch (s.kind) {
    case TextSegment::Kind::Markdown: {
        // The casts here are unchecked: they rely on rebuild() having replaced a child whose kind
        // differs.
        auto *view = static_cast<MarkdownView *>(widget);
        view->setSelectable(m_options.selectable);
        view->setMarkdown(MessageText::prepareMarkdownBody(s.text), style);
        break;
    }
    case TextSegment::Kind::Think:
        static_cast<ThinkWidget *>(widget)->setState(s.text, s.thinking, style.fontSize, style.textColor, false);
        break;
    case TextSegment::Kind::Details: static_cast<DetailsWidget *>(widget)->setState(s.summary, s.text, style); break;
    case TextSegment::Kind::LivePage: {
        LivePageSlot::Inputs in;
        in.slug = s.slug;
        in.data = s.data;
        in.textColor = style.textColor;
        in.chatId = m_options.chatId;
        in.chatEnvironment = m_options.chatEnvironment;
        in.apiConfig = m_options.apiConfig;
        static_cast<LivePageSlot *>(widget)->setInputs(in);
        break;
    }
    }
}

void MarkdownBubbleText::rebuild() {
    m_built = true;
    m_segments = MessageText::plan(m_content);
    // Reuse the child of the same kind at the same place.
    for (size_t i = 0; i < m_segments.size(); ++i) {
        const TextSegment &s = m_segments[i];
        // When Markdown, Think grows to Markdown, Think, Markdown, two children stay and a third
        // is made. Had the second segment become Details, the think block would be replaced.
        if (i < m_children.size() && kindOf(m_children[i]) != s.kind) {
            // deleteLater() acts only once control is back in the event loop, so the child is
            // hidden to disappear now.
            m_children[i]->hide();
            m_children[i]->deleteLater();
            m_children[i] = nullptr;
        }
        if (i >= m_children.size()) m_children.push_back(nullptr);
        if (!m_children[i]) {
            m_children[i] = makeFor(s);
            // setParent() hides a widget, so it has to come before show().
            if (m_children[i]->parentWidget() != this) m_children[i]->setParent(this);
            m_children[i]->show();
        }
        applyTo(m_children[i], s);
    }
    while (m_children.size() > m_segments.size()) {
        m_children.back()->hide();
        m_children.back()->deleteLater();
        m_children.pop_back();
    }
    // Spares last only from clear() to the next build; those not taken are deleted here.
    for (QWidget *view : std::exchange(m_spareViews, {})) view->deleteLater();
    // A new view has no width yet: its owner sizes it next, and placing the children now
    // would lay the text out once more at the default width. The posted request places them
    // even when that size is the default one (no resize event then).
    if (testAttribute(Qt::WA_Resized) && m_sizedForContent) place();
    else QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    updateGeometry();
}

int MarkdownBubbleText::childHeight(QWidget *w, int width) {
    if (w->hasHeightForWidth()) return w->heightForWidth(width);
    return w->sizeHint().height();
}

// Adds up the same terms as place() and must stay in step with it. Segments with top 0, height 40,
// bottom 8 and top 4, height 20, bottom 0 give 72, with the second child at y 52.
int MarkdownBubbleText::heightForWidth(int width) const {
    int h = 0;
    for (size_t i = 0; i < m_children.size(); ++i)
        h += m_segments[i].top + childHeight(m_children[i], width) + m_segments[i].bottom;
    return h;
}

int MarkdownBubbleText::preferredWidth(int maxWidth) const {
    // With a maximum of 300, a text that needs 180 and a block with hint 240 and minimum 260 give
    // 260. The first child to reach 300 ends the search.
    int w = 0;
    for (QWidget *child : m_children) {
        if (auto *view = qobject_cast<MarkdownView *>(child)) w = std::max(w, view->preferredWidth(maxWidth));
        else w = std::max(w, std::min(maxWidth, std::max(child->sizeHint().width(), child->minimumSizeHint().width())));
        if (w >= maxWidth) return maxWidth;
    }
    return w;
}

QSize MarkdownBubbleText::sizeHint() const {
    // A width of 0 gives nothing to measure text against, so 400 is used then.
    const int w = width() > 0 ? width() : 400;
    return QSize(preferredWidth(w), heightForWidth(w));
}

QSize MarkdownBubbleText::minimumSizeHint() const { return QSize(0, 0); }

void MarkdownBubbleText::place() {
    int y = 0;
    const int w = width();
    for (size_t i = 0; i < m_children.size(); ++i) {
        y += m_segments[i].top;
        const int h = childHeight(m_children[i], w);
        m_children[i]->setGeometry(0, y, w, h);
        y += h + m_segments[i].bottom;
    }
}

void MarkdownBubbleText::resizeEvent(QResizeEvent *) {
    m_sizedForContent = true;
    place();
}

bool MarkdownBubbleText::event(QEvent *e) {
    // Posted by rebuild(), or by Qt when a child's size hint changes, as when a LivePageSlot swaps
    // its loading box for a card. After placing, updateGeometry() passes the new height on to the
    // owner's layout.
    if (e->type() == QEvent::LayoutRequest) {
        m_sizedForContent = true;
        place();
        updateGeometry();
    }
    return QWidget::event(e);
}
