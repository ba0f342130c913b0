#pragma once

namespace parvel::pdf {

// What a reader of an encrypted file may do without the owner password. The values are the
// permission bits of the PDF format. Plain C++ so that the qpdf module can use them too.
enum Permission : unsigned {
    PermitPrint = 1u << 2,
    PermitModify = 1u << 3,
    PermitCopy = 1u << 4,
    PermitAnnotate = 1u << 5,
    PermitFillForms = 1u << 8,
    PermitAccessibility = 1u << 9,
    PermitAssemble = 1u << 10,
    PermitPrintHighQuality = 1u << 11,
    PermitAll = PermitPrint | PermitModify | PermitCopy | PermitAnnotate | PermitFillForms |
                PermitAccessibility | PermitAssemble | PermitPrintHighQuality,
};

} // namespace parvel::pdf
