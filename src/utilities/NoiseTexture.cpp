// The SVG library's headers come first: GLib names a field "signals", which Qt's headers
// define as a keyword.
#include <librsvg/rsvg.h>

#include "utilities/NoiseTexture.h"

#include "platform/LoadableModule.h"

#include <charconv>
#include <cstring>

namespace parvel {
namespace {

// The drawing's view box is 700 units wide, so one unit covers 1000 / 700, about 1.43, pixels.
constexpr int kSide = 1000;

// Each function as the library names it, kept under the name without its prefix.
#define PARVEL_FUNCTION(library, prefix, name)                                                   \
    decltype(&prefix##name) name = library.function<decltype(prefix##name)>(#prefix #name)

// The SVG library and the 2D graphics library it draws with, opened on first use.
struct Svg {
    // Members are initialised in the order they are declared, so the four libraries must stay
    // above the functions looked up in them.
    SystemLibrary rsvg{"librsvg-2.so.2"};
    SystemLibrary gobject{"libgobject-2.0.so.0"};
    SystemLibrary glib{"libglib-2.0.so.0"};
    SystemLibrary cairo{"libcairo.so.2"};
    // This declares the member `handle_new_from_data` and looks it up as
    // "rsvg_handle_new_from_data". `decltype` takes the type from the header without calling the
    // function, so a wrong signature can't slip in.
    PARVEL_FUNCTION(rsvg, rsvg_, handle_new_from_data);
    PARVEL_FUNCTION(rsvg, rsvg_, handle_render_document);
    PARVEL_FUNCTION(gobject, g_, object_unref);
    PARVEL_FUNCTION(glib, g_, error_free);
    PARVEL_FUNCTION(cairo, cairo_, image_surface_create);
    PARVEL_FUNCTION(cairo, cairo_, surface_status);
    PARVEL_FUNCTION(cairo, cairo_, create);
    PARVEL_FUNCTION(cairo, cairo_, destroy);
    PARVEL_FUNCTION(cairo, cairo_, surface_flush);
    PARVEL_FUNCTION(cairo, cairo_, image_surface_get_data);
    PARVEL_FUNCTION(cairo, cairo_, image_surface_get_stride);
    PARVEL_FUNCTION(cairo, cairo_, surface_destroy);

    // One missing function rules out the whole set, so draw() can call any of them without
    // checking each pointer.
    bool isComplete() const
    {
        return handle_new_from_data && handle_render_document && object_unref && error_free &&
               image_surface_create && surface_status && create && destroy && surface_flush &&
               image_surface_get_data && image_surface_get_stride && surface_destroy;
    }
};

// The static is built once, by the first caller, even when several threads arrive together. A
// failed lookup is kept too: the libraries are not tried again while the process runs.
const Svg* svgLibrary()
{
    static const Svg library;
    return library.isComplete() ? &library : nullptr;
}

// The document drawn into a square of kSide pixels: premultiplied ARGB, as the graphics
// library and QImage both lay it out. Null when it can't be drawn.
QImage draw(const QByteArray& document)
{
    const Svg* svg = svgLibrary();
    if (!svg)
        return {};
    // GLib expects the error pointer to be null before a call that may set it; whoever receives an
    // error has to free it.
    GError* error = nullptr;
    RsvgHandle* handle = svg->handle_new_from_data(
        reinterpret_cast<const guint8*>(document.constData()), gsize(document.size()), &error);
    if (!handle) {
        if (error)
            svg->error_free(error);
        return {};
    }
    QImage out;
    cairo_surface_t* surface = svg->image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    // Cairo returns a surface object even when it fails, with the failure in its status, so the
    // destroy call further down is right in both cases.
    if (svg->surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_t* cr = svg->create(surface);
        // The viewport spans the whole surface, which scales the square document to fill it.
        const RsvgRectangle viewport{0, 0, kSide, kSide};
        if (svg->handle_render_document(handle, cr, &viewport, &error)) {
            // Cairo may still hold pending drawing; the flush completes it before the pixels are
            // read directly.
            svg->surface_flush(surface);
            const uchar* bits = svg->image_surface_get_data(surface);
            // The two libraries may pad their rows differently, so rows are copied one at a time:
            // 1000 pixels of 4 bytes, 4000 bytes each. The image then owns its pixels and outlives
            // the surface.
            const int stride = svg->image_surface_get_stride(surface);
            out = QImage(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
            if (!out.isNull() && bits)
                for (int y = 0; y < kSide; ++y)
                    std::memcpy(out.scanLine(y), bits + qsizetype(y) * stride, size_t(kSide) * 4);
            else
                out = QImage();
        } else if (error) {
            svg->error_free(error);
        }
        svg->destroy(cr);
    }
    // Reached whether or not the drawing worked, so the surface and the handle are released once
    // on each path.
    svg->surface_destroy(surface);
    svg->object_unref(handle);
    return out;
}

} // namespace

NoiseTexture& NoiseTexture::shared()
{
    static NoiseTexture texture;
    return texture;
}

QString NoiseTexture::key(double strength)
{
    // Strengths that round to the same three decimals share one texture: 0.1001 and 0.1004 both
    // give "0.100", and the one asked for first decides the drawing.
    return QString::asprintf("%.3f", strength);
}

QString NoiseTexture::specularConstant(double strength)
{
    char buffer[64];
    // `to_chars` ignores the locale, so the decimal mark is a point, as SVG needs, and the fixed
    // format rules out an exponent. It writes no terminating zero; the length comes from
    // `result.ptr`.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, strength * 3, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    // A whole number comes out without a point: strength 1 gives "3" and becomes "3.0", while 0.5
    // gives "1.5" and stays.
    if (!text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

// Only the lighting constant depends on the strength. The noise has a fixed seed, so the same
// strength describes the same speckle each time.
QByteArray NoiseTexture::svg(double strength)
{
    const QByteArray constant = specularConstant(strength).toLatin1();
    return QByteArrayLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" viewBox=\"0 0 700 700\" "
               "width=\"700\" height=\"700\">\n"
               "  <defs>\n"
               "    <filter id=\"nnnoise-filter\" x=\"-20%\" y=\"-20%\" width=\"140%\" height=\"140%\" "
               "filterUnits=\"objectBoundingBox\" primitiveUnits=\"userSpaceOnUse\" "
               "color-interpolation-filters=\"linearRGB\">\n"
               "      <feTurbulence type=\"fractalNoise\" baseFrequency=\"0.102\" numOctaves=\"4\" "
               "seed=\"15\" stitchTiles=\"stitch\" x=\"0%\" y=\"0%\" width=\"100%\" height=\"100%\" "
               "result=\"turbulence\"></feTurbulence>\n"
               "      <feSpecularLighting surfaceScale=\"15\" specularConstant=\"") +
           constant +
           QByteArrayLiteral(
               "\" specularExponent=\"20\" lighting-color=\"#7957A8\" x=\"0%\" y=\"0%\" "
               "width=\"100%\" height=\"100%\" in=\"turbulence\" result=\"specularLighting\">\n"
               "        <feDistantLight azimuth=\"3\" elevation=\"100\"></feDistantLight>\n"
               "      </feSpecularLighting>\n"
               "      <feColorMatrix type=\"saturate\" values=\"0\" x=\"0%\" y=\"0%\" width=\"100%\" "
               "height=\"100%\" in=\"specularLighting\" result=\"colormatrix\"></feColorMatrix>\n"
               "    </filter>\n"
               "  </defs>\n"
               "  <rect width=\"700\" height=\"700\" fill=\"transparent\"></rect>\n"
               "  <rect width=\"700\" height=\"700\" fill=\"#7957a8\" "
               "filter=\"url(#nnnoise-filter)\"></rect>\n"
               "</svg>");
}

QImage NoiseTexture::image(double strength)
{
    // Written as a negation so that NaN, which fails every comparison, is turned away as well.
    if (!(strength > 0))
        return {};
    const QString k = key(strength);
    std::lock_guard lock(m_mutex);
    if (const auto found = m_cache.find(k); found != m_cache.end())
        return found->second;
    // Drawn under the lock: a second request for the same strength waits for this drawing
    // instead of making its own.
    const QImage drawn = draw(svg(strength));
    // Failed attempts count too, since this comes before the null check.
    ++m_drawings;
    if (!drawn.isNull())
        m_cache.emplace(k, drawn);
    return drawn;
}

int NoiseTexture::drawings() const
{
    // The lock is the one image() holds while drawing, so this call can wait for a drawing to
    // finish.
    std::lock_guard lock(m_mutex);
    return m_drawings;
}

} // namespace parvel
