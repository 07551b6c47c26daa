#pragma once
// A one-line text widget (a label or a button: the template's base) that never widens
// its row: narrower than its text, it shows the text cut with "…" (in the middle by default,
// so a file name keeps its extension) and the whole text in its tooltip. fullText() keeps the
// whole text; text() is what is shown; setFullText() changes it (the base's setText would
// not be cut). It is cut again when its width, font or style changes.

#include <QFontMetrics>
#include <QResizeEvent>
#include <QString>
#include <QWidget>
#include <algorithm>

template <class Base>
class ElidedText : public Base {
public:
    ElidedText(const QString &text, QWidget *parent, Qt::TextElideMode mode = Qt::ElideMiddle)
        : Base(parent), m_full(text), m_mode(mode) {
        this->setText(text);
        this->setSizePolicy(QSizePolicy::Ignored, this->sizePolicy().verticalPolicy());
    }

    QString fullText() const { return m_full; }
    void setFullText(const QString &text) {
        m_full = text;
        elide();
    }
    // Asks for the whole text's room (what is shown may be shorter), never insists on it.
    QSize sizeHint() const override {
        QSize hint = Base::sizeHint();
        if (this->text() == m_full) return hint;
        // Shown cut: what the base adds around the whole text, as measured when it was whole
        // (a base's hint is not linear in its text's advance, so a difference would ask a few
        // pixels short of the whole text's room).
        const QFontMetrics metrics = this->fontMetrics();
        hint.setWidth(m_around >= 0
                          ? m_around + metrics.horizontalAdvance(m_full)
                          : hint.width() + metrics.horizontalAdvance(m_full) - metrics.horizontalAdvance(this->text()));
        return hint;
    }
    QSize minimumSizeHint() const override { return {0, Base::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *event) override {
        Base::resizeEvent(event);
        elide();
    }
    // A style or font that arrives later (a style sheet's, at polish) is measured again.
    void changeEvent(QEvent *event) override {
        Base::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
    }

private:
    void elide() {
        // The room the base leaves its text: its width less what it adds around the whole
        // text (a button's padding and icon, a label's indent), measured on the whole text.
        if (this->text() != m_full) this->setText(m_full);
        const QFontMetrics metrics = this->fontMetrics();
        const int whole = metrics.horizontalAdvance(m_full);
        const int around = std::max(0, Base::sizeHint().width() - whole);
        m_around = around;
        // Whole at the width its size hint asks for: the hint counts whole pixels, as here.
        const int room = std::max(0, this->width() - around);
        const QString shown = whole <= room ? m_full : metrics.elidedText(m_full, m_mode, room);
        if (shown != m_full) this->setText(shown);
        this->setToolTip(shown == m_full ? QString() : m_full);
    }

    QString m_full;
    Qt::TextElideMode m_mode;
    int m_around = -1; // what the base adds around the whole text, when last measured
};
