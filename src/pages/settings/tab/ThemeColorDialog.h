#pragma once
// The theme's "Select Color" dialog: a colour picker (no alpha, no hexadecimal field) that
// starts at the scheme's primary colour; Confirm hands back the pending colour.

#include <QColor>
#include <QDialog>

class ColorPicker;

class ThemeColorDialog : public QDialog {
    Q_OBJECT
public:
    ThemeColorDialog(const QColor &start, QWidget *parent);
    QColor pendingColor() const { return m_pending; }
    ColorPicker *picker() const { return m_picker; }

private:
    QColor m_pending;
    ColorPicker *m_picker = nullptr;
};
