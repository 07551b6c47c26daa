#pragma once
// The preview block of the backup page: the heading, the information card (file, time,
// size, database, memory files), the content card with one switch per category and, under
// each category whose list is not empty, a collapsed item list (select-all box, divider,
// one check-box row per item, LazyRowList), then Cancel and Restore Backup. It reads and
// changes the page's BackupSelection; a change of a box or switch updates the block in place.
//
// Object names: "BackupSwitch_<key>", "BackupSubtitle_<key>", "BackupNote_<key>" (what the
// restore would leave out of the category, in orange), "BackupListToggle_<key>",
// "BackupSelectAll_<key>", "BackupItems_<key>" (the rows' boxes "BackupItemCheck"),
// "BackupFileName", "BackupCreateTime", "BackupFileSize", "BackupHasDatabase",
// "BackupDatabaseNote", "BackupMemoryNote", "BackupListToggle_memories", "BackupItems_memories",
// "BackupChatsDatabaseBox", "BackupChatsWarning", "BackupCancelButton", "BackupRestoreButton".
#include "core/Json.h"

#include <QColor>
#include <QHash>
#include <QString>
#include <QWidget>
#include <functional>

class BackupSelection;
class LazyRowList;
class QCheckBox;
class QPushButton;
class QVBoxLayout;

class BackupPreviewView : public QWidget {
    Q_OBJECT
public:
    BackupPreviewView(BackupSelection &selection, QWidget *parent = nullptr);

    // The orange of its notes and warnings, also the page's for what a restore left out.
    static inline const QColor kNoteColor{0xFF, 0xA7, 0x26};

    // Builds the block for a preview (lists collapsed).
    void setPreview(const Json &preview, const QString &fileName);
    // Brings every box and switch up to date with the selection.
    void refresh();
    QPushButton *restoreButton() const { return m_restore; }
    QPushButton *cancelButton() const { return m_cancel; }

signals:
    void cancelRequested();
    void restoreRequested();

private:
    struct Section {
        QCheckBox *selectAll = nullptr;
        LazyRowList *items = nullptr;
    };
    QWidget *buildInfoCard(QWidget *parent);
    QWidget *buildContentCard(QWidget *parent);
    QWidget *buildList(const QString &list, const Json &elements, QWidget *parent, QWidget *before = nullptr);
    QWidget *buildItemRow(const QString &list, int index, QWidget *parent);
    void updateItemRow(QWidget *row, const QString &list, int index);

    BackupSelection &m_selection;
    Json m_preview;
    QString m_fileName;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_body = nullptr;
    QHash<QString, QCheckBox *> m_switches;
    QHash<QString, Section> m_sections;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_restore = nullptr;
    quint64 m_revision = 1;
};
