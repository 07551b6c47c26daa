#pragma once
// The full page on which the user picks one picture for the moments feed (a moment's
// attachment, the feed's background): an address typed in ("Input URL"), or a hit of the
// Unsplash photo search ("Search Select", offered only with the image switch on and an access
// key). Nothing is stored here: the chosen address goes to the caller's callback once the
// page has closed; its back arrow calls nothing.
//
// Object names: the page "ImageSelectorDialog", the tabs "ImageSelectorTabs", the address
// field "ImageSelectorUrl", the preview "ImageSelectorPreview", the confirm button
// "ImageSelectorConfirm"; the search field "ImageSelectorSearch" and its clear button
// "ImageSelectorSearchClear", the results' states "ImageSelectorSearching",
// "ImageSelectorError" (its text "ImageSelectorErrorText", its button "ImageSelectorRetry"),
// "ImageSelectorFound", "ImageSelectorHint"; each hit "ImageSelectorTile"; the pagination
// bar "ImageSelectorPagination" with "ImageSelectorPrevious", "ImageSelectorPageJump",
// "ImageSelectorPageText" and "ImageSelectorNext"; the jump dialog "ImageSelectorJumpDialog"
// with "ImageSelectorJumpField", "ImageSelectorJumpCancel" and "ImageSelectorJump".

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class ImageSearchSession;
class MomentPicture;
class OneShotTimer;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabBar;

class ImageSelectorDialog : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;
        std::optional<QString> currentImageUrl;
        bool enableImageGeneration = false;
        QString unsplashAccessKey;
        QString urlInputLabel;
        QString urlInputHint;
        QString confirmText;
        QString helpText;
        double aspectRatio = 1.0;
        // Receives the chosen address after the page has closed (may run asynchronously).
        std::function<QCoro::Task<>(QString address)> onImageSelected;
    };

    explicit ImageSelectorDialog(Options options, QWidget *parent = nullptr);
    ~ImageSelectorDialog() override;

    // Pushes the page on the navigator that holds the context and resumes once it is closed
    // (after the callback of a choice has run).
    static QCoro::Task<> show(QWidget *context, Options options);

    // 2 columns above a ratio of 1.2, else 3.
    static int columnsFor(double aspectRatio);
    bool supportsSearch() const;
    ImageSearchSession *session() const { return m_session; }
    // The choice made before the page closed, if any.
    std::optional<QString> chosen() const { return *m_chosen; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildUrlTab();
    QWidget *buildSearchTab();
    void onUrlEdited();
    void choose(const QString &address);
    void rebuildResults();
    void layoutTiles();
    void openJumpDialog();

    Options m_options;
    ImageSearchSession *m_session = nullptr;
    std::shared_ptr<std::optional<QString>> m_chosen;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_pages = nullptr;
    QLineEdit *m_url = nullptr;
    QLabel *m_previewCaption = nullptr;
    MomentPicture *m_preview = nullptr;
    QPushButton *m_confirm = nullptr;
    std::unique_ptr<OneShotTimer> m_previewTimer;
    QLineEdit *m_search = nullptr;
    QStackedWidget *m_states = nullptr;
    QLabel *m_errorText = nullptr;
    QLabel *m_found = nullptr;
    QScrollArea *m_gridScroll = nullptr;
    QWidget *m_gridHost = nullptr;
    QGridLayout *m_grid = nullptr;
    QWidget *m_pagination = nullptr;
    QPushButton *m_previous = nullptr;
    QPushButton *m_next = nullptr;
    QLabel *m_pageText = nullptr;
};
