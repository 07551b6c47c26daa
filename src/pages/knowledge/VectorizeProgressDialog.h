#pragma once
// The dialog of one vectorising run. It opens while the book is read and cut (a spinning
// ring, "Reading and segmenting the book..."), then counts: a determinate ring,
// "Vectorizing... (n/total)" and the short segmentation-mode text. It has no buttons and
// cannot be dismissed by the user; the run closes it.

#include <QDialog>

class QLabel;
class Spinner;

class VectorizeProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit VectorizeProgressDialog(QWidget *parent);

    // The book is cut: counting begins at 0 of `total`.
    void start(int total, const QString &modeText);
    // Ignored until start().
    void setProcessed(int processed);
    int processed() const { return m_processed; }
    int total() const { return m_total; }
    QString progressText() const;

    // Closes and deletes the dialog; the run's end.
    void finish();
    // Ignored unless the run finishes: the user cannot dismiss the dialog.
    void reject() override;

signals:
    void processedChanged(int processed);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    int m_total = 0;
    int m_processed = 0;
    bool m_counting = false;
    bool m_finishing = false;
    Spinner *m_ring;
    QLabel *m_line;
    QLabel *m_mode;
};
