#pragma once
// A role's moments feed: the header with the role's background picture, avatar and name, then
// the role's posts newest first (Markdown, pictures, time, like and comment chips, likes,
// comments, the role's typing line), paged 20 at a time, with the screenshot share, the
// settings, the header picture and the reasoning log in the bar. The page's work without its
// widgets is the MomentsFeedController it owns; every write goes through the role's manager.
//
// Only the rows in view are built (a LazyRowList); a changed moment updates its row in place.
// Moments are swipe rows: to the right deletes after asking, to the left edits; the same
// actions sit on hover buttons and in the context menu.
//
// Object names: the page "CharacterMomentsPage", the list "MomentsList", the bar's buttons
// "MomentsShareButton" and "MomentsMoreButton" (menu values "settings", "edit_header",
// "thinking_log"), the empty feed "MomentsEmpty" with "MomentsEmptyText" and
// "MomentsGenerateButton", the spinner "MomentsLoading", "MomentsLoadMore", the bottom block
// "MomentsBottom"; dialogs "MomentDeleteDialog", "MomentEditDialog" (its field
// "MomentEditField", buttons "MomentEditCancel", "MomentEditSave").

#include "core/Json.h"
#include "services/moments/MomentsFeedController.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class LazyRowList;
class MomentItem;
class MomentsHeader;
class PageBar;
class QToolButton;
class Spinner;

class CharacterMomentsPage : public QWidget {
    Q_OBJECT
public:
    using RoleUpdated = std::function<void(const Json &role)>;

    CharacterMomentsPage(Json roleConfig, RoleUpdated onRoleConfigUpdated, QWidget *parent = nullptr);
    ~CharacterMomentsPage() override;

    // Pushes the feed of the role on the navigator that holds the context.
    static CharacterMomentsPage *open(QWidget *context, const Json &roleConfig, RoleUpdated onRoleConfigUpdated);

    MomentsFeedController *controller() const { return m_controller; }
    LazyRowList *list() const { return m_list; }
    PageBar *bar() const { return m_bar; }
    // The built item of a moment, or null (rows out of view are not built).
    MomentItem *itemFor(const QString &momentId) const;
    QString activeCommentMomentId() const { return m_activeCommentMomentId.value_or(QString()); }
    bool isSharingScreenshot() const { return m_isSharingScreenshot; }

    // The header's picture: `headerImage`, else the placeholder service's
    // "/seed/<id or null>/400/280"; empty without a placeholder host.
    static QString headerImageUrl(const Json &role);
    // The deployment's "moments_placeholder_host" unless a test set one ("" restores it).
    static QString placeholderHost();
    static void setPlaceholderHostForTests(const QString &host);
    // "kovra_moments_<safe name>_<ms>.png", the name cut so that the whole stays within 200 bytes.
    static QString screenshotFileName(const QString &roleName, qint64 epochMs);
    // The page's title: "<name>'s moments" / "<name>的朋友圈".
    static QString titleFor(const Json &role);
    // The role's name, else "Role" / "角色".
    static QString roleNameOrDefault(const Json &role);

    // The actions of the page.
    QCoro::Task<> toggleLike(QString momentId);
    void toggleCommentInput(const QString &momentId);
    void cancelComment(const QString &momentId);
    QCoro::Task<> submitComment(QString momentId);
    QCoro::Task<> showCommentActions(QString momentId, int commentIndex, Json comment);
    QCoro::Task<> deleteComment(QString momentId, int commentIndex);
    QCoro::Task<> saveEditedComment(QString momentId, int commentIndex, QString text);
    QCoro::Task<bool> confirmDeleteMoment(QString momentId);
    QCoro::Task<> deleteMoment(QString momentId);
    QCoro::Task<> editMoment(QString momentId);
    QCoro::Task<> saveEditedMoment(QString momentId, QString text);
    QCoro::Task<> showImageGallery(QString momentId, int index);
    QCoro::Task<> showImageEditDialog(QString momentId, QStringList images);
    QCoro::Task<> showHeaderImageEditDialog();
    QCoro::Task<> showMomentsSettings();
    QCoro::Task<> showThinkingLog();
    QCoro::Task<> clearAllMoments();
    QCoro::Task<> loadMoreMoments();
    QCoro::Task<> shareScreenshot();
    // The settings page's Save: the values at once, stored, then a new backend.
    QCoro::Task<bool> saveSettings(MomentsFeedController::Settings settings);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    enum class RowKind { Header, Empty, Loading, Moment, More, Bottom };
    struct Row {
        RowKind kind;
        int moment = -1; // index into the controller's moments
        // Taken when the rows are made: the list asks for both of every row at each reload.
        QString key;
        quint64 revision = 0;
    };

    void buildBar();
    void onChanged();
    void onMomentsChanged();
    void rebuildRows();
    QWidget *buildRow(int index);
    void updateRow(QWidget *row, int index);
    quint64 revisionOf(int index, quint64 roleRevision) const;
    QString keyOf(int index) const;
    QWidget *buildEmptyBlock();
    QWidget *buildLoadMore();
    QWidget *buildBottom();
    const Json *momentById(const QString &momentId) const;
    void updateHeader(MomentsHeader *header) const;
    void retitle();
    void openMoreMenu();
    void notice(MomentsFeedController::NoticeKind kind, const QString &text);

    MomentsFeedController *m_controller = nullptr;
    RoleUpdated m_onRoleConfigUpdated;
    PageBar *m_bar = nullptr;
    QWidget *m_barHost = nullptr;
    QToolButton *m_shareButton = nullptr;
    Spinner *m_shareSpinner = nullptr;
    LazyRowList *m_list = nullptr;
    std::vector<Row> m_rows;
    QHash<QString, quint64> m_contentRevision;
    QHash<QString, QString> m_commentTexts;
    std::optional<QString> m_activeCommentMomentId;
    bool m_isSharingScreenshot = false;
    quint64 m_languageRevision = 0;
    bool m_rebuildPosted = false;
    bool m_started = false; // the constructor's start() has returned
};
