/*
 * Builds the form for one event and keeps a draft in step with it: edits write straight into
 * m_draft, so saving reads the draft and not the widgets. The unlock and completion halves share
 * their builders, and a Side argument picks the draft members and the object name prefix. A change
 * to a rule's structure (type, ticked event, added or removed row, operator, search text) updates
 * the draft first and then queues rebuildConditions, which discards both editors and builds them
 * anew from the draft. save() checks the draft against the book's events, awaits the store
 * callback and closes the form on success.
 */
#include "pages/eventbook/EventDialog.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/eventbook/EventBookWidgets.h"
#include "services/events/EventBookRules.h"
#include "services/events/EventChecker.h"
#include "services/events/EventState.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/media/UrlImagePreview.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using EventBookWidgets::plainLabel;

namespace {
// Empties a layout that holds widgets directly, as the preview, unlock and completion layouts do;
// widgets inside a nested layout would not be reached. takeAt(0) hands over the item and returns
// null once the layout is empty, which ends the loop.
void clearLayout(QVBoxLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Deletion waits for the event loop, so the widget is hidden at once; otherwise the
            // old editor would stay on screen beside its replacement for a moment.
            w->hide();
            w->deleteLater();
        }
        // The layout item is only a wrapper that takeAt gave to this function, so deleting it does
        // not delete the widget.
        delete item;
    }
}

// Makes a multi-line field whose edits go to the changed callback, which the callers use to write
// into the draft. The parent may be null: buildEditor passes none, and the layout that later
// receives the field gives it one.
TextareaWithFullScreen *area(QWidget *parent, const QString &name, const QString &label, const QString &hint, int lines,
                             const QString &text, std::function<void(const QString &)> changed) {
    TextareaWithFullScreen::Options o;
    o.labelText = label;
    o.hintText = hint;
    o.maxLines = lines;
    o.onChanged = std::move(changed);
    auto *a = new TextareaWithFullScreen(o, parent);
    a->setObjectName(name);
    a->setText(text);
    return a;
}

// Compares by id alone, so a selected copy still counts as ticked when its title or description
// differs from the book's present record.
bool hasId(const Json &selection, const QString &id) {
    for (const Json &e : selection)
        if (EventState::eventId(e) == id) return true;
    return false;
}

// Drops each entry with this id and keeps the order of the rest. The kept entries go into a new
// array because erasing inside the loop would invalidate its iterators. References to the
// selection itself stay valid, but references to its elements do not.
void removeId(Json &selection, const QString &id) {
    Json kept = Json::array();
    for (const Json &e : selection)
        if (EventState::eventId(e) != id) kept.push_back(e);
    selection = std::move(kept);
}
} // namespace

namespace {
FormScreen::Options formOptions(bool isNew) {
    return FormScreen::Options::named(isNew ? L("添加事件", "Add Event") : L("编辑事件", "Edit Event"),
                                      QStringLiteral("EdTitleBar"), QStringLiteral("EdSave"))
        .close(QStringLiteral("BackButton"));
}
} // namespace

