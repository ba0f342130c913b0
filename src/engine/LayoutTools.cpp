// The tools that lay pages out anew: several pages on one sheet, booklets for folding, pages of
// several files woven together, and files cut to a size limit. Each source page becomes a form
// XObject (qpdf keeps its rotation and boxes in the form's matrix) placed on the new sheet, so
// text and drawings stay vectors.
#include "engine/QpdfFiles.h"
#include "engine/ToolJob.h"

#include <QFile>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <numeric>

namespace parvel {

namespace {

struct SheetSize {
    double width = 0, height = 0;
};

// The size a page shows at (its crop box, turned by its rotation), in points.
SheetSize shownSize(QPDFPageObjectHelper page)
{
    const auto box = page.getCropBox(false, false).getArrayAsRectangle();
    SheetSize size{std::abs(box.urx - box.llx), std::abs(box.ury - box.lly)};
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    if (rotate.isInteger() && std::abs(rotate.getIntValue()) % 180 == 90)
        std::swap(size.width, size.height);
    if (size.width < 1 || size.height < 1)
        return {612, 792};
    return size;
}

// The sheet for the "pageSize" option: the first page's own size, or a paper size.
SheetSize sheetFor(const ToolJob& job, QPDFPageObjectHelper first)
{
    const QString paper = job.text(QStringLiteral("pageSize"), QStringLiteral("auto"));
    if (paper == QLatin1String("a4"))
        return {595.28, 841.89};
    if (paper == QLatin1String("letter"))
        return {612, 792};
    return shownSize(first);
}

// Builds sheets on `out` from pages of the sources; a cell may be empty (-1).
class SheetMaker {
public:
    explicit SheetMaker(QPDF& out) : m_out(out), m_helper(out) {}

    struct Cell {
        QPDFPageObjectHelper* page = nullptr; // none: the cell stays blank
        double x = 0, y = 0, width = 0, height = 0;
    };

    void addSheet(const SheetSize& size, const std::vector<Cell>& cells, bool border)
    {
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle sheet = m_out.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 " + number(size.width) + " " +
                                    number(size.height) + "] >>"));
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        sheet.replaceKey("/Resources", resources);
        QPDFPageObjectHelper helper(sheet);
        std::string content;
        int n = 0;
        for (const Cell& cell : cells) {
            if (border) {
                content += "q 0.5 w 0.6 G " + number(cell.x) + " " + number(cell.y) + " " +
                           number(cell.width) + " " + number(cell.height) + " re S Q\n";
            }
            if (!cell.page)
                continue;
            QPDFObjectHandle form = m_out.copyForeignObject(cell.page->getFormXObjectForPage(true));
            const std::string name = "/Pg" + std::to_string(n++);
            xobjects.replaceKey(name, form);
            // A hairline of white space keeps neighbouring pages from touching.
            const double gap = std::min(cell.width, cell.height) * 0.02;
            QPDFObjectHandle::Rectangle rect(cell.x + gap, cell.y + gap, cell.x + cell.width - gap,
                                             cell.y + cell.height - gap);
            content += helper.placeFormXObject(form, name, rect, false, true, true);
        }
        sheet.replaceKey("/Contents", QPDFObjectHandle::newStream(&m_out, content));
        m_helper.addPage(helper, false);
    }

    static std::string number(double v) { return QByteArray::number(v, 'f', 2).toStdString(); }

private:
    QPDF& m_out;
    QPDFPageDocumentHelper m_helper;
};

