#pragma once
// The moments of the roles' feeds (tables moments, moment_images, moment_likes,
// moment_comments) and the chat messages a moment links to. Runs on the connection of the
// schema it is given.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <vector>

class DbSchema;

class DbMoments {
public:
    explicit DbMoments(DbSchema &schema);

    // One transaction for the moment with its images, likes and comments; every step goes
    // to the reasoning log. Fails before writing when a required text is missing.
    QCoro::Task<> createMoment(Json moment);
    // Newest first (equal times by id, descending), each with images (by order), likes,
    // comments (by time) and isLiked: one statement for the page and one per child table.
    QCoro::Task<std::vector<Json>> getRoleMoments(QString roleId, int limit, int offset);
    QCoro::Task<qint64> getRoleMomentsCount(QString roleId);
    QCoro::Task<> updateMomentContent(QString momentId, QString content);
    QCoro::Task<> updateMomentImages(QString momentId, QStringList images);
    QCoro::Task<> addMomentComment(QString momentId, QString userName, QString content);
    QCoro::Task<> updateMomentComment(qint64 commentId, QString content);
    QCoro::Task<> deleteMomentComment(qint64 commentId);
    // True when the user now likes the moment.
    QCoro::Task<bool> toggleMomentLike(QString momentId, QString userName);
    // The moment with its images, likes and comments.
    QCoro::Task<> deleteMoment(QString momentId);
    // Every moment of the role with its images, likes and comments, in one transaction.
    QCoro::Task<> deleteRoleMoments(QString roleId);
    // The linked messages in their search form; soft-deleted ones included.
    QCoro::Task<std::vector<Json>> getRelatedChatRecords(QString momentId);

private:
    DbSchema &m_schema;
};