// The base class is initialized before the members, so draft.isNew() is read while the parameter
// is still whole; the move into m_draft comes after it.
EventDialog::EventDialog(EventDraft draft, Json bookEvents, QStringList usableBooks, Save save, QWidget *parent)
    : FormScreen(formOptions(draft.isNew()), parent), m_draft(std::move(draft)), m_events(std::move(bookEvents)),
      m_usableBooks(std::move(usableBooks)), m_save(std::move(save)) {
    setObjectName(QStringLiteral("EventDialog"));
    connect(this, &FormScreen::leaveRequested, this, [this] { ScreenHost::close(this); });
    // save() is a coroutine, and a signal handler cannot await it, so it is started detached.
    connect(this, &FormScreen::saveRequested, this, [this] { fireAndForget(this->save()); });
    QWidget *body = this->body();
    QVBoxLayout *column = this->column();
    // Adds a caption and a one-line field bound to one QString member of the draft. The pointer to
    // member lets number, title and background share the code: typing in the title field assigns
    // m_draft.title. The helper captures locals by reference and is used only inside this
    // constructor, while the connected slot copies what it needs.
    auto line = [&](const QString &name, const QString &label, const QString &hint, const QString &text,
                    QString EventDraft::*member) {
        column->addWidget(new QLabel(label, body));
        auto *f = new QLineEdit(text, body);
        f->setObjectName(name);
        f->setPlaceholderText(hint);
        connect(f, &QLineEdit::textChanged, this, [this, member](const QString &t) { m_draft.*member = t; });
        column->addWidget(f);
        return f;
    };
    m_number = line(QStringLiteral("EdNumber"), L("事件编号", "Event Number"),
                    L("请输入事件编号", "Please enter the event number"), m_draft.numberText, &EventDraft::numberText);
    // This is just a hint for on-screen keyboards. Other text can still be typed or pasted, so the
    // integer check happens in save().
    m_number->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_title = line(QStringLiteral("EdTitle"), L("事件名称", "Event Name"),
                   L("请输入事件名称", "Please enter the event name"), m_draft.title, &EventDraft::title);
    column->addWidget(area(body, QStringLiteral("EdScene"), L("事件场景", "Event Scene"),
                           L("请输入事件场景（将代替角色卡中的场景字段）",
                             "Please enter the event scene (will replace the scene field in the character card)"),
                           10, m_draft.desp, [this](const QString &t) { m_draft.desp = t; }));
    column->addWidget(area(body, QStringLiteral("EdProcess"), L("历史后处理指令", "Process Prompt"),
                           L("请输入历史后处理指令（将代替角色卡中的历史后处理指令）",
                             "Please enter the process prompt (will replace the process prompt in the character card)"),
                           10, m_draft.processPrompt, [this](const QString &t) { m_draft.processPrompt = t; }));
    m_background = line(QStringLiteral("EdBackground"), L("背景图片", "Background Image"),
                        L("请输入背景图片URL(可选)", "Please enter the background image URL(optional)"),
                        m_draft.backgroundImage, &EventDraft::backgroundImage);
    // This second connection must stay after the one made in line(). Qt runs slots in the order
    // they were connected, so the draft already holds the new address when rebuildPreview reads
    // it.
    connect(m_background, &QLineEdit::textChanged, this, [this] { rebuildPreview(); });
    auto *bgNote = plainLabel(
        L("当事件处于激活状态时，此图片将显示在聊天界面背景上方",
          "When the event is active, this image will be displayed above the chat interface background"),
        body);
    bgNote->setStyleSheet(QStringLiteral("color: grey;"));
    column->addWidget(bgNote);
    m_previewHost = new QWidget(body);
    m_previewLayout = new QVBoxLayout(m_previewHost);
    m_previewLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_previewHost);

    column->addWidget(new QLabel(L("事件知识库（可选）", "Event Knowledge Book (Optional)"), body));
    m_knowledge = new QComboBox(body);
    m_knowledge->setObjectName(QStringLiteral("EdKnowledge"));
    // The first entry carries an empty string as its data, so choosing it clears the draft's
    // knowledge book.
    m_knowledge->addItem(L("不选择知识库", "None"), QString());
    for (const QString &name : m_usableBooks) m_knowledge->addItem(name, name);
    // findData gives -1 for a book that is not offered, and max turns that into index 0, the
    // "None" entry. The signal is connected only afterwards, so this initial selection does not
    // overwrite the name in the draft.
    m_knowledge->setCurrentIndex(std::max(0, m_knowledge->findData(m_draft.knowledgeBook)));
    connect(m_knowledge, &QComboBox::currentIndexChanged, this,
            [this](int) { m_draft.knowledgeBook = m_knowledge->currentData().toString(); });
    column->addWidget(m_knowledge);

    column->addWidget(FormScreen::caption(L("解锁类型:", "Unlock Type:"), body));
    m_unlockType = new QComboBox(body);
    m_unlockType->setObjectName(QStringLiteral("EdUnlockType"));
    // The activated signal comes from a choice by the user and not from setCurrentIndex, so the
    // refill in rebuildConditions cannot start another rebuild.
    connect(m_unlockType, &QComboBox::activated, this, [this](int) {
        m_draft.unlockType = m_unlockType->currentData().toString();
        // The rebuild clears and refills this same picker, so it waits until the picker has
        // finished emitting. With this as the context object, the queued call is dropped if the
        // form is destroyed first.
        QTimer::singleShot(0, this, [this] { rebuildConditions(); });
    });
    column->addWidget(m_unlockType);
    column->addWidget(FormScreen::caption(L("解锁条件:", "Unlock Condition:"), body));
    m_unlockHost = new QWidget(body);
    m_unlockHost->setObjectName(QStringLiteral("EdUnlockHost"));
    m_unlockLayout = new QVBoxLayout(m_unlockHost);
    m_unlockLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_unlockHost);

    column->addWidget(FormScreen::caption(L("完成类型:", "Complete Type:"), body));
    m_completeType = new QComboBox(body);
    m_completeType->setObjectName(QStringLiteral("EdCompleteType"));
    connect(m_completeType, &QComboBox::activated, this, [this](int) {
        m_draft.completeType = m_completeType->currentData().toString();
        QTimer::singleShot(0, this, [this] { rebuildConditions(); });
    });
    column->addWidget(m_completeType);
    column->addWidget(FormScreen::caption(L("完成条件:", "Complete Condition:"), body));
    m_completeHost = new QWidget(body);
    m_completeHost->setObjectName(QStringLiteral("EdCompleteHost"));
    m_completeLayout = new QVBoxLayout(m_completeHost);
    m_completeLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_completeHost);
    // Takes up the spare height, so that the fields stay together at the top.
    column->addStretch(1);

    // Both calls need the hosts, layouts and pickers created above, so they come last. They turn
    // the loaded draft into the first preview and the first pair of editors.
    rebuildPreview();
    rebuildConditions();
}

