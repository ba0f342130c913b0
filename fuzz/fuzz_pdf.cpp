// Any bytes as a PDF: open, draw each of the first pages small, read their text, save, and open
// what was saved. A failure must come back as pdf::Error; anything else (a crash, a sanitizer
// report, another exception) is a finding.

#include "pdf/Document.h"
#include "pdf/Pixels.h"
#include "pdf/RenderLimits.h"
#include "pdf/TextPage.h"
#include "pdf/Writer.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace parvel::pdf;

namespace {

constexpr int kPagesTried = 3;

void readPages(const Document& doc)
{
    const int count = doc.pageCount();
    for (int i = 0; i < count && i < kPagesTried; ++i) {
        try {
            const Page page = doc.page(i);
            PixelOptions options;
            options.scale = 0.1;
            renderPixels(page, options);
            TextPage::load(page).text();
        } catch (const Error&) {
        }
    }
}

} // namespace

// Tighter drawing limits than the program's keep slow inputs (decompression bombs just under the
// memory limit, say) from eating the fuzzing time; the limits themselves are what is tested.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setRenderLimits({std::chrono::milliseconds(2000), size_t(64) << 20});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The last byte picks whether the document is edited before it is saved: the edited and the
    // unedited save take different paths.
    const bool edit = data[size - 1] & 1;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Document doc;
    try {
        doc = Document::openData(bytes);
    } catch (const Error&) {
        return 0;
    }
    readPages(doc);
    QByteArray saved;
    try {
        if (edit)
            doc.setInfo(QStringLiteral("Title"), QStringLiteral("fuzz"));
        saved = writeToBytes(doc);
    } catch (const Error&) {
        return 0;
    }
    // What was saved must open again.
    try {
        const Document again = Document::openData(saved);
        readPages(again);
    } catch (const Error& e) {
        if (e.kind() != Error::Kind::NeedsPassword) {
            std::fprintf(stderr, "The saved copy doesn't open: %s\n", qPrintable(e.message()));
            if (const char* dump = std::getenv("PARVEL_FUZZ_DUMP")) {
                if (FILE* f = std::fopen(dump, "wb")) {
                    std::fwrite(saved.constData(), 1, size_t(saved.size()), f);
                    std::fclose(f);
                }
            }
            std::abort();
        }
    }
    return 0;
}
