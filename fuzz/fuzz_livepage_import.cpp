// The LivePage import reader and the reader of a model's LivePage answer. The whole input is an
// imported file; as text it is also an answer that fills the editor's form. Whatever the file,
// the reader answers values or a problem and never throws; values it gives export and read back.

#include "core/Json.h"
#include "core/OutsideName.h"
#include "services/livepage_editor/LivePageForm.h"
#include "services/livepage_editor/LivePageImport.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const LivePageImport::Read read = LivePageImport::read(input);
    if (read.problem == LivePageImport::Problem::None) {
        // An accepted slug always makes a plain file name; the name holds no control character
        // or override.
        if (!LivePageForm::isValidSlug(read.values.slug)) std::abort();
        if (cleanOutsideName(read.values.name) != read.values.name) std::abort();
        LivePageFields f;
        f.name = read.values.name;
        f.slug = read.values.slug;
        f.htmlCode = read.values.htmlCode;
        f.icon = read.values.icon.value_or(QString());
        f.showIcon = read.values.showIcon;
        f.dataDefine = read.values.dataDefine.value_or(QString());
        f.dataDemo = read.values.dataDemo.value_or(QString());
        f.note = read.values.note.value_or(QString());
        (void)dumpJson(LivePageForm::exportObject(f));
        (void)dumpJson(LivePageForm::currentConfig(f));
        (void)LivePageForm::previewData(f.dataDemo);
    }
    if (const std::optional<LivePageFields> form = LivePageForm::fromAnswer(QString::fromUtf8(input))) {
        (void)LivePageForm::saveProblem(*form);
        (void)LivePageForm::tagText(*form);
    }
    return 0;
}
