#pragma once
// The empty state of a list screen: centred, a large grey icon, a grey line, an optional
// smaller grey hint and, below them, what the screen adds (an Import button, "add the first").
//
// Object names: the state as given, its labels "<name>Title" and "<name>Hint" unless `make`
// is given others.

#include <QIcon>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QVBoxLayout;

class EmptyState : public QWidget {
    Q_OBJECT
public:
    // `icon` is drawn `iconSize` px wide.
    EmptyState(const QString &name, const QIcon &icon, QWidget *parent = nullptr, int iconSize = 80);

    // The line and the hint (an empty hint is hidden); a screen calls it again on a language change.
    void setTexts(const QString &title, const QString &hint = {});
    // A widget centred below the texts.
    void addCentred(QWidget *widget);

    // The whole state in one call, with an optional button under the texts.
    struct Options {
        QString name;
        QIcon icon;
        int iconSize = 64;
        QString text;
        QString textName;   // empty: "<name>Title"
        QString hint;       // empty: no hint line
        QString hintName;   // empty: "<name>Hint"
        QString buttonText; // empty: no button
        QString buttonName;
        QIcon buttonIcon;
        std::function<void()> onClick;
    };
    static EmptyState *make(QWidget *parent, const Options &options);

private:
    QLabel *m_title = nullptr;
    QLabel *m_hint = nullptr;
    QVBoxLayout *m_column = nullptr;
};
