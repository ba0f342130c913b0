#pragma once

// Shared by the annotation, form-field and text files of src/pdf only.

#include "pdf/Annotation.h"
#include "pdf/Document.h"
#include "pdf/Internal.h"

#include <QColor>

namespace parvel::pdf::detail {

// A pdf_page loaded straight from the page dictionary for one operation and dropped after it.
// MuPDF's own page cache would hand back a page whose annotation list predates changes made
// at the dictionary level (reordering, putting back), so this layer never relies on it.
class FreshPage {
public:
    explicit FreshPage(const PageRef& ref); // throws Error(Kind::Stale) when the page left its document
    ~FreshPage();
    FreshPage(const FreshPage&) = delete;
    FreshPage& operator=(const FreshPage&) = delete;

    pdf_page* get() const { return m_page; }
    pdf_annot* find(int num) const; // nullptr when the page has no such annotation

private:
    pdf_page* m_page = nullptr;
};

[[noreturn]] void throwStale();

// The annotation's dictionary after checking that it is still on its page and the page still
// in its document; throws Error(Kind::Stale) otherwise. Call with the document locked.
pdf_obj* annotationObject(const Annotation& annotation);

// Index of the indirect reference to object `num` in an /Annots array, or -1.
int indexInArray(pdf_obj* array, int num);

// Re-creates the annotation's appearance after its dictionary changed, keeping /M and, for the
// kinds whose rectangle MuPDF derives from their points, at least the rectangle that was set.
void regenerateAppearance(const Annotation& annotation);

// Our own key for the opacity of the interior colour (the format has one opacity for the whole
// annotation); the appearance honours it for the fill only.
constexpr const char* kInteriorAlphaKey = "ParvelInteriorAlpha";

// A check box's appearance streams draw its check mark as a path. MuPDF sets the mark as a
// ZapfDingbats character under the WinAnsi encoding; a reader that has a real Dingbats font
// maps that code to a glyph name the font lacks and shows an empty box. Leaves other widgets
// and appearances without a Dingbats text alone. Throws MuPDF errors.
void drawCheckMarkAsPath(pdf_document* doc, pdf_obj* widget);

// A colour component or opacity (0…1, as QColor holds it in 16 bits) as the shortest decimal
// that reads back as the same 16-bit value: 0.88 rather than the float noise 0.88000306.
float shortComponent(double value);

// Content-stream operators with numbers of six or more decimals (float noise such as 14.400001
// in a made appearance) rounded to five; strings and comments are left as they are.
QByteArray tidyNumbers(const QByteArray& content);

// Tidies the numbers of every appearance stream of the annotation. Throws MuPDF errors.
void tidyAppearanceNumbers(pdf_document* doc, pdf_obj* annotation);

void putColor(pdf_obj* dict, pdf_obj* key, const std::optional<QColor>& color);
std::optional<QColor> readColor(pdf_obj* array);

pdf_obj* newPdfString(pdf_document* doc, const QString& text);
QString toQString(pdf_obj* obj); // a PDF text string or a name

fz_rect toFz(const QRectF& r);
QRectF fromFz(fz_rect r);

void bumpChange(const Page& page);

// The standard font MuPDF can draw text with ("Helv", "TiRo", "Cour") closest to a family,
// and the family name of such a font.
const char* base14For(const QString& family);
QString familyForBase14(const char* name);

// A default appearance string (/DA) of a free-text annotation or a field: the standard font,
// size and colour its text is drawn in.
struct DefaultAppearance {
    const char* font = "Helv";
    float size = 0;
    int n = 1; // colour components: 1 grey, 3 RGB, 4 CMYK
    float color[4] = {0, 0, 0, 0};
};
// Reads `text`; an empty one, or one MuPDF can't read, gives the defaults at `size`.
DefaultAppearance readDefaultAppearance(const char* text, float size);
// Puts the appearance as `obj`'s /DA. Throws MuPDF errors.
void putDefaultAppearance(pdf_obj* obj, const DefaultAppearance& da);

// Creates an annotation of `type` on the page (`raw`: without MuPDF's defaults) and returns its
// object number; fails with Error(`failure`). Call with the document locked.
int createAnnotation(const Page& page, enum pdf_annot_type type, bool raw, const char* failure);

// Lists a terminal field in /AcroForm/Fields (creating the form when needed).
void registerField(pdf_document* doc, int num);

} // namespace parvel::pdf::detail