// Runs after each change of the background text and replaces the preview as a whole. An empty text
// leaves the area empty, because the old preview is cleared before the early return.
void EventDialog::rebuildPreview() {
    clearLayout(m_previewLayout);
    if (m_draft.backgroundImage.isEmpty()) return;
    auto *preview = new UrlImagePreview(m_draft.backgroundImage, 32, L("预览:", "Preview:"), m_previewHost);
    preview->setObjectName(QStringLiteral("EdPreview"));
    m_previewLayout->addWidget(preview);
}

// Refills a type picker from the offered codes. The translated text is what the user sees, while
// the code travels as item data, which the activated handlers read back into the draft. A current
// type that is not among the offered ones gives -1 and leaves the picker without a selection.
void EventDialog::fillTypePicker(QComboBox *picker, const QStringList &types, const QString &current, Side side) {
    // clear() and addItem() move the current index; blocking the signals keeps these passing
    // states from listeners.
    const QSignalBlocker block(picker);
    picker->clear();
    for (const QString &t : types)
        picker->addItem(side == Side::Unlock ? EventDraft::unlockTypeText(t) : EventDraft::completeTypeText(t), t);
    picker->setCurrentIndex(picker->findData(current));
}

// Rebuilds both sides from the draft, even when only one has changed. It destroys the widgets it
// replaces, so their signal handlers must queue it and not call it directly. Whatever should
// survive has to be in the draft or in the two search strings before it runs.
void EventDialog::rebuildConditions() {
    // The name is taken before anything is cleared, since the focused field may belong to an
    // editor that is about to go. The new field carries the same name, for example EdUnlockSearch,
    // and is found by it.
    QWidget *focused = focusWidget();
    const QString focusName = focused ? focused->objectName() : QString();
    fillTypePicker(m_unlockType, m_draft.offeredUnlockTypes(), m_draft.unlockType, Side::Unlock);
    fillTypePicker(m_completeType, EventDraft::offeredCompleteTypes(), m_draft.completeType, Side::Complete);
    clearLayout(m_unlockLayout);
    clearLayout(m_completeLayout);
    if (QWidget *w = buildEditor(Side::Unlock)) m_unlockLayout->addWidget(w);
    if (QWidget *w = buildEditor(Side::Complete)) m_completeLayout->addWidget(w);
    // A checklist's search keeps the focus across the rebuild its typing causes.
    if (focusName.endsWith(QLatin1String("Search")))
        for (QLineEdit *e : findChildren<QLineEdit *>(focusName))
            if (!e->isHidden()) {
                e->setFocus();
                // Puts the cursor behind the typed text with nothing selected, so the next key
                // adds to the search and does not replace it.
                e->end(false);
            }
}

