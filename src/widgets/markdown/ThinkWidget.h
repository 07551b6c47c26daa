#pragma once
// The model's reasoning as a block that folds: a header with an arrow, "Thinking" and a
// spinner while the reply is still thinking (an icon once it is done), and the reasoning as
// plain text when expanded. It starts collapsed and collapses again when the thinking ends.
// The header is one painted row and the body is made when the block first opens: most blocks
// of a long chat are never opened.

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QVBoxLayout;
class Spinner;
class ThinkHeader;

class ThinkWidget : public QWidget {
    Q_OBJECT
public:
    explicit ThinkWidget(QWidget *parent = nullptr);

    void setState(const QString &content, bool isThinking, std::optional<qreal> fontSize,
                  std::optional<QColor> textColor, bool initiallyExpanded = false);
    QString content() const { return m_content; }
    bool isThinking() const { return m_thinking; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    void toggle() { setExpanded(!m_expanded); }

    QWidget *header() const;
    QString headerLabel() const;
    // The text shown when expanded (the reasoning, with "..." while thinking).
    QString bodyText() const;
    bool headerSpinnerShown() const;
    bool headerIconShown() const;

private:
    void refresh();
    void makeBody();

    QString m_content;
    bool m_thinking = false;
    bool m_expanded = false;
    bool m_created = false;
    std::optional<qreal> m_fontSize;
    std::optional<QColor> m_textColor;
    QVBoxLayout *m_column;
    ThinkHeader *m_header;
    QWidget *m_body = nullptr;
    QLabel *m_text = nullptr;
    Spinner *m_bodySpinner = nullptr;
};
