#pragma once
// The empty state of a list screen: centred, a large grey icon, a grey line, an optional
// smaller grey hint and, below them, what the screen adds (an Import button).
//
// Object names: the state as given, its labels "<name>Title" and "<name>Hint".

#include <QString>
#include <QWidget>

class QIcon;
class QLabel;
class QVBoxLayout;

class EmptyState : public QWidget {
    Q_OBJECT
public:
    // `icon` is drawn 80 px wide in the grey of the texts.
    EmptyState(const QString &name, const QIcon &icon, QWidget *parent = nullptr);

    // The line and the hint (an empty hint is hidden).
    void setTexts(const QString &title, const QString &hint = {});
    // A widget centred below the texts.
    void addCentred(QWidget *widget);

private:
    QLabel *m_title = nullptr;
    QLabel *m_hint = nullptr;
    QVBoxLayout *m_column = nullptr;
};
