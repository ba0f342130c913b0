// The engine's commands that rewrite a page's areas and pictures: "redact" and "editImages".
#include "textengine/PageTextEngine.h"

#include "pdf/PictureEdits.h"
#include "pdf/Redaction.h"

#include <cmath>

namespace parvel {

using json = nlohmann::json;

namespace {

// A JSON argument arrives as text holding JSON; "null" (or a missing argument) is none.
json jsonArgument(const json& args, size_t index, const QString& unreadable)
{
    // The null returned here is for each caller to judge: redactionAreas and pictureEdits refuse
    // it because it isn't a list, while fillColour takes it as no fill.
    if (args.size() <= index || args[index].is_null())
        return nullptr;
    // A bare JSON list is refused too: [1, 2] has to arrive as the string "[1, 2]".
    if (!args[index].is_string())
        throw EngineError(unreadable);
    try {
        return json::parse(args[index].get<std::string>());
    } catch (const json::exception&) {
        throw EngineError(unreadable);
    }
}

bool finite(const EngineRect& r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

QList<QRectF> redactionAreas(const json& args)
{
    const json list = jsonArgument(args, 1, QStringLiteral("The areas to redact aren't valid JSON."));
    // An empty list passes and gives no areas; a missing argument arrives as null and stops here.
    if (!list.is_array())
        throw EngineError(QStringLiteral("The areas to redact must be a list of rectangles."));
    QList<QRectF> areas;
    for (const json& item : list) {
        EngineRect r;
        try {
            r = engine_json::rectFrom(item);
        } catch (const std::exception&) {
            throw EngineError(QStringLiteral("An area to redact needs x, y, width and height."));
        }
        if (!finite(r))
            throw EngineError(QStringLiteral("An area to redact needs x, y, width and height."));
        // Negative extents are turned round: x 100 with width -20 becomes x 80 with width 20, the
        // same stretch of the page.
        areas.append(QRectF(r.x, r.y, r.width, r.height).normalized());
    }
    return areas;
}

// No colour and black are different answers. A missing argument gives none, while a short list
// such as [] or [0.5] gives black; components after the third are ignored.
std::optional<std::array<double, 3>> fillColour(const json& args)
{
    const json colour = jsonArgument(args, 2, QStringLiteral("The colour isn't valid JSON."));
    if (colour.is_null())
        return std::nullopt;
    if (!colour.is_array())
        throw EngineError(QStringLiteral("The colour must be a list of numbers."));
    std::array<double, 3> rgb{0, 0, 0}; // fewer than three components stand for black
    if (colour.size() >= 3) {
        for (size_t k = 0; k < 3; ++k) {
            if (!colour[k].is_number() || !std::isfinite(colour[k].get<double>()))
                throw EngineError(QStringLiteral("The colour must be a list of numbers."));
            rgb[k] = colour[k].get<double>();
        }
    }
    return rgb;
}

// "i<n>" names the n-th picture of the page's own content; pictures inside forms ("x…") are
// read but can't be edited.
int pictureOrdinal(const QString& id)
{
    if (!id.startsWith(QLatin1Char('i')))
        throw EngineError(id.startsWith(QLatin1Char('x'))
                              ? QStringLiteral("The picture “%1” can't be edited.").arg(id)
                              : QStringLiteral("There's no picture “%1” on this page.").arg(id));
    bool ok = false;
    // "i3" gives 3. A lone "i" fails to parse, and "i-1" parses but is stopped by the test for
    // negatives, which pictureEdits relies on when it casts the ordinal to size_t.
    const int n = id.mid(1).toInt(&ok);
    if (!ok || n < 0)
        throw EngineError(QStringLiteral("There's no picture “%1” on this page.").arg(id));
    return n;
}

// Ordinals in the result are indexes into `drawn`, so `drawn` must come from ownPictures for the
// same page as it now stands. The first bad entry throws, so the caller gets the whole list or
// nothing.
std::vector<pdf::PictureEdit> pictureEdits(const json& args, const std::vector<pdf::EngineImage>& drawn)
{
    const json list = jsonArgument(args, 1, QStringLiteral("The picture edits aren't valid JSON."));
    if (!list.is_array())
        throw EngineError(QStringLiteral("The picture edits must be a list."));
    std::vector<pdf::PictureEdit> edits;
    for (const json& item : list) {
        ImageEdit e;
        try {
            e = engine_json::imageEditFrom(item);
        } catch (const std::exception&) {
            throw EngineError(QStringLiteral("A picture edit needs the picture's id."));
        }
        pdf::PictureEdit out;
        out.ordinal = pictureOrdinal(e.id);
        if (size_t(out.ordinal) >= drawn.size())
            throw EngineError(QStringLiteral("There's no picture “%1” on this page.").arg(e.id));
        // A mask keeps its place in the numbering and is refused here; leaving masks out of
        // `drawn` would shift the ordinals of the pictures after them.
        if (drawn[size_t(out.ordinal)].kind == pdf::EngineImage::Kind::Mask)
            throw EngineError(QStringLiteral("The picture “%1” can't be edited.").arg(e.id));
        // Compared by ordinal and not by id, since "i3" and "i03" name the same picture.
        for (const pdf::PictureEdit& other : edits) {
            if (other.ordinal == out.ordinal)
                throw EngineError(QStringLiteral("The picture “%1” is edited twice.").arg(e.id));
        }
        out.remove = e.remove;
        if (e.rect) {
            // Unlike a redaction area, a frame isn't normalised: a negative or zero extent is an
            // error.
            if (!finite(*e.rect) || e.rect->width <= 0 || e.rect->height <= 0)
                throw EngineError(QStringLiteral("A picture's new frame must have a width and a height."));
            out.frame = QRectF(e.rect->x, e.rect->y, e.rect->width, e.rect->height);
        }
        if (e.replace) {
            // Characters outside Latin-1 become '?', which base64 doesn't have, so they fail the
            // decoding as well. Only the encoding is checked here, not whether the bytes are a
            // picture.
            const auto decoded = QByteArray::fromBase64Encoding(e.replace->toLatin1(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || decoded.decoded.isEmpty())
                throw EngineError(QStringLiteral("The new picture couldn't be read."));
            out.replacement = decoded.decoded;
        }
        edits.push_back(std::move(out));
    }
    return edits;
}

// A picture's position in this list is the number in its "i<n>" id, so the page's order must be
// kept: with depths 0, 1, 0 the third picture is "i1".
std::vector<pdf::EngineImage> ownPictures(const pdf::EnginePageContent& content)
{
    std::vector<pdf::EngineImage> drawn;
    for (const pdf::EngineImage& img : content.images) {
        if (img.depth == 0)
            drawn.push_back(img);
    }
    return drawn;
}

} // namespace

QString PageTextEngine::editPage(const QString& command, int page, const nlohmann::json& args)
{
    // The arguments are read before anything changes, and a failed edit puts the document back
    // as it was: the caller's next command must not meet half an edit.
    QList<QRectF> areas;
    std::optional<std::array<double, 3>> fill;
    std::vector<pdf::PictureEdit> edits;
    std::vector<pdf::EngineImage> drawn;
    // Every other command takes the picture branch, both here and in the edit below.
    const bool redaction = command == QLatin1String("redact");
    try {
        if (redaction) {
            areas = redactionAreas(args);
            fill = fillColour(args);
        } else {
            drawn = ownPictures(m_doc.readPage(page));
            edits = pictureEdits(args, drawn);
        }
    } catch (const EngineError&) {
        throw;
    } catch (const Failure& e) {
        throw EngineError(e.message());
    }

    // Taken after the arguments are read, so a bad argument costs no save. If saving fails,
    // nothing has changed yet and there is nothing to put back.
    QByteArray before;
    try {
        before = m_doc.save();
    } catch (const Failure& e) {
        throw EngineError(e.message());
    }
    try {
        if (redaction) {
            pdf::redactPage(m_doc.document(), page, areas, fill);
            // Read the page again: what the rewrite missed must not pass for redacted.
            const pdf::EnginePageContent after = m_doc.readPage(page);
            // The throw lands in the handler below, which reopens the snapshot; the message's
            // "nothing was redacted" depends on that.
            for (const QRectF& area : areas) {
                if (!pdf::textInArea(after, area).isEmpty())
                    throw EngineError(QStringLiteral("Some text in the area couldn't be removed, so nothing was redacted."));
            }
        } else {
            pdf::editPictures(m_doc.document(), page, edits, drawn);
        }
        // Entries made before the edit would no longer match the document. The result is also
        // built inside the try, so a failure there undoes the edit too.
        m_layouts.clear();
        return documentBase64();
    } catch (...) {
        m_layouts.clear();
        try {
            m_doc = pdf::TextEngineDocument::openData(before);
        } catch (const Failure& e) {
            // When even the snapshot can't be opened, an empty document takes the place of the
            // half-edited one, and the reason is kept in m_openFailure.
            m_doc = pdf::TextEngineDocument();
            m_openFailure = e.message();
        }
        // The handler for the failed reopening has ended by now, so the bare throw raises the
        // edit's own exception again, and the caller learns why the edit failed.
        try {
            throw;
        } catch (const EngineError&) {
            throw;
        } catch (const Failure& e) {
            throw EngineError(e.message());
        }
    }
}

} // namespace parvel
