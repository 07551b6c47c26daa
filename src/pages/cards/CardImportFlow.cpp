#include "pages/cards/CardImportFlow.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/cards/CardDialogs.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/roles/RoleListPage.h"
#include "platform/FilePicker.h"
#include "platform/Preferences.h"
#include "services/cards/CardDownload.h"
#include "services/cards/WorldBookImport.h"
#include "services/roles/RolePictures.h"
#include "services/roles/RoleRecord.h"
#include "services/storage/StorageFiles.h"
#include "services/storage/StorageService.h"
#include "utils/cards/CardJson.h"
#include "utils/cards/CardPngScan.h"
#include "utils/cards/CardReader.h"
#include "utils/cards/PngProcessor.h"
#include "utils/cards/WorldBook.h"
#include "widgets/navigation/FeatureOpeners.h"
#include "widgets/toast/ToastUtils.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>

namespace CardImportFlow {

namespace {

CardImportFlow::EditorOpener &editorSlot() {
    static CardImportFlow::EditorOpener opener;
    return opener;
}

// Resumes its waiter when the page has loaded its list, failed to, or is gone.
class LoadWait : public QObject {
    Q_OBJECT
public:
    explicit LoadWait(RoleListPage *page) {
        connect(page, &RoleListPage::rolesChanged, this, [this, page] {
            if (page->isLoaded() || !page->loadError().isEmpty()) emit done();
        });
        connect(page, &QObject::destroyed, this, &LoadWait::done);
    }
signals:
    void done();
};

// True once the page holds its list; false when the page is gone.
QCoro::Task<bool> waitLoaded(QPointer<RoleListPage> page) {
    if (page && !page->isLoaded() && page->loadError().isEmpty()) {
        auto wait = std::make_unique<LoadWait>(page.data());
        co_await qCoro(wait.get(), &LoadWait::done);
    }
    if (!page) co_return false;
    if (!page->isLoaded())
        throw RoleError(L("角色列表读取失败: ", "Role list could not be read: ") + page->loadError());
    co_return true;
}

// Refuses a file over the card limit before it is read.
void checkSize(const QString &file) {
    const QFileInfo info(file);
    if (info.isFile() && info.size() > CardJson::kMaxCardBytes)
        throw RoleError(L("文件过大（超过 64 MB）", "File too large (more than 64 MB)"));
}

QByteArray readFile(const QString &file) {
    checkSize(file);
    return StorageFiles::readAll(file);
}

// A file this large is read and decoded on a worker, with a note that it is being read.
bool readOnWorker(const QString &file) {
    if (QFileInfo(file).size() <= PngProcessor::kWorkerThreshold) return false;
    ToastUtils::showInfo(L("正在读取角色卡，请稍候...", "Reading the role card, please wait..."));
    return true;
}

// The Roles tab's search over a file; a large one is read and searched on a worker.
QCoro::Task<CardPngScan::Result> scanFile(QString file) {
    checkSize(file);
    if (!readOnWorker(file)) co_return CardPngScan::scan(readFile(file));
    // The failure crosses back as text. The future is made outside the awaited expression
    // (temporaries there are not safe across the suspension with this compiler).
    QFuture<std::pair<CardPngScan::Result, QString>> work = QtConcurrent::run(
        [file]() -> std::pair<CardPngScan::Result, QString> {
            try {
                return {CardPngScan::scan(StorageFiles::readAll(file)), QString()};
            } catch (const std::exception &e) {
                return {CardPngScan::Result(), QString::fromUtf8(e.what())};
            }
        });
    auto result = co_await work;
    if (!result.second.isEmpty()) throw std::runtime_error(result.second.toStdString());
    co_return std::move(result.first);
}

// A JSON card file read and parsed; a large one on a worker (a card of tens of megabytes takes
// seconds), so the window answers meanwhile. Throws the parser's message.
QCoro::Task<Json> readJsonCard(QString file) {
    checkSize(file);
    const auto parse = [](const QByteArray &bytes) -> std::pair<std::optional<Json>, QString> {
        QString error;
        std::optional<Json> card = CardJson::parse(bytes, &error);
        return {std::move(card), error};
    };
    std::pair<std::optional<Json>, QString> read;
    if (!readOnWorker(file)) {
        read = parse(readFile(file));
    } else {
        // The failure crosses back as text; the future is made outside the awaited expression.
        QFuture<std::pair<std::optional<Json>, QString>> work = QtConcurrent::run(
            [file, parse]() -> std::pair<std::optional<Json>, QString> {
                try {
                    return parse(StorageFiles::readAll(file));
                } catch (const std::exception &e) {
                    return {std::nullopt, QString::fromUtf8(e.what())};
                }
            });
        read = co_await work;
    }
    if (!read.first) throw std::runtime_error(read.second.toStdString());
    co_return std::move(*read.first);
}

// The answer to the same-name question: whether to go on, and the id of the listed role of
// that name that the user chose to overwrite.
struct Overwrite {
    bool proceed = true;
    std::optional<QString> storedId;
};
QCoro::Task<Overwrite> checkSameName(QPointer<RoleListPage> page, const Json &card) {
    Overwrite out;
    const QString name = CardReader::duplicateCheckName(card);
    // A nameless card is no match for a nameless role: the editor asks for a name anyway.
    if (name.isEmpty() || !page) co_return out;
    std::optional<QString> id;
    for (const Json &role : page->roles())
        if (role.is_object() && role.contains("name") && RoleRecord::text(role, "name") == name) {
            id = RoleRecord::text(role, "id");
            break;
        }
    if (!id) co_return out;
    out.proceed = co_await CardDialogs::askOverwrite(page->window(), name);
    if (!page) out.proceed = false;
    if (out.proceed && !id->isEmpty()) out.storedId = id;
    co_return out;
}

QString errorOf(const std::exception &e) { return RolePictures::errorText(e); }

void openEditor(QWidget *context, const Json &initial, std::function<void(const Json &)> onSave) {
    if (editorSlot()) {
        editorSlot()(context, initial, std::move(onSave));
        return;
    }
    RoleConfigDialog::open(context, initial, std::move(onSave));
}

} // namespace

void setEditorForTests(EditorOpener opener) { editorSlot() = std::move(opener); }

QCoro::Task<> handleImport(QPointer<RoleListPage> page) {
    if (!page) co_return;
    QString file;
    try {
        const QStringList picked = FilePicker::instance().openFiles(
            page->window(), L("选择角色卡", "Select role card"),
            L("角色卡", "Role card") + QStringLiteral(" (*.png *.PNG *.json *.JSON)"), false);
        if (!picked.isEmpty()) file = picked.first();
    } catch (const std::exception &e) {
        ToastUtils::showError(L("选择文件时发生错误: ", "Select file error: ") + errorOf(e));
        co_return;
    }
    if (file.isEmpty() || !page) co_return;
    const QString name = QFileInfo(file).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (extension == QLatin1String("png")) {
        try {
            co_await processPngFile(page, file);
        } catch (const std::exception &e) {
            ToastUtils::showError(L("处理PNG文件时发生错误: ", "Process PNG file error: ") + errorOf(e));
        }
    } else if (extension == QLatin1String("json")) {
        try {
            co_await processJsonFile(page, file);
        } catch (const std::exception &e) {
            ToastUtils::showError(L("处理JSON文件时发生错误: ", "Process JSON file error: ") + errorOf(e));
        }
    }
}

QCoro::Task<> handleScanQR(QPointer<RoleListPage> page) {
    if (!page) co_return;
    try {
        const FeatureOpeners::QrScanner scanner = FeatureOpeners::qrScanner();
        if (!scanner) co_return;
        const std::optional<QString> value = co_await scanner(page->window());
        if (!value || !page) co_return;
        ToastUtils::showInfo(L("正在处理扫描结果，请稍等...", "Processing scan result, please wait..."));
        co_await processUrlResource(page, *value);
    } catch (const std::exception &e) {
        ToastUtils::showError(L("处理扫描结果时发生错误: ", "Processing scan result failed: ") + errorOf(e));
    }
}

QCoro::Task<> importFromUrl(QPointer<RoleListPage> page, QString address) {
    QString failure;
    try {
        co_await processUrlResource(page, address);
    } catch (const std::exception &e) {
        failure = errorOf(e);
    }
    if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
}

QCoro::Task<> processPngFile(QPointer<RoleListPage> page, QString file) {
    CardPngScan::Result scan = co_await scanFile(file);
    if (!scan.decodes) throw RoleError(L("无法解码PNG图片", "Failed to decode PNG file"));
    if (!scan.card) throw RoleError(L("未找到角色数据", "No role data found"));
    Json card = std::move(*scan.card);
    if (scan.needsV3Note) CardPngScan::appendV3Note(card, CardPngScan::v3Note());
    (void)CardReader::roleFields(card); // a card beyond the bounds fails before any question
    const Overwrite overwrite = co_await checkSameName(page, card);
    if (!overwrite.proceed || !page) co_return;
    OpenOptions options;
    options.picture = file;
    options.storedId = overwrite.storedId;
    co_await openRoleConfigWithImportedData(page, std::move(card), std::move(options));
}

QCoro::Task<> processJsonFile(QPointer<RoleListPage> page, QString file) {
    Json card = co_await readJsonCard(file);
    if (!card.is_object()) throw CardFormatError(CardReader::notAnObject());
    (void)CardReader::roleFields(card); // a field of the wrong type or beyond the bounds fails before any question
    // Asked where the PNG file asks: before the world book and the editor, not only at Save.
    const Overwrite overwrite = co_await checkSameName(page, card);
    if (!overwrite.proceed || !page) co_return;
    OpenOptions options;
    options.storedId = overwrite.storedId;
    co_await openRoleConfigWithImportedData(page, std::move(card), std::move(options));
}

QCoro::Task<> processUrlResource(QPointer<RoleListPage> page, QString address) {
    CardDownload::Result fetched = co_await CardDownload::fetch(address);
    if (!fetched.pngFile.isEmpty()) {
        co_await processPngFile(page, fetched.pngFile);
        co_return;
    }
    Json card = std::move(*fetched.json);
    (void)CardReader::roleFields(card); // not an object, a field of the wrong type or beyond the bounds
    const Overwrite overwrite = co_await checkSameName(page, card);
    if (!overwrite.proceed || !page) co_return;
    OpenOptions options;
    options.storedId = overwrite.storedId;
    co_await openRoleConfigWithImportedData(page, std::move(card), std::move(options));
}

QCoro::Task<> openRoleConfigWithImportedData(QPointer<RoleListPage> page, Json card, OpenOptions options) {
    const bool loaded = co_await waitLoaded(page);
    if (!loaded) co_return;
    Json role = CardReader::roleFields(card);
    const CardReader::Shape shape = CardReader::shapeOf(card);
    if (shape == CardReader::Shape::V2 || shape == CardReader::Shape::V3) {
        // The card is not read again: its data moves on (a large world book is not copied).
        const auto data = card.find("data");
        if (data != card.end() && data->is_object() && data->contains("character_book"))
            co_await handleCharacterBook(QPointer<QWidget>(page.data()), std::move(*data));
    }
    if (!page) co_return;
    if (options.picture) role["imported_image"] = fromQString(*options.picture);
    if (options.storedId) role["id"] = fromQString(*options.storedId);
    QPointer<RoleListPage> target = page;
    auto onSaved = std::move(options.onSaved);
    // The editor keeps its save action until it is destroyed, and with it what the import holds.
    openEditor(page.data(), role, [target, onSaved, held = std::move(options.heldWhileOpen)](const Json &saved) {
        if (target) target->acceptCreatedRole(saved);
        if (onSaved) onSaved(saved);
    });
}

QCoro::Task<> handleCharacterBook(QPointer<QWidget> context, Json data) {
    if (!WorldBook::bookOf(data) || !context) co_return;
    const bool accepted = co_await CardDialogs::askWorldBook(context->window());
    if (!accepted || !context) co_return;
    QString failure;
    try {
        StorageService storage(Preferences::instance());
        const WorldBookImport::Result result = co_await WorldBookImport::run(
            storage, std::move(data),
            [](WorldBookImport::Step step) { ToastUtils::showInfo(WorldBookImport::stepText(step)); });
        if (result.outcome == WorldBookImport::Outcome::NoEntries) {
            ToastUtils::showWarning(L("世界书中没有任何条目", "World book has no entries"));
            co_return;
        }
    } catch (const std::exception &e) {
        failure = errorOf(e);
        qWarning().noquote() << "CardImportFlow - the world book could not be imported:" << failure;
    }
    if (!failure.isEmpty()) {
        ToastUtils::showError(L("导入世界书时发生错误: ", "Importing world book error: ") + failure);
        co_return;
    }
    if (context) co_await CardDialogs::showWorldBookImported(context->window());
}

} // namespace CardImportFlow

#include "CardImportFlow.moc"
