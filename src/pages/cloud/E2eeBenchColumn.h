#pragma once
// One side of the encryption test bench: the input, the nonce, the action button and the
// read-only result with its copy button. The Encrypt side makes an envelope under the stored
// `e2ee_key`; the Decrypt side reads one (or a bare cipher text) back.
//
// Object names, with the prefix "E2eeEncrypt" or "E2eeDecrypt": "<prefix>Input" (the text
// area; its field is found as a QPlainTextEdit inside), "<prefix>Nonce", "<prefix>Run",
// "<prefix>Result", "<prefix>Copy".

#include <QCoro/QCoroTask>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class TextareaWithFullScreen;

class E2eeBenchColumn : public QWidget {
    Q_OBJECT
public:
    enum class Mode { Encrypt, Decrypt };
    E2eeBenchColumn(Mode mode, QWidget *parent = nullptr);

    QCoro::Task<> run();

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void copyResult();

    Mode m_mode;
    QLabel *m_inputLabel = nullptr;
    TextareaWithFullScreen *m_input = nullptr;
    QLabel *m_nonceLabel = nullptr;
    QLineEdit *m_nonce = nullptr;
    QPushButton *m_run = nullptr;
    QLabel *m_resultLabel = nullptr;
    QPlainTextEdit *m_result = nullptr;
    QToolButton *m_copy = nullptr;
};
