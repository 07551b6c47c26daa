#pragma once
// The bar under a list in selection mode: the count of picked rows ("已选择 N 项" /
// "Selected N items") and the actions over them (select all, none, export, delete, or the
// page's own), in the order they are added. It keeps its texts in the current language.
//
// Object names from the page's prefix: the bar "<prefix>SelectionBar", the count
// "<prefix>SelectedCount", the buttons "<prefix>SelectAll", "<prefix>DeselectAll",
// "<prefix>Export" and "<prefix>DeleteSelected".

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;

class SelectionBar : public QWidget {
    Q_OBJECT
public:
    using Text = std::function<QString()>;

    SelectionBar(const QString &prefix, QWidget *parent);

    void setCount(int count);
    int count() const { return m_count; }
    // The count's text; by default "已选择 N 项" / "Selected N items".
    void setCountText(std::function<QString(int)> text);
    QLabel *countLabel() const { return m_label; }

    QPushButton *addSelectAll(std::function<void()> action);
    QPushButton *addDeselectAll(std::function<void()> action);
    QPushButton *addExport(std::function<void()> action);
    QPushButton *addDelete(std::function<void()> action);
    // A text button of the page's own ("<prefix><name>").
    QPushButton *addButton(const QString &name, Text text, std::function<void()> action);
    // Any other control (an icon button, a menu), after the ones added before.
    void addWidget(QWidget *widget);
    // Text buttons are flat unless the page asks for framed ones (before adding them).
    void setFlatButtons(bool flat) { m_flat = flat; }

    // A row's check box in selection mode: ticked when picked; a click calls toggle a turn
    // later on `context` (the toggle rebuilds the rows).
    static QCheckBox *tick(QWidget *row, const QString &name, bool checked, QObject *context,
                           std::function<void()> toggle);
    // Picks the id, or drops it when picked.
    static void toggle(QStringList &selection, const QString &id);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QString m_prefix;
    QHBoxLayout *m_row = nullptr;
    QLabel *m_label = nullptr;
    QList<QPair<QAbstractButton *, Text>> m_texts;
    std::function<QString(int)> m_countText;
    int m_count = 0;
    bool m_flat = true;
};
