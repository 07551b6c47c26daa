#pragma once
// The role editor's background preview: the picture scaled to cover, corners rounded, an
// optional widget kept at the lower right corner; a click calls the click handler.
#include <QImage>
#include <QWidget>
#include <functional>

class RoleBackgroundPreview : public QWidget {
    Q_OBJECT
public:
    explicit RoleBackgroundPreview(QWidget *parent = nullptr);

    void setPicture(const QString &path);
    void setOnClick(std::function<void()> onClick);
    // Kept 16 from the right edge and 32 from the bottom; not owned.
    void setCornerWidget(QWidget *corner);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QImage m_image;
    std::function<void()> m_onClick;
    QWidget *m_corner = nullptr;
};
