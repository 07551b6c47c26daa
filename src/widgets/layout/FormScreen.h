#pragma once
// The full-window form: a page bar with the leading back or close button, the title and
// Save at its end, and a scrolling body with the shared margins where the screen puts its
// fields under bold captions. Save (the button, or Ctrl+S anywhere in the screen) emits
// saveRequested, only while Save is enabled; a screen that gives a validity check keeps Save
// disabled until the check passes. The leading button emits leaveRequested.
// A screen shown by ScreenHost can let the form close it: the leading button and Esc close it
// unsaved, finish() after a save; once closed, neither acts again.
//
// Object names: the screen's own, the bar "AppBar" with its lead and title as the options
// name them, Save as the options name it ("SaveButton" by default).

#include "widgets/navigation/PageBar.h"

#include <QMargins>
#include <QString>
#include <QWidget>
#include <functional>

class QKeyEvent;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

class FormScreen : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;
        PageBar::Lead lead = PageBar::Lead::Back;
        QString leadName;  // default "BackButton" / "CloseButton"
        QString titleName; // the title label's object name
        QString saveName = QStringLiteral("SaveButton");
        QString saveText; // default "保存" / "Save"
        QMargins margins{16, 16, 16, 16};
        int spacing = 8;
        bool closeThroughHost = false; // lead and Esc close the screen through ScreenHost

        // The usual set in one call: title, the title's and Save's object names; the lead
        // and the rest follow as chained setters.
        static Options named(QString title, QString titleName, QString saveName) {
            Options o;
            o.title = std::move(title);
            o.titleName = std::move(titleName);
            o.saveName = std::move(saveName);
            return o;
        }
        Options &back(QString name) { return withLead(PageBar::Lead::Back, std::move(name)); }
        Options &close(QString name) { return withLead(PageBar::Lead::Close, std::move(name)); }
        Options &spaced(int value) {
            spacing = value;
            return *this;
        }
        Options &throughHost() {
            closeThroughHost = true;
            return *this;
        }

    private:
        Options &withLead(PageBar::Lead l, QString name) {
            lead = l;
            leadName = std::move(name);
            return *this;
        }
    };

    // A scrolling column: the scroll area (no frame, resizing its body), its body and the
    // body's column with the given margins and spacing. Also for the tabs of a settings
    // screen, whose Save is the screen's.
    struct Body {
        QScrollArea *scroll = nullptr;
        QWidget *widget = nullptr;
        QVBoxLayout *column = nullptr;
    };
    static Body scrollBody(QWidget *parent, QMargins margins = {16, 16, 16, 16}, int spacing = 8);
    // A page that is only a scroll body (a settings tab): fills `page` edge to edge, the shared
    // margins inside, no sideways scrolling. A negative spacing keeps the style's.
    static Body scrollPage(QWidget *page, int spacing, const QString &scrollName = {});
    // A bold caption above a field.
    static QLabel *caption(const QString &text, QWidget *parent);
    // A section's heading (larger than a caption).
    static QLabel *heading(const QString &text, QWidget *parent);

    explicit FormScreen(const Options &options, QWidget *parent = nullptr);

    PageBar *bar() const { return m_bar; }
    QPushButton *saveButton() const { return m_save; }
    QScrollArea *scrollArea() const { return m_body.scroll; }
    QWidget *body() const { return m_body.widget; }
    QVBoxLayout *column() const { return m_body.column; }
    QLabel *addCaption(const QString &text);
    // An icon button in the bar, before Save.
    QToolButton *addBarAction(const QString &name, const QString &icon, const QString &tip = {});

    // Save is enabled only while `valid` answers true; revalidate() asks it again (call it
    // when a field changes). Without a check Save is as the screen sets it (enabled at first).
    void setValidator(std::function<bool()> valid);
    void revalidate();

    // Closes the screen through ScreenHost once, after `handOver` (the saved result) has run;
    // false (and nothing runs) when it has closed already.
    bool finish(const std::function<void()> &handOver = {});
    bool finished() const { return m_finished; }

signals:
    void saveRequested();
    void leaveRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void requestSave();

    PageBar *m_bar = nullptr;
    QPushButton *m_save = nullptr;
    Body m_body;
    std::function<bool()> m_valid;
    bool m_closeThroughHost = false;
    bool m_finished = false;
};
