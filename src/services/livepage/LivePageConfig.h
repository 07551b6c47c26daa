#pragma once
// One LivePage as the user keeps it: a small HTML application stored under its slug, a row
// of table live_pages. Immutable; two records are equal when their ids are.

#include "core/Json.h"

#include <QDateTime>
#include <QString>
#include <optional>

class LivePageConfig {
public:
    LivePageConfig(QString id, QString name, QString slug, std::optional<QString> icon, bool showIcon, QString htmlCode,
                   std::optional<QString> dataDefine, std::optional<QString> dataDemo, std::optional<QString> note,
                   QDateTime createdAt, QDateTime updatedAt);

    QString id() const { return m_id; }
    QString name() const { return m_name; }
    QString slug() const { return m_slug; }
    std::optional<QString> icon() const { return m_icon; }
    bool showIcon() const { return m_showIcon; }
    QString htmlCode() const { return m_htmlCode; }
    std::optional<QString> dataDefine() const { return m_dataDefine; }
    std::optional<QString> dataDemo() const { return m_dataDemo; }
    std::optional<QString> note() const { return m_note; }
    QDateTime createdAt() const { return m_createdAt; }
    QDateTime updatedAt() const { return m_updatedAt; }

    bool operator==(const LivePageConfig &other) const { return m_id == other.m_id; }

    // "LivePageConfig(id: …, name: …, slug: …, showIcon: true|false)"
    QString toString() const;

    // The fields a copy may replace; an unset field keeps the copied value (so a copy cannot
    // clear an optional field). id and createdAt always stay.
    struct Changes {
        std::optional<QString> name;
        std::optional<QString> slug;
        std::optional<QString> icon;
        std::optional<bool> showIcon;
        std::optional<QString> htmlCode;
        std::optional<QString> dataDefine;
        std::optional<QString> dataDemo;
        std::optional<QString> note;
        std::optional<QDateTime> updatedAt;
    };
    LivePageConfig copyWith(const Changes &changes) const;
    // A whole record with every optional field as given (absent clears it); id and createdAt
    // stay. What save_livepage and the editor build.
    LivePageConfig replaced(QString name, QString slug, std::optional<QString> icon, bool showIcon, QString htmlCode,
                            std::optional<QString> dataDefine, std::optional<QString> dataDemo,
                            std::optional<QString> note, QDateTime updatedAt) const;

    // The row form, keys in this order: id, name, slug, icon (text or null), show_icon (1 or
    // 0), html_code, data_define, data_demo, note (text or null), created_at, updated_at
    // (epoch milliseconds, rounded toward the earlier millisecond).
    Json toJson() const;
    // From the row form. id, name, slug, html_code must be texts; icon, data_define,
    // data_demo, note texts, null or absent; show_icon: an integer is true only when 1, a
    // boolean as it is, anything else (absence included) true; created_at and updated_at
    // integers within the date range. Throws std::invalid_argument otherwise.
    static LivePageConfig fromJson(const Json &row);

    // Epoch milliseconds of a time, rounded toward the earlier millisecond.
    static qint64 epochMs(const QDateTime &time);

private:
    QString m_id;
    QString m_name;
    QString m_slug;
    std::optional<QString> m_icon;
    bool m_showIcon;
    QString m_htmlCode;
    std::optional<QString> m_dataDefine;
    std::optional<QString> m_dataDemo;
    std::optional<QString> m_note;
    QDateTime m_createdAt;
    QDateTime m_updatedAt;
};
