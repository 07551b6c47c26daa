#pragma once
// The AI tab of the LivePage editor: the description of the page (or of the change), the
// pictures picked for a vision model as a strip of thumbnails with a remove button each, and
// the buttons "Select image" (only with a vision model), "Copy" (the prompt) and
// "AI Generate", on one row where they fit, else "AI Generate" on a row of its own under the
// other two (or each on its own row). The page runs the actions; the tab holds the description and the pictures.

#include <QStringList>
#include <QWidget>

class QBoxLayout;
class QHBoxLayout;
class QPushButton;
class QScrollArea;
class TextareaWithFullScreen;

class LivePageAiTab : public QWidget {
    Q_OBJECT
public:
    LivePageAiTab(bool editMode, QWidget *parent = nullptr);

    QString description() const;
    const QStringList &pictures() const { return m_pictures; }
    void addPictures(const QStringList &paths);
    // The picture at that place (outside the list: nothing).
    void removePicture(int index);
    void clearPictures();
    void setVisionAvailable(bool available);
    // The buttons disabled and the description read-only; "Generating..." on the button.
    void setGenerating(bool generating);

    static constexpr int kThumbSide = 80;

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

signals:
    void selectImagesRequested();
    void copyPromptRequested();
    void generateRequested();

private:
    void retranslate();
    void arrangeButtons();
    void rebuildThumbnails();
    QWidget *thumbnail(const QString &path, int index);

    TextareaWithFullScreen *m_description = nullptr;
    QScrollArea *m_strip = nullptr;
    QHBoxLayout *m_thumbs = nullptr;
    QPushButton *m_select = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_generate = nullptr;
    QBoxLayout *m_buttons = nullptr;
    QBoxLayout *m_pair = nullptr;
    QStringList m_pictures;
    bool m_editMode = false;
    bool m_generating = false;
};
