#pragma once
// A details block: a header with an arrow and the summary, and, when expanded, the content as
// full message text (nested blocks included, selectable) in an area at most half the screen
// high that scrolls. It starts collapsed; the area is made when the block first opens.

#include "widgets/markdown/MarkdownStyle.h"

#include <QWidget>

class ClickableRow;
class MarkdownBubbleText;
class QLabel;
class QScrollArea;

class DetailsWidget : public QWidget {
    Q_OBJECT
public:
    explicit DetailsWidget(QWidget *parent = nullptr);

    void setState(const QString &summary, const QString &content, const MarkdownTextStyle &style);
    QString summary() const { return m_summary; }
    QString content() const { return m_content; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    void toggle() { setExpanded(!m_expanded); }

    QWidget *header() const;
    // Null until the block first opens.
    QScrollArea *area() const { return m_area; }
    MarkdownBubbleText *contentView() const { return m_view; }
    // Half the screen's height.
    int maxAreaHeight() const;

protected:
    void resizeEvent(QResizeEvent *) override;
    bool event(QEvent *) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void refreshHeader();
    void makeBody();
    void fitArea();

    QString m_summary;
    QString m_content;
    MarkdownTextStyle m_style;
    bool m_expanded = false;
    ClickableRow *m_header;
    QLabel *m_arrow;
    QLabel *m_label;
    QWidget *m_body = nullptr;
    QScrollArea *m_area = nullptr;
    MarkdownBubbleText *m_view = nullptr;
};
