#pragma once
// The full-screen crop dialog: title, close button and "Save" above the crop editor, a zoom
// slider below. Ctrl+S saves, Esc closes; a click outside does nothing (it is modal).
#include <QDialog>
#include <QImage>

class CropView;
class QSlider;

class CropDialog : public QDialog {
    Q_OBJECT
public:
    CropDialog(QImage image, const QString &title, double ratio, bool circle, QWidget *parent = nullptr);

    CropView *view() const { return m_view; }
    // The cut made by Save; null until then.
    const QImage &cut() const { return m_result; }

private:
    void save();

    CropView *m_view = nullptr;
    QSlider *m_zoom = nullptr;
    QImage m_result;
};
