#pragma once
// A centred progress ring over a window that the user cannot dismiss (no Esc, no close), for
// a rewrite of a stored list that must finish first. The owner closes it when the work ends,
// whether it succeeded or failed.

#include <QDialog>

class ModalProgress : public QDialog {
    Q_OBJECT
public:
    // Shown at once, window-modal over the window of `context`.
    static ModalProgress *open(QWidget *context);
    // Closes and deletes it.
    void finish();

    void reject() override {}

private:
    explicit ModalProgress(QWidget *parent);
    bool m_finishing = false;
};
