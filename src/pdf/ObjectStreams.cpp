#include "pdf/ObjectStreams.h"

#include "pdf/Internal.h"
#include "pdf/WindowedFile.h"

#include <algorithm>
#include <vector>

namespace parvel::pdf::detail {

namespace {

const char* const kWriteFailed = "The document couldn't be written";

// Objects per object stream: large enough to compress well, small enough that reading one
// object doesn't mean inflating many.
constexpr int kPerStream = 100;

struct Entry {
    unsigned char type = 0; // 0 free, 1 at an offset, 2 in an object stream
    int64_t field2 = 0;     // offset, or the object stream's number
    int field3 = 0;         // generation, or the index in the object stream
};

void writeDeflated(fz_context* c, fz_output* out, const unsigned char* data, size_t size,
                   const char* dictStart, int num)
{
    size_t packedSize = 0;
    unsigned char* packed = fz_new_deflated_data(c, &packedSize, data, size, FZ_DEFLATE_DEFAULT);
    fz_try(c)
    {
        fz_write_printf(c, out, "%d 0 obj\n<<%s/Filter/FlateDecode/Length %zu>>\nstream\n", num,
                        dictStart, packedSize);
        fz_write_data(c, out, packed, packedSize);
        fz_write_string(c, out, "\nendstream\nendobj\n");
    }
    fz_always(c)
    {
        fz_free(c, packed);
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
}

// Copies stream object `num` as it is stored: its dictionary, and its bytes still encoded.
void copyStream(fz_context* c, fz_output* out, pdf_document* doc, int num, int gen, pdf_obj* dict,
                bool tight)
{
    fz_write_printf(c, out, "%d %d obj\n", num, gen);
    pdf_print_obj(c, out, dict, tight, 0);
    fz_write_string(c, out, "\nstream\n");
    fz_stream* raw = pdf_open_raw_stream_number(c, doc, num);
    fz_try(c)
    {
        unsigned char chunk[64 * 1024];
        size_t n;
        while ((n = fz_read(c, raw, chunk, sizeof chunk)) > 0)
            fz_write_data(c, out, chunk, n);
    }
    fz_always(c)
    {
        fz_drop_stream(c, raw);
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
    fz_write_string(c, out, "\nendstream\nendobj\n");
}

// Writes `nums` as object stream `streamNum`, noting where each went.
void writeObjectStream(fz_context* c, fz_output* out, pdf_document* doc, const int* nums, int count,
                       int streamNum, Entry* xref, bool tight)
{
    fz_buffer* body = fz_new_buffer(c, 16 * 1024);
    fz_buffer* index = nullptr;
    fz_output* bodyOut = nullptr;
    pdf_obj* obj = nullptr;
    fz_var(index);
    fz_var(bodyOut);
    fz_var(obj);
    fz_try(c)
    {
        index = fz_new_buffer(c, 1024);
        bodyOut = fz_new_output_with_buffer(c, body);
        for (const int* num = nums; num != nums + count; ++num) {
            fz_append_printf(c, index, "%d %d ", *num, int(fz_tell_output(c, bodyOut)));
            obj = pdf_load_object(c, doc, *num);
            pdf_print_obj(c, bodyOut, obj, tight, 0);
            pdf_drop_obj(c, obj);
            obj = nullptr;
            fz_write_byte(c, bodyOut, '\n');
            xref[*num] = {2, streamNum, int(num - nums)};
        }
        fz_close_output(c, bodyOut);
        const size_t first = index->len;
        fz_append_buffer(c, index, body);
        char dict[96];
        fz_snprintf(dict, sizeof dict, "/Type/ObjStm/N %d/First %zu", count, first);
        xref[streamNum] = {1, fz_tell_output(c, out), 0};
        writeDeflated(c, out, index->data, index->len, dict, streamNum);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, obj);
        fz_drop_output(c, bodyOut);
        fz_drop_buffer(c, body);
        fz_drop_buffer(c, index);
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
}

void putBigEndian(unsigned char*& p, int64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        *p++ = static_cast<unsigned char>((value >> (8 * i)) & 0xff);
}

// The cross-reference stream (the last entry of `xref`), which also carries the trailer's
// entries, and the file's end. `table` is room for the encoded entries, 12 bytes each.
void writeXrefStream(fz_context* c, fz_output* out, pdf_document* doc, Entry* xref, int size,
                     unsigned char* table, bool tight)
{
    const int num = size - 1;
    const int64_t start = fz_tell_output(c, out);
    xref[num] = {1, start, 0};
    int64_t largest = 0;
    for (int i = 0; i < size; ++i)
        largest = std::max(largest, xref[i].field2);
    int width = 1;
    while (width < 8 && (largest >> (8 * width)) != 0)
        ++width;
    // Each row as the difference from the one above, behind its PNG filter byte ("Up"): the
    // columns change little from row to row, so the table deflates to a fraction.
    const int columns = 1 + width + 2;
    unsigned char previous[11] = {};
    unsigned char row[11];
    unsigned char* p = table;
    for (int i = 0; i < size; ++i) {
        unsigned char* r = row;
        *r++ = xref[i].type;
        putBigEndian(r, xref[i].field2, width);
        putBigEndian(r, xref[i].field3, 2);
        *p++ = 2;
        for (int k = 0; k < columns; ++k) {
            *p++ = static_cast<unsigned char>(row[k] - previous[k]);
            previous[k] = row[k];
        }
    }
    const size_t tableSize = size_t(p - table);

    fz_buffer* dict = fz_new_buffer(c, 256);
    fz_output* dictOut = nullptr;
    fz_var(dictOut);
    fz_try(c)
    {
        dictOut = fz_new_output_with_buffer(c, dict);
        fz_write_printf(c, dictOut,
                        "/Type/XRef/Size %d/W[1 %d 2]/DecodeParms<</Columns %d/Predictor 12>>",
                        size, width, columns);
        pdf_obj* trailer = pdf_trailer(c, doc);
        for (int i = 0; i < pdf_dict_len(c, trailer); ++i) {
            pdf_obj* key = pdf_dict_get_key(c, trailer, i);
            if (key == PDF_NAME(Size) || key == PDF_NAME(Prev) || key == PDF_NAME(XRefStm) ||
                key == PDF_NAME(Type) || key == PDF_NAME(W) || key == PDF_NAME(Index) ||
                key == PDF_NAME(Filter) || key == PDF_NAME(DecodeParms) || key == PDF_NAME(Length))
                continue;
            pdf_print_obj(c, dictOut, key, tight, 0);
            fz_write_byte(c, dictOut, ' ');
            pdf_print_obj(c, dictOut, pdf_dict_get_val(c, trailer, i), tight, 0);
        }
        // A file keeps its identifier; one without gets a new one, as every file should have.
        if (!pdf_dict_get(c, trailer, PDF_NAME(ID))) {
            unsigned char id[16];
            fz_memrnd(c, id, sizeof id);
            const char* const digits = "0123456789ABCDEF";
            char hex[33] = {};
            for (size_t i = 0; i < sizeof id; ++i) {
                hex[2 * i] = digits[id[i] >> 4];
                hex[2 * i + 1] = digits[id[i] & 15];
            }
            fz_write_printf(c, dictOut, "/ID[<%s><%s>]", hex, hex);
        }
        fz_write_byte(c, dictOut, 0);
        fz_close_output(c, dictOut);
        writeDeflated(c, out, table, tableSize, reinterpret_cast<const char*>(dict->data), num);
        fz_write_printf(c, out, "startxref\n%ld\n%%%%EOF\n", long(start));
    }
    fz_always(c)
    {
        fz_drop_output(c, dictOut);
        fz_drop_buffer(c, dict);
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
}

} // namespace

void packObjectStreams(const QByteArray& in, const QByteArray& out, bool tight)
{
    fz_context* c = ctx();
    pdf_document* doc = nullptr;
    fz_var(doc);
    // Which objects go where, found first: MuPDF's errors jump past C++ objects made inside
    // its try blocks.
    std::vector<int> packable;
    std::vector<int> standalone;
    fz_stream* file = nullptr;
    fz_var(file);
    fz_try(c)
    {
        file = openWindowedFile(c, in.constData());
        doc = pdf_open_document_with_stream(c, file);
    }
    fz_always(c)
    {
        fz_drop_stream(c, file); // the document holds its own
    }
    fz_catch(c)
    {
        rethrow(c, kWriteFailed);
    }
    int len = 0;
    try {
        guarded(kWriteFailed, [&](fz_context* cc) { len = pdf_xref_len(cc, doc); });
        packable.reserve(size_t(len));
        standalone.reserve(size_t(len));
        for (int num = 1; num < len; ++num) {
            guarded(kWriteFailed, [&](fz_context* cc) {
                const pdf_xref_entry* e = pdf_get_xref_entry_no_null(cc, doc, num);
                if (e->type != 'n')
                    return;
                if (e->gen == 0 && !pdf_obj_num_is_stream(cc, doc, num))
                    packable.push_back(num);
                else
                    standalone.push_back(num);
            });
        }
    } catch (...) {
        pdf_drop_document(c, doc);
        throw;
    }
    const int streams = int((packable.size() + kPerStream - 1) / kPerStream);
    // Objects keep their numbers; the object streams follow them, and the cross-reference
    // stream comes last.
    const int size = len + streams + 1;
    std::vector<Entry> xref(static_cast<size_t>(size));
    xref[0] = {0, 0, 0xffff};
    std::vector<unsigned char> table(static_cast<size_t>(size) * 12);
    Entry* entries = xref.data();
    const int* packed = packable.data();
    const int packedCount = int(packable.size());
    const int* alone = standalone.data();
    const int aloneCount = int(standalone.size());

    fz_output* output = nullptr;
    pdf_obj* obj = nullptr;
    fz_var(output);
    fz_var(obj);
    fz_try(c)
    {
        output = fz_new_output_with_path(c, out.constData(), 0);
        // Object streams came with version 1.5.
        const int version = std::max(doc->version, 15);
        fz_write_printf(c, output, "%%PDF-%d.%d\n%%\xC2\xB5\xC2\xB6\n\n", version / 10,
                        version % 10);
        for (int i = 0; i < aloneCount; ++i) {
            const int num = alone[i];
            const int gen = pdf_get_xref_entry_no_null(c, doc, num)->gen;
            entries[num] = {1, fz_tell_output(c, output), gen};
            obj = pdf_load_object(c, doc, num);
            if (pdf_obj_num_is_stream(c, doc, num)) {
                copyStream(c, output, doc, num, gen, obj, tight);
            } else {
                fz_write_printf(c, output, "%d %d obj\n", num, gen);
                pdf_print_obj(c, output, obj, tight, 0);
                fz_write_string(c, output, "\nendobj\n");
            }
            pdf_drop_obj(c, obj);
            obj = nullptr;
        }
        for (int s = 0; s < streams; ++s) {
            const int from = s * kPerStream;
            const int count = std::min(kPerStream, packedCount - from);
            writeObjectStream(c, output, doc, packed + from, count, len + s, entries, tight);
        }
        writeXrefStream(c, output, doc, entries, size, table.data(), tight);
        fz_close_output(c, output);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, obj);
        fz_drop_output(c, output);
        pdf_drop_document(c, doc);
    }
    fz_catch(c)
    {
        rethrow(c, kWriteFailed);
    }
}

} // namespace parvel::pdf::detail
