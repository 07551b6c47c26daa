#pragma once
// The header row of a think block, painted in one widget: the fold arrow, the bold label and,
// after it, the done icon, or a spinner while the model is still thinking. A long chat shows
// many collapsed think blocks, so the row costs one widget instead of a layout of labels.

#include "widgets/markdown/ClickableRow.h"

#include <QColor>
#include <QString>

class Spinner;

class ThinkHeader : public ClickableRow {
    Q_OBJECT
public:
    explicit ThinkHeader(QWidget *parent = nullptr);

    void setState(const QString &label, bool expanded, bool thinking, const QColor &accent);
    QString label() const { return m_label; }
    bool spinnerShown() const;
    bool iconShown() const { return !m_thinking; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QFont labelFont() const;
    // The label's size, measured when the label or the font changes (asked at every layout).
    void measureLabel();
    void placeSpinner();

    QString m_label;
    bool m_expanded = false;
    bool m_thinking = false;
    QColor m_accent;
    int m_labelWidth = 0;
    int m_labelHeight = 0;
    Spinner *m_spinner = nullptr; // made when the block first thinks
};
