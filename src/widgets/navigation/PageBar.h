#pragma once
// The top bar of a page: a leading back or close button, the title, and the page's trailing
// actions. In selection mode (a list with rows picked) the leading button becomes the
// selection's close button, the actions of the normal mode hide and those of the selection
// mode show; when the page gives the count, the title reads "已选择 N 项" / "Selected N
// items" until the mode ends. The title never widens the bar: narrower than its text it ends
// in "…" (the whole title in its tooltip; titleLabel()->text() keeps it whole).
//
// Object names: the bar "AppBar", the back button "BackButton", the close button
// "CloseButton" (others where the page names them); the title has the name the page gives.

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QIcon;
class QKeySequence;
class QLabel;
class QPushButton;
class QToolButton;

class PageBar : public QWidget {
    Q_OBJECT
public:
    enum class Lead { Back, Close, None };
    // When a trailing action is shown.
    enum class Shown { Normal, Selection, Always };

    explicit PageBar(QWidget *parent, Lead lead = Lead::Back, const QString &leadName = {});

    // The lead's action; without one it pops the navigator that holds the bar.
    void setOnLead(std::function<void()> action);
    QToolButton *leadButton() const { return m_lead; }

    void setTitle(const QString &title);
    QString title() const { return m_titleText; }
    QLabel *titleLabel() const { return m_title; }
    // A widget in the title's place (a search field).
    void setTitleWidget(QWidget *widget);

    // The colour of the bar's icons (its text colour by default; white over a dark picture);
    // set before adding actions.
    void setInk(const QColor &ink);
    // A key that presses the lead button (Esc on pages that close with it).
    void setLeadShortcut(const QKeySequence &key);
    // The desktop ways back on `page`: Esc, Alt+Left and the mouse's back button press the lead.
    void setBackHabits(QWidget *page);

    // A Feather icon button at the end of the bar, in the bar's text colour.
    QToolButton *addAction(const QString &name, const QString &icon, const QString &tip = {},
                           Shown shown = Shown::Normal);
    QToolButton *addAction(const QString &name, const QIcon &icon, const QString &tip = {}, Shown shown = Shown::Normal);
    // A flat text button at the end of the bar (Save, Done).
    QPushButton *addTextAction(const QString &name, const QString &text, Shown shown = Shown::Always);
    // Any widget at the end of the bar, or just before `before` (a trailing widget).
    void addTrailing(QWidget *widget, Shown shown = Shown::Normal, QWidget *before = nullptr);

    // Selection mode: the close button (named `closeName`, calling `onClose`) takes the
    // lead's place.
    void setSelectionClose(const QString &closeName, std::function<void()> onClose);
    QToolButton *selectionCloseButton() const { return m_selectionClose; }
    void setSelectionMode(bool on);
    bool inSelectionMode() const { return m_selecting; }
    // The count the title shows in selection mode; a negative count keeps the page's title.
    void setSelectedCount(int count);
    static QString selectedText(int count);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Trailing {
        QWidget *widget;
        Shown shown;
    };
    void applyMode();
    void applyTitle();
    void retranslate();

    Lead m_leadKind;
    QColor m_ink;
    QToolButton *m_lead = nullptr;
    QToolButton *m_selectionClose = nullptr;
    QLabel *m_title = nullptr;
    QHBoxLayout *m_row = nullptr;
    QList<Trailing> m_trailing;
    std::function<void()> m_onLead;
    std::function<void()> m_onSelectionClose;
    QString m_titleText;
    bool m_titleGiven = false; // setTitle() was called (else the page writes the label itself)
    bool m_selecting = false;
    int m_count = -1;
};
