#pragma once

// Internal to src/pdf: MuPDF contexts and the bridge from MuPDF errors to C++ exceptions.
// Nothing outside src/pdf/ includes this header.

#include "pdf/Error.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace parvel::pdf {

// The calling thread's MuPDF context: a clone of one root context (which holds the locks and
// the shared resource store). Each thread gets its own on first use; it is dropped when the
// thread ends.
fz_context* ctx();

// Throws the error MuPDF just caught as a pdf::Error. Call it only in an fz_catch block (the
// MuPDF error stack is already popped there, so no C++ exception crosses an fz_try).
[[noreturn]] void rethrow(fz_context* c, const char* what = nullptr);

} // namespace parvel::pdf

// Runs one MuPDF statement block and turns a MuPDF error into a pdf::Error. The block must
// hold only C calls and plain assignments: no C++ object with a destructor may live inside it,
// because fz_try unwinds with longjmp.
#define PV_FZ(block)                                                                               \
    do {                                                                                           \
        fz_context* pv_c_ = ::parvel::pdf::ctx();                                                  \
        fz_try(pv_c_) { block; }                                                                   \
        fz_catch(pv_c_) { ::parvel::pdf::rethrow(pv_c_); }                                         \
    } while (0)