QJsonArray nUpPdf(ToolJob& job)
{
    auto source = openQpdf(job.inputs.value(0), job.text(QStringLiteral("password")));
    auto pages = pagesOf(*source);
    if (pages.empty())
        throw ToolFailure(QStringLiteral("corrupt"));
    const int perSheet = job.text(QStringLiteral("perSheet"), QStringLiteral("4")).toInt();
    if (perSheet < 2 || perSheet > 16)
        throw ToolFailure(QStringLiteral("badLayout"));
    const bool down = job.text(QStringLiteral("order")) == QLatin1String("down");
    const bool border = job.flag(QStringLiteral("border"), false);

    // The grid and the sheet's way round that draw the pages largest.
    const SheetSize paper = sheetFor(job, pages[0]);
    const SheetSize page = shownSize(pages[0]);
    int cols = 1, rows = perSheet;
    SheetSize sheet = paper;
    double best = 0;
    for (int c = 1; c <= perSheet; ++c) {
        if (perSheet % c != 0)
            continue;
        const int r = perSheet / c;
        for (const bool landscape : {false, true}) {
            const SheetSize s = landscape ? SheetSize{std::max(paper.width, paper.height),
                                                      std::min(paper.width, paper.height)}
                                          : SheetSize{std::min(paper.width, paper.height),
                                                      std::max(paper.width, paper.height)};
            const double scale = std::min(s.width / c / page.width, s.height / r / page.height);
            if (scale > best * 1.0001) {
                best = scale;
                cols = c;
                rows = r;
                sheet = s;
            }
        }
    }

    auto out = emptyQpdf();
    SheetMaker maker(*out);
    const int count = static_cast<int>(pages.size());
    const double cellW = sheet.width / cols, cellH = sheet.height / rows;
    for (int first = 0; first < count; first += perSheet) {
        std::vector<SheetMaker::Cell> cells;
        for (int k = 0; k < perSheet && first + k < count; ++k) {
            const int col = down ? k / rows : k % cols;
            const int row = down ? k % rows : k / cols;
            cells.push_back({&pages[static_cast<size_t>(first + k)], col * cellW,
                             sheet.height - (row + 1) * cellH, cellW, cellH});
        }
        maker.addSheet(sheet, cells, border);
        job.progress(0, 1, 0.9 * std::min(1.0, double(first + perSheet) / count));
    }
    writeQpdf(*out, job.outputPath(0), {.preserveEncryption = false});
    return {named(job.baseName(0) + QStringLiteral(" (%1-up).pdf").arg(perSheet))};
}

// Sheets for saddle stitching: printed on both sides, stacked, folded in the middle, the pages
// read in order. The page count is made up to a multiple of four with blank pages at the end.
QJsonArray bookletPdf(ToolJob& job)
{
    auto source = openQpdf(job.inputs.value(0), job.text(QStringLiteral("password")));
    auto pages = pagesOf(*source);
    if (pages.empty())
        throw ToolFailure(QStringLiteral("corrupt"));
    const bool rightBound = job.text(QStringLiteral("binding")) == QLatin1String("right");
    const SheetSize paper = sheetFor(job, pages[0]);
    // Two pages side by side: twice the page's own size, or the paper turned the long way.
    const bool own =
        job.text(QStringLiteral("pageSize"), QStringLiteral("auto")) == QLatin1String("auto");
    const SheetSize sheet =
        own ? SheetSize{2 * paper.width, paper.height}
            : SheetSize{std::max(paper.width, paper.height), std::min(paper.width, paper.height)};
    const int count = static_cast<int>(pages.size());
    const int padded = (count + 3) / 4 * 4;
    const auto pageAt = [&](int i) -> QPDFPageObjectHelper* {
        return i < count ? &pages[static_cast<size_t>(i)] : nullptr;
    };
    auto out = emptyQpdf();
    SheetMaker maker(*out);
    const double half = sheet.width / 2;
    for (int i = 0; i < padded / 2; ++i) {
        // Front sides (even i) carry the last unplaced page on the left; backs mirror them.
        int left = i % 2 == 0 ? padded - 1 - i : i;
        int right = i % 2 == 0 ? i : padded - 1 - i;
        if (rightBound)
            std::swap(left, right);
        maker.addSheet(sheet,
                       {{pageAt(left), 0, 0, half, sheet.height},
                        {pageAt(right), half, 0, half, sheet.height}},
                       false);
        job.progress(0, 1, 0.9 * (i + 1) / (padded / 2));
    }
    writeQpdf(*out, job.outputPath(0), {.preserveEncryption = false});
    return {named(job.baseName(0) + QStringLiteral(" (booklet).pdf"))};
}

