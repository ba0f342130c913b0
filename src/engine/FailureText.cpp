/*
 * Turns the failure code of a run into a translated sentence for the user. The overload that knows
 * whether the tool takes a password handles one case itself and passes the rest on. The other goes
 * from no code, through the general codes, to the engine's own table, and ends with a sentence
 * that shows the unknown code. Codes are compared exactly, including upper and lower case.
 */
#include "engine/FailureText.h"

#include <QCoreApplication>

namespace parvel {

namespace {

// Free functions have no class to take a translation context from, so the context is named here.
// Translations must be filed under the same name to be found.
QString tr(const char* text)
{
    return QCoreApplication::translate("FailureText", text);
}

// The tool engine's own codes, which say what was wrong with the file or the settings.
std::optional<QString> engineCodeText(const QString& c)
{
    // The table is built once and holds the untranslated texts. Translation happens at each
    // lookup, so a translator installed later still takes effect.
    static const std::pair<const char*, const char*> texts[] = {
        {"textRequired", "Type the text to use in the options first."},
        {"imageRequired", "Pick the picture to use first."},
        {"badPages", "Those page numbers don't match the pages of this file."},
        {"allPages", "That would leave no page, and a PDF needs at least one."},
        {"badAngle", "Pages turn by quarter turns only: 90, 180 or 270 degrees."},
        {"badSize", "Give a size larger than 0."},
        {"targetTooSmall", "This file can't be made that small. Try a larger size."},
        {"badLayout", "Choose between 2 and 16 pages per sheet."},
        {"twoFiles", "This tool needs two PDFs."},
        {"badImage", "That picture couldn't be read."},
        {"cropTooLarge", "Those margins leave nothing of the page."},
        {"ocrLanguage", "Text in that language can't be recognised."},
        {"ocrFailed", "The text on these pages couldn't be recognised."},
        {"convertFailed", "This file couldn't be converted."},
        {"writeFailed", "The result couldn't be written. Check that the disk has room."},
        {"noSpace", "The result couldn't be written. Check that the disk has room."},
    };
    for (const auto& [code, text] : texts)
        if (c == QLatin1String(code))
            return tr(text);
    // Having no value tells failureText to use its last sentence, which quotes the code.
    return std::nullopt;
}

} // namespace

QString failureText(const std::optional<QString>& code, bool toolTakesPassword)
{
    // A tool without a password field can't follow the advice to enter one in the options, so its
    // text leaves that part out. With "encrypted" and false the answer comes from here; with
    // "encrypted" and true, or with "wrongPassword", it comes from the overload below.
    if (!toolTakesPassword && code &&
        (*code == QLatin1String("encrypted") || *code == QLatin1String("passwordRequired")))
        return tr("This file is password-protected. Remove the password first.");
    return failureText(code);
}

QString failureText(const std::optional<QString>& code)
{
    // This check also makes it valid to dereference the code afterwards.
    if (!code || code->isEmpty())
        return tr("Something went wrong. Try again.");
    const QString& c = *code;
    if (c == QLatin1String("alreadySmall"))
        return tr("This file is already as small as it gets.");
    if (c == QLatin1String("encrypted") || c == QLatin1String("passwordRequired"))
        return tr("This file is password-protected. Remove the password first, or enter it in the "
                  "options.");
    if (c == QLatin1String("wrongPassword"))
        return tr("That password didn't open the file.");
    if (c == QLatin1String("corrupt") || c == QLatin1String("unreadable"))
        return tr("This file looks damaged and couldn't be read.");
    if (c == QLatin1String("timeout"))
        return tr("This took too long. Try a smaller file, or fewer files at once.");
    if (c == QLatin1String("signIn") || c == QLatin1String("signedOut"))
        return tr("Part of this tool runs on our server. Sign in to use it.");
    if (const std::optional<QString> text = engineCodeText(c))
        return *text;
    // The code is put in after translation, so the lookup uses the fixed text with its %1. An
    // unknown code "abc" gives "It didn't work (abc)." and the advice after it.
    return tr("It didn't work (%1). Try again, or contact support.").arg(c);
}

} // namespace parvel
