// Writes the seed corpora of the fuzz targets: fuzz_seeds <pdf-dir> <engine-dir>.

#include "fixtures/DamagedPdfs.h"
#include "FuzzDocuments.h"
#include "textengine/PageTextEngine.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <cstdio>

using json = nlohmann::json;

namespace {

// An existing file is replaced, and a short write counts as a failure. The message is printed
// here, so callers only have to stop.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "fuzz_seeds: can't write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// With exceptions turned off, text that isn't JSON gives a discarded value instead of throwing.
json parsed(const QString& text)
{
    return json::parse(text.toStdString(), nullptr, false);
}

// Asks a real engine for the lines, blocks and images of page 0, so that the seeds carry ids the
// engine itself gave out. fuzz_engine.cpp opens the same document, which is what lets those ids
// lead to real edits instead of being turned down at once.
QList<json> engineSeeds()
{
    parvel::PageTextEngine engine;
    engine.run(QStringLiteral("open"),
               json::array({parvel::fuzz::engineDocument().toBase64().toStdString()}));
    const json lines = parsed(engine.run(QStringLiteral("lines"), json::array({0})));
    const json blocks = parsed(engine.run(QStringLiteral("blocks"), json::array({0})));
    const json images = parsed(engine.run(QStringLiteral("images"), json::array({0})));

    QList<json> out;
    // Each seed is a list of commands, and each command a list of its name and arguments. The
    // target ignores an input of more than 16 commands, so keep seeds within that.
    out.append(json::array({json::array({"lines", 0}), json::array({"blocks", 1}),
                            json::array({"images", 0}), json::array({"fields", 0})}));
    // Two seeds for each line: one replaces it with text that has a letter outside ASCII, the
    // other with empty text.
    for (const json& line : lines) {
        out.append(json::array(
            {json::array({"replace", 0, line.value("id", ""), "Changed words ü", nullptr})}));
        out.append(json::array({json::array({"replace", 0, line.value("id", ""), "", nullptr})}));
    }
    for (const json& block : blocks) {
        const json edit = {{"id", block.value("id", "")},
                           {"text", "A new paragraph\nwith two lines"},
                           {"style", {{"size", 20}, {"bold", true}, {"align", "center"}}}};
        // The edits travel as JSON text within a string argument, hence dump(). Reading the blocks
        // afterwards runs the engine on the page it has just changed.
        out.append(
            json::array({json::array({"replaceBlocks", 0, json::array({edit}).dump(), nullptr}),
                         json::array({"blocks", 0})}));
    }
    // In these braces, a list made up only of pairs that start with a string becomes an object, as
    // "rect" does, while the plain numbers of "color" become an array.
    const json newText = {{"rect", {{"x", 100}, {"y", 300}, {"width", 200}, {"height", 50}}},
                          {"text", "Added"},
                          {"size", 12},
                          {"color", {0, 0, 1}},
                          {"family", "serif"},
                          {"bold", false},
                          {"italic", true},
                          {"align", "left"}};
    out.append(json::array({json::array({"addText", 0, newText.dump(), nullptr})}));
    // Spans x 60 to 260 and y 690 to 730, numbers that enclose the starting points of the first
    // two texts in richPage(), at x 72 and y 720 and 700.
    const json area = {{"x", 60}, {"y", 690}, {"width", 200}, {"height", 40}};
    out.append(json::array({json::array({"redact", 0, json::array({area}).dump(), "[0,0,0]"}),
                            json::array({"lines", 0})}));
    // Two seeds for each picture, one deleting it and one giving it a new 50 by 50 rectangle. They
    // are separate inputs because each runs on a fresh engine; in one list, the second would meet
    // a picture already deleted.
    for (const json& image : images) {
        out.append(json::array({json::array(
            {"editImages", 0,
             json::array({{{"id", image.value("id", "")}, {"delete", true}}}).dump()})}));
        out.append(json::array({json::array(
            {"editImages", 0,
             json::array({{{"id", image.value("id", "")},
                           {"rect", {{"x", 10}, {"y", 10}, {"width", 50}, {"height", 50}}}}})
                 .dump()})}));
    }
    const json para = {{"x", 72},          {"top", 700},    {"width", 200},
                       {"text", "Hello"},  {"size", 12},    {"color", {0, 0, 0}},
                       {"family", "sans"}, {"bold", false}, {"lineHeight", 1.2}};
    out.append(json::array(
        {json::array({"scanText", 1, json{{"covers", json::array()}, {"texts", {para}}}.dump()})}));
    // Both commands share one engine, so "repairText" runs on whatever "prepareSignature" left
    // behind.
    out.append(
        json::array({json::array({"prepareSignature", json{{"page", 0}, {"name", "Ada"}}.dump()}),
                     json::array({"repairText"})}));
    return out;
}

} // namespace

// Returns 2 for wrong usage and 1 at the first file that can't be written, leaving the files
// written before it in place.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds <pdf-dir> <engine-dir>\n");
        return 2;
    }
    const QString pdfDir = QString::fromLocal8Bit(argv[1]);
    const QString engineDir = QString::fromLocal8Bit(argv[2]);
    // mkpath() also makes missing parent folders, and a folder that already exists is no error.
    QDir().mkpath(pdfDir);
    QDir().mkpath(engineDir);
    int n = 0;
    QList<QByteArray> pdfs = parvel::fuzz::seedDocuments();
    // The damaged files come after the well-formed ones and share their numbering.
    for (const auto& damaged : parvel::fixtures::damagedPdfs())
        pdfs.append(damaged.bytes);
    for (const QByteArray& pdf : pdfs) {
        if (!writeFile(QStringLiteral("%1/seed-%2.pdf").arg(pdfDir).arg(n++), pdf))
            return 1;
    }
    // The engine seeds go to their own folder, so their numbers start again at seed-0.json.
    n = 0;
    for (const json& seed : engineSeeds()) {
        if (!writeFile(QStringLiteral("%1/seed-%2.json").arg(engineDir).arg(n++),
                       QByteArray::fromStdString(seed.dump())))
            return 1;
    }
    return 0;
}