// Makes a centred grey hint. It has no parent yet; the layout it is added to provides one, so a
// caller must not drop the result.
QWidget *EventDialog::note(const QString &text, const QString &name) {
    auto *label = plainLabel(text, nullptr);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: grey;"));
    return label;
}

// Chooses the editor by the type code in the draft and returns it without a parent, for
// rebuildConditions to place. An unknown code gives null, and that side then stays empty. Each
// rule type has its own draft members, and switching types clears none of them here, so going from
// "keywords" to "events" and back shows the same keywords.
QWidget *EventDialog::buildEditor(Side side) {
    if (side == Side::Unlock) {
        const QString &t = m_draft.unlockType;
        if (t == QLatin1String("none"))
            return note(L("此事件无需解锁条件", "This event does not need unlock condition"),
                        QStringLiteral("EdUnlockNone"));
        if (t == QLatin1String("events")) return buildChecklist(side);
        if (t == QLatin1String("status")) return buildStatusEditor(side);
        if (t == QLatin1String("keywords"))
            return area(nullptr, QStringLiteral("EdKeywords"), L("关键词", "Keywords"),
                        L("请输入需要匹配的关键词", "Please enter the keywords"), 5, m_draft.keywordText,
                        [this](const QString &text) { m_draft.keywordText = text; });
        return nullptr;
    }
    const QString &t = m_draft.completeType;
    if (t == QLatin1String("none"))
        return note(L("此事件需要手动标记完成", "This event needs manual completion"), QStringLiteral("EdCompleteNone"));
    if (t == QLatin1String("events")) return buildChecklist(side);
    if (t == QLatin1String("status")) return buildStatusEditor(side);
    if (t == QLatin1String("prompt"))
        return area(nullptr, QStringLiteral("EdCompletePrompt"), L("完成提示词", "Complete Prompt"),
                    L("请输入完成提示词", "Please enter the complete prompt"), 5, m_draft.completionPromptText,
                    [this](const QString &text) { m_draft.completionPromptText = text; });
    return nullptr;
}

