#pragma once
// The multi-line field of the editing screens for long texts. Besides in-place editing it
// offers, while focused, a "Fullscreen" chip that opens a full-window editor with quick
// inserts for the placeholders and the separator. The owner keeps the text: it reads and
// writes it through text()/setText() and hears of every edit through the change callback.

#include "widgets/input/FullScreenTextEditor.h"
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>

class LongTextEdit;
class QPlainTextEdit;
class QLabel;
class QToolButton;

class TextareaWithFullScreen : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString labelText;
        QString hintText;
        int maxLines = 5;
        std::function<void(const QString &)> onChanged;
        bool autofocus = false;
        bool readOnly = false;
        // Replaces the field's own label (the editor still uses labelText).
        bool hideLabel = false;

        // The usual set in one call: label, hint and height; the flags follow as chained
        // setters.
        static Options of(QString label, QString hint, int lines = 5) {
            Options o;
            o.labelText = std::move(label);
            o.hintText = std::move(hint);
            o.maxLines = lines;
            return o;
        }
        Options &hiddenLabel() {
            hideLabel = true;
            return *this;
        }
        Options &focused() {
            autofocus = true;
            return *this;
        }
        Options &changed(std::function<void(const QString &)> fn) {
            onChanged = std::move(fn);
            return *this;
        }
    };

    explicit TextareaWithFullScreen(Options options, QWidget *parent = nullptr);
    ~TextareaWithFullScreen() override;

    QString text() const;
    // Sets the text without reporting it; the field shows it from its start (cursor there).
    void setText(const QString &text);
    void setOnChanged(std::function<void(const QString &)> onChanged) { m_options.onChanged = std::move(onChanged); }
    void setReadOnly(bool readOnly);
    // A new label and hint (the screen's language changed).
    void setLabelAndHint(const QString &label, const QString &hint);
    bool isReadOnly() const { return m_options.readOnly; }

    // The field (a LongTextEdit: read its text through text(), a long paragraph is held in
    // pieces).
    QPlainTextEdit *field() const;
    QToolButton *fullscreenChip() const { return m_chip; }
    // Whether the chip is offered (focused, or within 150 ms of losing focus).
    bool chipShown() const { return m_focused && !m_options.readOnly; }
    // Opens the full-window editor (nothing when read-only); the editor now open, if any.
    void showFullscreenDialog();
    FullScreenTextEditor *editor() const { return m_editor.data(); }

    // The creator panel's open flag, reached through creator mode's floating-ball controller
    // once that exists; without it no panel is open.
    struct PanelControl {
        std::function<bool()> isPanelOpen;
        std::function<void(bool)> setPanelOpen;
    };
    static void setPanelControl(PanelControl control);

    static constexpr int kBlurDelayMs = 150;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void onFocusChange(bool hasFocus);
    // The field shows maxLines whole lines of its current font.
    void fitHeight();
    void growDialogToFit();
    void updateChip();
    void finishEditor(const QString &opening, bool panelWasOpen);
    void retranslate();

    Options m_options;
    QLabel *m_label = nullptr;
    LongTextEdit *m_field = nullptr;
    QToolButton *m_chip = nullptr;
    QTimer m_blurTimer;
    bool m_focused = false;
    bool m_settingText = false;
    QPointer<FullScreenTextEditor> m_editor;
};
