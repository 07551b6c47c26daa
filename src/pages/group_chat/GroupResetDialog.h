#pragma once
// "Confirm Reset": the word "reset" typed exactly resets; any other text warns
// "Chat record reset failed" and the dialog stays open.

#include <QDialog>
#include <functional>

class QLineEdit;

class GroupResetDialog : public QDialog {
    Q_OBJECT
public:
    explicit GroupResetDialog(QWidget *parent = nullptr);

    // Reset pressed: true when the word is right (the dialog then closes accepted).
    bool tryReset();

private:
    QLineEdit *m_word = nullptr;
};
