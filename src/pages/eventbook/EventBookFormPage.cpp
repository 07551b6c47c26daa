/*
 * Builds the input fields for a book's metadata and turns them into a stored record. The
 * constructor fills the fields from the given book, or from an empty object, and wires the base
 * form's leave and save signals. save() checks the input, assembles a record and awaits the
 * storage write. On success it calls the opener's callback and closes the page; m_saving keeps a
 * second save out while a write is pending.
 */
#include "pages/eventbook/EventBookFormPage.h"

#include "core/FireAndForget.h"
#include "core/Uuid.h"
#include "l10n/L.h"
#include "pages/eventbook/EventBookWidgets.h"
#include "platform/Preferences.h"
#include "services/events/EventBookRules.h"
#include "services/storage/StorageService.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
FormScreen::Options formOptions(bool edit) {
    return FormScreen::Options::named(edit ? L("编辑事件书", "Edit Event Book") : L("添加事件书", "Add Event Book"),
                                      QStringLiteral("EventBookFormTitle"), QStringLiteral("EventBookFormSave"));
}
} // namespace

// The base class is initialized first, so formOptions reads book.has_value() before the member
// initializer moves the book away.
EventBookFormPage::EventBookFormPage(std::optional<Json> book, std::function<void()> onSaved, QWidget *parent)
    : FormScreen(formOptions(book.has_value()), parent), m_book(std::move(book)), m_onSaved(std::move(onSaved)) {
    setObjectName(QStringLiteral("EventBookFormPage"));
    const bool edit = m_book.has_value();
    connect(this, &FormScreen::leaveRequested, this, [this] { ScreenHost::close(this); });
    connect(this, &FormScreen::saveRequested, this, [this] { fireAndForget(save()); });
    QWidget *body = this->body();
    QVBoxLayout *column = this->column();
    auto field = [&](const QString &name, const QString &label, const QString &hint, const QString &value) {
        auto *l = new QLabel(label, body);
        l->setObjectName(name + QStringLiteral("Label"));
        column->addWidget(l);
        auto *f = new QLineEdit(value, body);
        f->setObjectName(name);
        f->setPlaceholderText(hint);
        column->addWidget(f);
        return f;
    };
    // With no book an empty object takes its place, so the same metaText reads serve both modes.
    const Json b = m_book.value_or(Json::object());
    m_name = field(QStringLiteral("EventBookFormName"), edit ? L("事件名称", "Event Name") : L("名称", "Name"),
                   edit ? L("请输入事件名称", "Please enter the event name")
                        : L("请输入事件书名称", "Please enter the event book name"),
                   EventBookRules::metaText(b, "name"));
    m_author = field(QStringLiteral("EventBookFormAuthor"), L("作者", "Author"),
                     L("请输入作者名称（可选）", "Please enter the author name (optional)"),
                     EventBookRules::metaText(b, "author"));
    m_link = field(QStringLiteral("EventBookFormLink"), L("作者链接", "Author Link"),
                   L("请输入作者链接（HTTP或mailto）", "Please enter the author link (HTTP or mailto)"),
                   EventBookRules::metaText(b, "author_link"));
    TextareaWithFullScreen::Options options;
    options.labelText = L("事件书说明", "Event Book Description");
    options.hintText = L("请输入事件书说明", "Please enter the event book description");
    options.maxLines = 10;
    m_desp = new TextareaWithFullScreen(options, body);
    m_desp->setObjectName(QStringLiteral("EventBookFormDesp"));
    m_desp->setText(EventBookRules::metaText(b, "desp"));
    column->addWidget(m_desp);
    column->addStretch(1);
}

QCoro::Task<> EventBookFormPage::save() {
    if (m_saving) co_return;
    // The page can be destroyed while the write is awaited; this pointer then turns null.
    QPointer<EventBookFormPage> self(this);
    const QString name = m_name->text();
    const QString link = m_link->text();
    if (name.isEmpty()) {
        ToastUtils::showWarning(L("事件书名称不能为空", "Event book name cannot be empty"));
        co_return;
    }
    if (!EventBookRules::authorLinkAccepted(link)) {
        ToastUtils::showWarning(L("作者链接必须以http://、https://或mailto:开头",
                                  "Author link must start with http://, https:// or mailto:"));
        co_return;
    }
    Json meta = Json::object();
    meta["name"] = fromQString(name);
    meta["author"] = fromQString(m_author->text());
    meta["author_link"] = fromQString(link);
    meta["desp"] = fromQString(m_desp->text());
    // The record is put together afresh from id, meta and events; nothing else of m_book is
    // carried over.
    Json record = Json::object();
    // Raised after the checks, so rejected input can't leave the form locked.
    m_saving = true;
    bool ok = false;
    StorageService storage(Preferences::instance());
    if (m_book) {
        record["id"] = m_book->value("id", Json());
        record["meta"] = std::move(meta);
        // A missing or null event list is written as an empty array; an existing list passes
        // through unchanged, since the form edits just the metadata.
        const Json events = m_book->value("events", Json());
        record["events"] = events.is_null() ? Json::array() : events;
        ok = co_await storage.eventBooks().updateEventBook(record);
    } else {
        record["id"] = fromQString(uuidV4());
        record["meta"] = std::move(meta);
        record["events"] = Json::array();
        ok = co_await storage.eventBooks().saveEventBook(record);
    }
    // No member may be read once the page is gone, so the callback is skipped too, even if the
    // write succeeded.
    if (!self) co_return;
    // Lowered before the result is tested, so a failed write can be retried from the open form.
    m_saving = false;
    if (!ok) {
        ToastUtils::showError(L("保存事件书失败", "Failed to save event book"));
        co_return;
    }
    // The callback runs before the close, so an opener that waits for the page to close finds its
    // flag already set.
    if (m_onSaved) m_onSaved();
    ScreenHost::close(this);
}
