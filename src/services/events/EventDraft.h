#pragma once
// The working values of the event dialog: what it shows for a new or an edited event, the
// unlock and completion rules being edited, and the record that Save writes.

#include "core/Json.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class EventDraft {
public:
    // A new event of the book: the proposed number, unlock "none", completion "prompt" with
    // the default criterion.
    static EventDraft forNew(const Json &bookEvents);
    // An existing event; stored conditions that cannot be read leave their lists empty, and a
    // knowledge book that is not usable is not chosen.
    static EventDraft forEdit(const Json &event, const Json &bookEvents, const QStringList &usableBooks);

    // The selected knowledge books that also exist as files, without repeats, in selection order.
    static QStringList usableKnowledgeBooks(const QStringList &selected, const std::vector<Json> &booksWithMeta);

    // The unlock types the picker offers: "none", "events", "status", and "keywords" only
    // while that is still the type in force (an event stored so).
    QStringList offeredUnlockTypes() const;
    static QStringList offeredCompleteTypes();
    static QStringList operators();
    static QString unlockTypeText(const QString &type);
    static QString completeTypeText(const QString &type);
    // A new status row: {key: "", op: "eq", value: ""}.
    static Json newStatusRow();

    struct Outcome {
        enum class Status { Ok, NotInteger, EmptyTitle, NumberClash } status = Status::Ok;
        qint64 number = 0;
        Json clash;  // NumberClash: the event that uses the number
        Json record; // Ok: the eleven keys in order
    };
    // Save's tests in order (number, title, clash) and, when they pass, the record.
    Outcome save(const Json &bookEvents) const;

    bool isNew() const { return !m_edited; }
    std::optional<QString> editedId() const { return m_editedId; }

    QString numberText;
    QString title;
    QString desp;
    QString processPrompt;
    QString backgroundImage;
    QString keywordText;
    QString completionPromptText;
    QString knowledgeBook; // "" for none
    QString unlockType = QStringLiteral("none");
    QString completeType = QStringLiteral("prompt");
    Json unlockSelection = Json::array(); // event records, in selection order
    Json completeSelection = Json::array();
    Json unlockRows = Json::array(); // status rows
    Json completeRows = Json::array();

private:
    bool m_edited = false;
    std::optional<QString> m_editedId;
    bool m_keywordsStored = false;
};
