#pragma once
// The manual tab of the LivePage editor: the seven fields and the show-icon switch of one
// LivePage, the "Copy" button for its reply tag, and the Clear all / Save row. The page owns
// what the buttons do; the form holds the values.

#include "services/livepage_editor/LivePageForm.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TextareaWithFullScreen;

class LivePageManualForm : public QWidget {
    Q_OBJECT
public:
    explicit LivePageManualForm(QWidget *parent = nullptr);

    LivePageFields fields() const;
    // All eight values at once.
    void setFields(const LivePageFields &fields);
    // Save and Clear all disabled, Save reading "Saving..." while a save runs.
    void setSaving(bool saving);

protected:
    void changeEvent(QEvent *event) override;

signals:
    void copyTagRequested();
    void clearRequested();
    void saveRequested();

private:
    void retranslate();

    QLabel *m_nameCaption = nullptr;
    QLabel *m_slugCaption = nullptr;
    QLabel *m_iconCaption = nullptr;
    QLabel *m_slugHelp = nullptr;
    QPushButton *m_copy = nullptr;
    bool m_saving = false;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_slug = nullptr;
    QLineEdit *m_icon = nullptr;
    QCheckBox *m_showIcon = nullptr;
    TextareaWithFullScreen *m_html = nullptr;
    TextareaWithFullScreen *m_define = nullptr;
    TextareaWithFullScreen *m_demo = nullptr;
    TextareaWithFullScreen *m_note = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_save = nullptr;
};
