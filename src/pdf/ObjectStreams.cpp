#include "pdf/ObjectStreams.h"

#include "pdf/Internal.h"
#include "pdf/WindowedFile.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

namespace parvel::pdf::detail {

namespace {

const char* const kWriteFailed = "The document couldn't be written";

// Objects per object stream: large enough to compress well, small enough that reading one
// object doesn't mean inflating many.
constexpr int kPerStream = 100;
// Streams at least this long are copied in pieces this long.
constexpr size_t kPiece = 64 * 1024;

struct Entry {
    unsigned char type = 0; // 0 free, 1 at an offset, 2 in an object stream
    int64_t field2 = 0;     // offset, or the object stream's number
    int field3 = 0;         // generation, or the index in the object stream
};

// One deflater for a whole file, reset for each stream it packs, and the room it packs into:
// making one anew for each object stream takes a quarter of a megabyte and gives it back every
// time, and the allocator hands that back to the system and takes it again, page by page.
struct Deflater {
    fz_context* c = nullptr;
    z_stream z{};
    bool started = false;
    unsigned char* out = nullptr;
    size_t room = 0;

    explicit Deflater(fz_context* context) : c(context) {}
    ~Deflater()
    {
        if (started)
            deflateEnd(&z);
        fz_free(c, out);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
};

// Deflates `size` bytes at `data` into the deflater's room; answers how many it made there.
// Throws (MuPDF).
size_t deflateInto(fz_context* c, Deflater& d, const unsigned char* data, size_t size)
{
    if (size > UINT_MAX / 2)
        fz_throw(c, FZ_ERROR_GENERIC, "too much to deflate at once");
    if (!d.started) {
        if (deflateInit(&d.z, Z_DEFAULT_COMPRESSION) != Z_OK)
            fz_throw(c, FZ_ERROR_MEMORY, "cannot start deflating");
        d.started = true;
    } else if (deflateReset(&d.z) != Z_OK) {
        fz_throw(c, FZ_ERROR_GENERIC, "cannot deflate");
    }
    const size_t bound = deflateBound(&d.z, uLong(size));
    if (bound > d.room) {
        d.out = static_cast<unsigned char*>(fz_realloc(c, d.out, bound));
        d.room = bound;
    }
    d.z.next_in = const_cast<Bytef*>(data);
    d.z.avail_in = uInt(size);
    d.z.next_out = d.out;
    d.z.avail_out = uInt(bound);
    if (deflate(&d.z, Z_FINISH) != Z_STREAM_END)
        fz_throw(c, FZ_ERROR_GENERIC, "cannot deflate");
    return size_t(d.z.total_out);
}

void writeDeflated(fz_context* c, fz_output* out, Deflater& deflater, const unsigned char* data,
                   size_t size, const char* dictStart, int num)
{
    const size_t packedSize = deflateInto(c, deflater, data, size);
    fz_write_printf(c, out, "%d 0 obj\n<<%s/Filter/FlateDecode/Length %zu>>\nstream\n", num,
                    dictStart, packedSize);
    fz_write_data(c, out, deflater.out, packedSize);
    fz_write_string(c, out, "\nendstream\nendobj\n");
}

// Writes a stream's dictionary without its /Length (and without its /Filter and /DecodeParms
// when its bytes are to be deflated) and without its closing brackets: the caller ends it with
// the length. Keys and values are printed apart, so a space follows each: printed tight they
// could run into each other.
void printStreamDict(fz_context* c, fz_output* out, pdf_obj* dict, bool deflated, bool tight)
{
    fz_write_string(c, out, "<<");
    for (int i = 0; i < pdf_dict_len(c, dict); ++i) {
        pdf_obj* key = pdf_dict_get_key(c, dict, i);
        if (key == PDF_NAME(Length) ||
            (deflated && (key == PDF_NAME(Filter) || key == PDF_NAME(DecodeParms))))
            continue;
        pdf_print_obj(c, out, key, tight, 0);
        fz_write_byte(c, out, ' ');
        pdf_print_obj(c, out, pdf_dict_get_val(c, dict, i), tight, 0);
        fz_write_byte(c, out, ' ');
    }
    if (deflated)
        fz_write_string(c, out, "/Filter/FlateDecode");
}

// The room left for a length written in afterwards: twelve digits, a terabyte.
constexpr int kLengthDigits = 12;

// Copies a stream's bytes as stored a piece at a time, its /Length written in at the end.
void copyStreamInPieces(fz_context* c, fz_output* out, pdf_document* doc, int num, int gen,
                        pdf_obj* dict, bool tight)
{
    fz_write_printf(c, out, "%d %d obj\n", num, gen);
    printStreamDict(c, out, dict, false, tight);
    fz_write_string(c, out, "/Length ");
    const int64_t lengthAt = fz_tell_output(c, out);
    fz_write_string(c, out, "            >>\nstream\n"); // as many spaces as digits
    fz_stream* raw = pdf_open_raw_stream_number(c, doc, num);
    unsigned char* piece = nullptr;
    fz_var(piece);
    fz_try(c)
    {
        piece = static_cast<unsigned char*>(fz_malloc(c, kPiece));
        int64_t length = 0;
        for (;;) {
            const size_t n = fz_read(c, raw, piece, kPiece);
            if (n == 0)
                break;
            fz_write_data(c, out, piece, n);
            length += int64_t(n);
        }
        char digits[kLengthDigits + 1];
        if (std::snprintf(digits, sizeof digits, "%*lld", kLengthDigits, (long long)length) !=
            kLengthDigits)
            fz_throw(c, FZ_ERROR_GENERIC, "stream %d is too long", num);
        patchFileOutput(c, out, lengthAt, digits, kLengthDigits);
        fz_write_string(c, out, "\nendstream\nendobj\n");
    }
    fz_always(c)
    {
        fz_free(c, piece);
        fz_drop_stream(c, raw);
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
}

// Copies a stream's bytes as stored, read whole, or deflated with `deflater` when given.
void copyStreamWhole(fz_context* c, fz_output* out, pdf_document* doc, int num, int gen,
                     pdf_obj* dict, bool tight, Deflater* deflater)
{
    fz_buffer* raw = pdf_load_raw_stream_number(c, doc, num);
    fz_try(c)
    {
        const unsigned char* data = raw->data;
        size_t size = raw->len;
        const bool deflate = deflater != nullptr;
        if (deflate) {
            size = deflateInto(c, *deflater, raw->data, raw->len);
            data = deflater->out;
        }
        fz_write_printf(c, out, "%d %d obj\n", num, gen);
        printStreamDict(c, out, dict, deflate, tight);
        fz_write_printf(c, out, "/Length %zu>>\nstream\n", size);
        fz_write_data(c, out, data, size);
        fz_write_string(c, out, "\nendstream\nendobj\n");
    }
    fz_always(c)
    {
        fz_drop_buffer(c, raw);
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
}

// Copies stream object `num` as it is stored: its dictionary, and its bytes still encoded, with
// the length they really have. Without a filter and with `compress`, its bytes are deflated. A
// large stream that is copied as it is goes through in pieces, never whole in memory: its
// length is left blank and written in once its bytes are through.
void copyStream(fz_context* c, fz_output* out, pdf_document* doc, int num, int gen, pdf_obj* dict,
                bool tight, bool compress, Deflater& deflater)
{
    const bool deflate = compress && !pdf_dict_get(c, dict, PDF_NAME(Filter));
    // A stream whose bytes the document holds in memory (one it changed) is written from there.
    const bool inMemory = pdf_get_xref_entry_no_null(c, doc, num)->stm_buf != nullptr;
    if (!deflate && !inMemory &&
        pdf_to_int64(c, pdf_dict_get(c, dict, PDF_NAME(Length))) >= int64_t(kPiece))
        copyStreamInPieces(c, out, doc, num, gen, dict, tight);
    else
        copyStreamWhole(c, out, doc, num, gen, dict, tight, deflate ? &deflater : nullptr);
}

// Writes `nums` as object stream `streamNum`, noting where each went.
void writeObjectStream(fz_context* c, fz_output* out, pdf_document* doc, const int* nums, int count,
                       int streamNum, Entry* xref, bool tight, Deflater& deflater)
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
        writeDeflated(c, out, deflater, index->data, index->len, dict, streamNum);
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

// The trailer's /Root, /Info and /ID: what a writer keeps of a trailer, the rest described the
// file it was read from. A file keeps its identifier; one without gets a new one, as every file
// should have.
void writeTrailerKeys(fz_context* c, fz_output* out, pdf_document* doc, bool tight)
{
    pdf_obj* trailer = pdf_trailer(c, doc);
    for (int i = 0; i < pdf_dict_len(c, trailer); ++i) {
        pdf_obj* key = pdf_dict_get_key(c, trailer, i);
        if (key != PDF_NAME(Root) && key != PDF_NAME(Info) && key != PDF_NAME(ID))
            continue;
        pdf_print_obj(c, out, key, tight, 0);
        fz_write_byte(c, out, ' ');
        pdf_print_obj(c, out, pdf_dict_get_val(c, trailer, i), tight, 0);
    }
    if (!pdf_dict_get(c, trailer, PDF_NAME(ID))) {
        unsigned char id[16];
        fz_memrnd(c, id, sizeof id);
        const char* const digits = "0123456789ABCDEF";
        char hex[33] = {};
        for (size_t i = 0; i < sizeof id; ++i) {
            hex[2 * i] = digits[id[i] >> 4];
            hex[2 * i + 1] = digits[id[i] & 15];
        }
        fz_write_printf(c, out, "/ID[<%s><%s>]", hex, hex);
    }
}

// A cross-reference table of `size` entries (objects at an offset, the rest free and chained),
// the trailer and the file's end.
void writeXrefTable(fz_context* c, fz_output* out, pdf_document* doc, const Entry* xref, int size,
                    bool tight)
{
    const int64_t start = fz_tell_output(c, out);
    fz_write_printf(c, out, "xref\n0 %d\n", size);
    // Each free entry names the next free one; the first is named by entry 0.
    std::vector<int> nextFree(static_cast<size_t>(size), 0);
    int next = 0;
    for (int i = size - 1; i > 0; --i) {
        if (xref[i].type != 1) {
            nextFree[size_t(i)] = next;
            next = i;
        }
    }
    fz_write_printf(c, out, "%010d 65535 f \n", next);
    for (int i = 1; i < size; ++i) {
        if (xref[i].type == 1)
            fz_write_printf(c, out, "%010ld %05d n \n", long(xref[i].field2), xref[i].field3);
        else
            fz_write_printf(c, out, "%010d 00000 f \n", nextFree[size_t(i)]);
    }
    fz_write_printf(c, out, "trailer\n<</Size %d ", size);
    writeTrailerKeys(c, out, doc, tight);
    fz_write_printf(c, out, ">>\nstartxref\n%ld\n%%%%EOF\n", long(start));
}

// The cross-reference stream (the last entry of `xref`), which also carries the trailer's
// entries, and the file's end. `table` is room for the encoded entries, 12 bytes each.
void writeXrefStream(fz_context* c, fz_output* out, pdf_document* doc, Entry* xref, int size,
                     unsigned char* table, bool tight, Deflater& deflater)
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
        writeTrailerKeys(c, dictOut, doc, tight);
        fz_write_byte(c, dictOut, 0);
        fz_close_output(c, dictOut);
        writeDeflated(c, out, deflater, table, tableSize, reinterpret_cast<const char*>(dict->data),
                      num);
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

void packObjectStreams(const QByteArray& in, const QByteArray& out, bool tight, bool durable)
{
    fz_context* c = ctx();
    pdf_document* doc = nullptr;
    fz_var(doc);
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
    try {
        int len = 0;
        guarded(kWriteFailed, [&](fz_context* cc) { len = pdf_xref_len(cc, doc); });
        packDocument(doc, std::vector<char>(size_t(std::max(len, 0)), 1), out, tight, false, true,
                     durable);
    } catch (...) {
        pdf_drop_document(c, doc);
        throw;
    }
    pdf_drop_document(c, doc);
}

void packDocument(pdf_document* doc, const std::vector<char>& keep, const QByteArray& out,
                  bool tight, bool compress, bool objectStreams, bool durable)
{
    fz_context* c = ctx();
    // Which objects go where, found first: MuPDF's errors jump past C++ objects made inside
    // its try blocks.
    std::vector<int> packable;
    std::vector<int> standalone;
    int len = 0;
    guarded(kWriteFailed, [&](fz_context* cc) { len = pdf_xref_len(cc, doc); });
    const int kept = std::min(len, int(keep.size()));
    packable.reserve(size_t(kept));
    standalone.reserve(size_t(kept));
    for (int num = 1; num < kept; ++num) {
        if (!keep[size_t(num)])
            continue;
        guarded(kWriteFailed, [&](fz_context* cc) {
            const pdf_xref_entry* e = pdf_get_xref_entry_no_null(cc, doc, num);
            // Objects of an object stream ('o') have generation 0.
            if (e->type != 'n' && e->type != 'o')
                return;
            if (objectStreams && (e->type == 'o' || e->gen == 0) &&
                !pdf_obj_num_is_stream(cc, doc, num))
                packable.push_back(num);
            else
                standalone.push_back(num);
        });
    }
    const int streams = int((packable.size() + kPerStream - 1) / kPerStream);
    // Objects keep their numbers; the object streams follow them, and the cross-reference
    // stream comes last.
    int size = objectStreams ? len + streams + 1 : len;
    fz_var(size);
    std::vector<Entry> xref(static_cast<size_t>(size));
    xref[0] = {0, 0, 0xffff};
    std::vector<unsigned char> table(static_cast<size_t>(size) * 12);
    Entry* entries = xref.data();
    const int* packed = packable.data();
    const int packedCount = int(packable.size());
    const int* alone = standalone.data();
    const int aloneCount = int(standalone.size());
    Deflater deflater(c);

    fz_output* output = nullptr;
    pdf_obj* obj = nullptr;
    fz_var(output);
    fz_var(obj);
    fz_try(c)
    {
        output = openFileOutput(c, out.constData(), durable);
        // Object streams came with version 1.5.
        int version = doc->version >= 10 ? doc->version : 17;
        if (objectStreams)
            version = std::max(version, 15);
        fz_write_printf(c, output, "%%PDF-%d.%d\n%%\xC2\xB5\xC2\xB6\n\n", version / 10,
                        version % 10);
        for (int i = 0; i < aloneCount; ++i) {
            const int num = alone[i];
            const pdf_xref_entry* e = pdf_get_xref_entry_no_null(c, doc, num);
            const int gen = e->type == 'o' ? 0 : e->gen;
            entries[num] = {1, fz_tell_output(c, output), gen};
            obj = pdf_load_object(c, doc, num);
            if (pdf_obj_num_is_stream(c, doc, num)) {
                copyStream(c, output, doc, num, gen, obj, tight, compress, deflater);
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
            writeObjectStream(c, output, doc, packed + from, count, len + s, entries, tight,
                              deflater);
        }
        if (objectStreams)
            writeXrefStream(c, output, doc, entries, size, table.data(), tight, deflater);
        else
            writeXrefTable(c, output, doc, entries, size, tight);
        fz_close_output(c, output);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, obj);
        fz_drop_output(c, output);
    }
    fz_catch(c)
    {
        rethrow(c, kWriteFailed);
    }
}

} // namespace parvel::pdf::detail