// Builds the search field, the list of matching events and a chip for each selected one. The chips
// come from the selection and not from the filtered list, so a ticked event that the search hides
// stays selected and can still be removed.
QWidget *EventDialog::buildChecklist(Side side) {
    const QString prefix = side == Side::Unlock ? QStringLiteral("EdUnlock") : QStringLiteral("EdComplete");
    // These references name members of the form, not locals, so the handlers below may capture
    // them by reference and use them after this function has returned.
    Json &selection = side == Side::Unlock ? m_draft.unlockSelection : m_draft.completeSelection;
    QString &search = side == Side::Unlock ? m_unlockSearch : m_completeSearch;
    const std::optional<QString> own = m_draft.editedId();
    Json others = Json::array();
    // Leaves out the event being edited, so it cannot be made a condition of itself. Without an
    // edited id, the whole book is offered.
    for (const Json &e : m_events)
        if (!own || EventState::eventId(e) != own) others.push_back(e);
    if (others.empty())
        return note(L("没有可选择的其他事件", "No other events to select"), prefix + QStringLiteral("NoOthers"));

    auto *box = new QWidget;
    box->setObjectName(prefix + QStringLiteral("Checklist"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new QLabel(L("搜索事件", "Search Event"), box));
    auto *field = new QLineEdit(search, box);
    field->setObjectName(prefix + QStringLiteral("Search"));
    field->setPlaceholderText(L("请输入事件编号、标题或描述", "Please enter the event number, title or description"));
    field->addAction(AppIcons::feather(QStringLiteral("search"), AppTheme::colors().onSurfaceVariant),
                     QLineEdit::LeadingPosition);
    connect(field, &QLineEdit::textChanged, this, [this, &search](const QString &t) {
        search = t;
        // The rebuild deletes the very field that is emitting this signal, so it has to wait for
        // the event loop. The text is stored first because the new field is filled from it.
        QTimer::singleShot(0, this, [this] { rebuildConditions(); });
    });
    column->addWidget(field);

    auto *list = new QScrollArea(box);
    list->setObjectName(prefix + QStringLiteral("List"));
    list->setWidgetResizable(true);
    list->setMinimumHeight(160);
    list->setMaximumHeight(240);
    auto *rows = new QWidget(list);
    auto *rowColumn = new QVBoxLayout(rows);
    for (const Json &e : others) {
        if (!EventBookRules::checklistMatches(e, search)) continue;
        const QString id = EventState::eventId(e).value_or(QString());
        auto *check = new QCheckBox(EventBookRules::eventLine(e), rows);
        check->setObjectName(prefix + QStringLiteral("Row"));
        check->setProperty("eventId", id);
        check->setToolTip(str(e, "desp"));
        // Set before the signal is connected, so that showing an existing tick does not add the
        // event a second time.
        check->setChecked(hasId(selection, id));
        // The event and its id are captured by value, because the list being looped over is a
        // local that is gone when the box is toggled. A tick stores the complete record, and
        // removing it needs only the id.
        connect(check, &QCheckBox::toggled, this, [this, &selection, e, id](bool on) {
            if (on) selection.push_back(e);
            else removeId(selection, id);
            QTimer::singleShot(0, this, [this] { rebuildConditions(); });
        });
        rowColumn->addWidget(check);
        // Line breaks and runs of blanks become single spaces, so a long description fits one
        // line. The tooltip above keeps the full text.
        const QString desp = str(e, "desp").simplified();
        if (!desp.isEmpty()) {
            // The label is created empty because its own font metrics are needed to cut the text
            // to 420 pixels.
            auto *sub = plainLabel(QString(), rows, false);
            sub->setText(sub->fontMetrics().elidedText(desp, Qt::ElideRight, 420));
            sub->setStyleSheet(QStringLiteral("color: grey; margin-left: 24px;"));
            rowColumn->addWidget(sub);
        }
    }
    rowColumn->addStretch(1);
    list->setWidget(rows);
    column->addWidget(list);

    if (!selection.empty()) {
        column->addWidget(FormScreen::caption(L("已选择的事件:", "Selected Events:"), box));
        auto *chips = new QHBoxLayout;
        for (const Json &e : selection) {
            const QString id = EventState::eventId(e).value_or(QString());
            auto *chip = new QToolButton(box);
            chip->setObjectName(prefix + QStringLiteral("Chip"));
            chip->setText(EventBookRules::eventLine(e));
            chip->setIcon(AppIcons::feather(QStringLiteral("x"), AppTheme::colors().onSurface, 14));
            chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            // Right-to-left layout places the cross after the text, where a chip's remove mark is
            // expected.
            chip->setLayoutDirection(Qt::RightToLeft);
            // The id is copied because e refers into the selection, whose elements removeId
            // replaces.
            connect(chip, &QToolButton::clicked, this, [this, &selection, id] {
                removeId(selection, id);
                QTimer::singleShot(0, this, [this] { rebuildConditions(); });
            });
            chips->addWidget(chip);
        }
        chips->addStretch(1);
        column->addLayout(chips);
    } else {
        auto *n = plainLabel(L("请选择需要完成的事件", "Please select the event to complete"), box);
        n->setObjectName(prefix + QStringLiteral("SelectNote"));
        column->addWidget(n);
    }
    return box;
}

// Builds one card for each status row of the given side. The handlers keep the row's index and
// look the row up again on use, because adding or erasing rows can move the array's elements and
// leave a stored element reference dangling.
QWidget *EventDialog::buildStatusEditor(Side side) {
    const QString prefix = side == Side::Unlock ? QStringLiteral("EdUnlock") : QStringLiteral("EdComplete");
    Json &rows = side == Side::Unlock ? m_draft.unlockRows : m_draft.completeRows;
    auto *box = new QWidget;
    box->setObjectName(prefix + QStringLiteral("Status"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto *head = new QHBoxLayout;
    head->addWidget(FormScreen::caption(side == Side::Unlock ? L("状态条件", "Status Condition")
                                                             : L("状态条件：", "Status Condition:"),
                                        box),
                    1);
    auto *add = new QPushButton(AppIcons::feather(QStringLiteral("plus"), AppTheme::colors().onSurface),
                                L("添加条件", "Add Condition"), box);
    add->setObjectName(prefix + QStringLiteral("AddCondition"));
    connect(add, &QPushButton::clicked, this, [this, &rows] {
        rows.push_back(EventDraft::newStatusRow());
        QTimer::singleShot(0, this, [this] { rebuildConditions(); });
    });
    head->addWidget(add);
    column->addLayout(head);
    if (rows.empty()) {
        column->addWidget(note(L("请添加状态条件", "Please add status condition"), prefix + QStringLiteral("NoRows")));
        return box;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const Json &row = rows[i];
        auto *card = new QFrame(box);
        card->setObjectName(prefix + QStringLiteral("ConditionCard"));
        card->setFrameShape(QFrame::StyledPanel);
        auto *cardColumn = new QVBoxLayout(card);
        auto *cardHead = new QHBoxLayout;
        // The number shown is the index plus one, so rows 0 and 1 read #1 and #2. After the first
        // is deleted, the rebuild makes the former #2 the new #1.
        auto *label = new QLabel(L("条件 #", "Condition #") + QString::number(i + 1), card);
        label->setObjectName(prefix + QStringLiteral("ConditionTitle"));
        cardHead->addWidget(label, 1);
        auto *remove = AppIcons::toolButton(card, prefix + QStringLiteral("RemoveCondition"), QStringLiteral("trash-2"),
                                            AppTheme::colors().error, L("删除", "Delete"));
        connect(remove, &QToolButton::clicked, this, [this, &rows, i] {
            // Until the queued rebuild runs, old cards still carry old indices. With three rows,
            // removing one leaves two, and a late signal from the card with i = 2 fails this check
            // and does not reach past the end.
            if (i < rows.size()) rows.erase(rows.begin() + qsizetype(i));
            QTimer::singleShot(0, this, [this] { rebuildConditions(); });
        });
        cardHead->addWidget(remove);
        cardColumn->addLayout(cardHead);
        // Adds a labelled field for one member of the row; a missing member shows as empty. The
        // key is captured as a pointer, which is sound because the callers pass string literals.
        auto field = [&](const char *key, const QString &labelText, const QString &name) {
            cardColumn->addWidget(new QLabel(labelText, card));
            const auto it = row.find(key);
            auto *f = new QLineEdit(it == row.end() ? QString() : EventState::valueText(*it), card);
            f->setObjectName(name);
            // Only an edited field becomes text; an untouched one is written back as read.
            connect(f, &QLineEdit::textEdited, this, [&rows, i, key](const QString &t) {
                if (i < rows.size()) rows[i][key] = fromQString(t);
            });
            cardColumn->addWidget(f);
        };
        field("key", L("键", "Key"), prefix + QStringLiteral("Key"));
        cardColumn->addWidget(new QLabel(L("操作符", "Operator"), card));
        auto *op = new QComboBox(card);
        op->setObjectName(prefix + QStringLiteral("Operator"));
        for (const QString &code : EventDraft::operators()) op->addItem(EventChecker::operatorLabel(code), code);
        // A row whose operator is missing or not a string is shown as "eq". This affects only the
        // picker: the row itself changes when the user picks an operator.
        const QString current = row.contains("op") && row["op"].is_string() ? toQString(row["op"].get<std::string>())
                                                                            : QStringLiteral("eq");
        op->setCurrentIndex(op->findData(current));
        connect(op, &QComboBox::activated, this, [this, &rows, i, op](int) {
            if (i < rows.size()) rows[i]["op"] = fromQString(op->currentData().toString());
            // The operator decides whether the value field exists, so the cards are rebuilt after
            // each choice.
            QTimer::singleShot(0, this, [this] { rebuildConditions(); });
        });
        cardColumn->addWidget(op);
        // "empty" and "notempty" compare with nothing, so they get no value field. A value already
        // in the row is left there and shows again after a switch to another operator.
        if (current != QLatin1String("empty") && current != QLatin1String("notempty"))
            field("value", L("值", "Value"), prefix + QStringLiteral("Value"));
        column->addWidget(card);
    }
    return box;
}

// The draft checks itself against m_events and returns an outcome; anything but Ok tells the user
// why and returns before the store callback runs, with the form still open. A call made while a
// store is in progress returns at once, so a double click does not store twice.
QCoro::Task<> EventDialog::save() {
    if (m_saving) co_return;
    // The form can be destroyed while the store is awaited. This pointer then turns null, and the
    // check after the await ends the coroutine before it touches a member.
    QPointer<EventDialog> self(this);
    const EventDraft::Outcome out = m_draft.save(m_events);
    using Status = EventDraft::Outcome::Status;
    switch (out.status) {
    case Status::NotInteger:
        ToastUtils::showWarning(L("事件编号必须是整数", "Event number must be an integer"));
        co_return;
    case Status::EmptyTitle: ToastUtils::showWarning(L("事件标题不能为空", "Event title cannot be empty")); co_return;
    case Status::NumberClash: co_await showConflict(out.number, str(out.clash, "title")); co_return;
    case Status::Ok: break;
    }
    m_saving = true;
    bool ok = false;
    // Without a callback, ok stays false and the form stays open. The same happens when the store
    // reports failure, so the user's input is kept and can be saved again.
    if (m_save) ok = co_await m_save(out.record);
    if (!self) co_return;
    m_saving = false;
    if (ok) ScreenHost::close(this);
}

// Tells the user which event already holds the number, then waits for the dialog to close. It
// changes nothing in the draft; the user returns to the form to enter another number.
QCoro::Task<> EventDialog::showConflict(qint64 number, QString title) {
    const DialogFrame::Frame frame = DialogFrame::make(this, QStringLiteral("EdConflictDialog"),
                                                       L("编号冲突", "Number Conflict"));
    const QString n = QString::number(number);
    const QString first = L(QStringLiteral("编号 ") + n + QStringLiteral(" 已被以下事件使用: ") + title,
                            QStringLiteral("Number ") + n + QStringLiteral(" is used by the following event: ") + title);
    for (const QString &text : {first, title, L("请修改事件编号后重试。", "Please modify event number and retry.")})
        frame.addText(text, QStringLiteral("EdConflictLine"));
    frame.addButton(QStringLiteral("EdConflictBack"), L("返回修改", "Return to modify"));
    co_await DialogAwait::show(frame.dialog);
}
