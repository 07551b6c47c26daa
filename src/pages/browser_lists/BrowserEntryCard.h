#pragma once
// The card of one bookmark or visit in the managers: an icon, the title on one line, the
// address in small grey type on one line, and a small grey note (when it was added, the time
// of the visit). The caller adds the trailing buttons to line().
//
// Object names: the card "<prefix>Row" (property `url`), its labels "<prefix>Title",
// "<prefix>Url" and the note's name as given.

#include <QFrame>
#include <QString>

class QHBoxLayout;
class QIcon;

class BrowserEntryCard : public QFrame {
    Q_OBJECT
public:
    struct Texts {
        QString title;
        bool boldTitle = false;
        QString url;
        QString note;
        QString noteName;
    };
    BrowserEntryCard(const QString &prefix, const QIcon &icon, const Texts &texts, QWidget *parent = nullptr);

    QHBoxLayout *line() const { return m_line; }

private:
    QHBoxLayout *m_line = nullptr;
};
