/*
 * Takes the world book out of a card, renders its entries as one text and hands that to the
 * knowledge book store as a file. run reports each stage through onStep just before starting it,
 * and adding the book is its last step. A card with no book or no entries ends early with the
 * default NoEntries result and no exception.
 */
#include "services/cards/WorldBookImport.h"

#include "core/SafePath.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "services/storage/KnowledgeBookStore.h"
#include "services/storage/StorageFiles.h"
#include "services/storage/StorageService.h"
#include "utils/cards/WorldBook.h"

#include <QFileInfo>
#include <QTemporaryDir>

namespace WorldBookImport {

QString stepText(Step step) {
    switch (step) {
    case Step::Started: return L("正在导入世界书，请稍候...", "Importing world book, please wait...");
    case Step::ProcessingContent: return L("正在处理世界书内容...", "Processing world book content...");
    case Step::CreatingTemporaryFile: return L("正在创建临时文件...", "Creating temporary file...");
    case Step::ImportingBook: return L("正在导入知识库...", "Importing knowledge book...");
    }
    return {};
}

QCoro::Task<Result> run(StorageService &storage, Json data, std::function<void(Step)> onStep) {
    const auto step = [&onStep](Step s) {
        if (onStep) onStep(s);
    };
    step(Step::Started);
    const Json *book = WorldBook::bookOf(data);
    Result result;
    // Started has already been reported here, so the caller can get NoEntries after seeing that
    // one step.
    if (!book) co_return result;
    const std::vector<Json> entries = WorldBook::entries(*book);
    if (entries.empty()) co_return result;

    const QString characterName = WorldBook::characterName(data);
    // A book of the same name in the same millisecond takes the next one.
    const QString library = KnowledgeBookStore::getVectorBookDirectory();
    qint64 ms = Clock::nowMillis();
    QString fileName;
    do {
        fileName = WorldBook::fileName(characterName, WorldBook::bookName(*book), ms++);
    } while (QFileInfo::exists(library + QLatin1Char('/') + fileName));

    step(Step::ProcessingContent);
    const QString text = WorldBook::text(entries, characterName);

    step(Step::CreatingTemporaryFile);
    // The folder is a local of the coroutine, so it outlives the await below and is deleted with
    // its file when run ends, by return or by exception.
    QTemporaryDir folder(DataRoot::temporaryRoot() + QStringLiteral("/world_book_XXXXXX"));
    if (!folder.isValid()) throw std::runtime_error(folder.errorString().toStdString());
    const QString path = safeChildPath(folder.path(), fileName);
    StorageFiles::writeAtomically(path, text.toUtf8());

    step(Step::ImportingBook);
    co_await storage.knowledgeBooks().addKnowledgeBook(path);
    result.outcome = Outcome::Imported;
    result.fileName = fileName;
    co_return result;
}

} // namespace WorldBookImport
