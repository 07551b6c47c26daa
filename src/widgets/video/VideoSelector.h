#pragma once
// The form control for a role's background video: a titled box showing the current choice;
// a click offers to pick a video file (copied into the documents folder as
// "video_<ms>.mp4" and handed back as "rel://" + name), to enter a web address (handed back
// trimmed) or to clear the choice (handed back as none).
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QFrame;

class VideoSelector : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void(std::optional<QString>)>;

    VideoSelector(std::optional<QString> currentVideo, QString label, Callback onVideoSelected, QString hint,
                  QWidget *parent = nullptr);

    std::optional<QString> selectedVideo() const { return m_selected; }
    bool isUrl() const { return m_isUrl; }
    QString urlFieldText() const { return m_urlText; }
    QString displayText() const;

    // The three entries of the source dialog.
    void pickVideo();
    void showUrlInputDialog();
    void clearVideo();
    // The Confirm button of the address dialog: false (with an error toast) for an empty or
    // non-web address; the field keeps the typed text either way.
    bool confirmUrl(const QString &typed);

    void showVideoSourceDialog();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();

    std::optional<QString> m_selected;
    bool m_isUrl = false;
    QString m_urlText;
    QString m_label;
    QString m_hint;
    Callback m_callback;
    QFrame *m_box = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
    QLabel *m_check = nullptr;
};