// Pages taken in turn from each file, `take` at a time, until every file is used up.
QJsonArray mixPages(ToolJob& job, int take, bool reverseSecond, const QString& suffix)
{
    std::vector<std::unique_ptr<QPDF>> sources;
    std::vector<std::vector<QPDFPageObjectHelper>> lists;
    const QString password = job.text(QStringLiteral("password"));
    for (const QString& input : job.inputs) {
        sources.push_back(openQpdf(input, password));
        lists.push_back(pagesOf(*sources.back()));
    }
    if (reverseSecond && lists.size() > 1)
        std::reverse(lists[1].begin(), lists[1].end());
    auto out = emptyQpdf();
    QPDFPageDocumentHelper helper(*out);
    std::vector<size_t> next(lists.size(), 0);
    for (bool more = true; more;) {
        more = false;
        for (size_t f = 0; f < lists.size(); ++f)
            for (int k = 0; k < take && next[f] < lists[f].size(); ++k) {
                helper.addPage(lists[f][next[f]++], false);
                more = true;
            }
    }
    writeQpdf(*out, job.outputPath(0), {.preserveEncryption = false});
    return {named(job.baseName(0) + suffix)};
}

QJsonArray interleavePdf(ToolJob& job)
{
    if (job.inputs.size() != 2)
        throw ToolFailure(QStringLiteral("twoFiles"));
    return mixPages(job, 1, job.flag(QStringLiteral("reverseSecond"), false),
                    QStringLiteral(" (interleaved).pdf"));
}

QJsonArray alternateMixPdf(ToolJob& job)
{
    const int take = std::clamp(int(job.number(QStringLiteral("take"), 1)), 1, 1000);
    return mixPages(job, take, false, QStringLiteral(" (mixed).pdf"));
}

size_t sizeOfPages(QPDF& source, const std::vector<int>& pages)
{
    auto part = documentOfPages(source, pages);
    QPDFWriter writer(*part);
    writer.setOutputMemory();
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.setCompressStreams(true);
    writer.write();
    return writer.getBufferSharedPointer()->getSize();
}

// Parts of whole pages, each at most the chosen size where a page allows it: a page that alone
// is larger makes a part of its own.
QJsonArray splitBySize(ToolJob& job)
{
    const double megabytes = job.number(QStringLiteral("maxSize"), 5);
    if (!(megabytes > 0))
        throw ToolFailure(QStringLiteral("badSize"));
    const auto limit = static_cast<size_t>(megabytes * 1024 * 1024);
    auto source = openQpdf(job.inputs.value(0), job.text(QStringLiteral("password")));
    const int count = static_cast<int>(pagesOf(*source).size());

    // Pages share fonts and pictures, so a part is measured as written, never summed up. The
    // longest run of pages that fits is found by doubling, then halving, so that a long file
    // is written a few times per part rather than once per page.
    const auto range = [](int from, int count) {
        std::vector<int> pages(static_cast<size_t>(count));
        std::iota(pages.begin(), pages.end(), from);
        return pages;
    };
    const auto fits = [&](int from, int count) {
        return sizeOfPages(*source, range(from, count)) <= limit;
    };
    std::vector<std::vector<int>> parts;
    for (int from = 0; from < count;) {
        int good = 1; // a page that alone is too large still makes a part
        int bad = 0;  // 0: no run found too long yet
        while (from + good < count) {
            const int next = std::min(good * 2, count - from);
            if (!fits(from, next)) {
                bad = next;
                break;
            }
            good = next;
        }
        while (bad && bad - good > 1) {
            const int middle = (good + bad) / 2;
            (fits(from, middle) ? good : bad) = middle;
        }
        parts.push_back(range(from, good));
        from += good;
        job.progress(0, 1, 0.8 * from / count);
    }

    QJsonArray outputs;
    for (size_t p = 0; p < parts.size(); ++p) {
        auto part = documentOfPages(*source, parts[p]);
        writeQpdf(*part, job.outputPath(static_cast<int>(p)), {.preserveEncryption = false});
        outputs.append(named(job.baseName(0) + QStringLiteral("-") + QString::number(p + 1) +
                             QStringLiteral(".pdf")));
    }
    return outputs;
}

} // namespace

void addLayoutTools(std::map<QString, ToolRun>& tools)
{
    tools[QStringLiteral("n-up-pdf")] = nUpPdf;
    tools[QStringLiteral("pdf-booklet")] = bookletPdf;
    tools[QStringLiteral("interleave-pdf")] = interleavePdf;
    tools[QStringLiteral("alternate-mix-pdf")] = alternateMixPdf;
    tools[QStringLiteral("split-pdf-by-size")] = splitBySize;
}

} // namespace parvel
