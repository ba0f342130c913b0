#pragma once

// The interface of the qpdf module: a small shared library that the writer loads only when a
// save needs qpdf (object streams, or a file's protection kept), so that a program that never
// does that never loads qpdf and what it links.

#include <cstddef>

extern "C" {

struct ParvelQpdfJob {
    const char* inputPath;  // the cleaned, unencrypted file
    const char* outputPath; // written whole, then closed
    int objectStreams;      // pack objects into compressed object streams
    // New AES-256 protection when set.
    int encrypt;
    const char* userPassword;
    const char* ownerPassword;
    unsigned permissions; // the permission bits of the PDF format
    // Otherwise, the protection of this file (a path, or bytes when `keepFromData` is set) is
    // copied onto the output, opened with `keepPassword`.
    const char* keepFromPath;
    const char* keepFromData;
    size_t keepFromSize;
    const char* keepPassword;
    char error[512]; // what went wrong, when the call answers non-zero
};

// Answers 0 on success.
int parvel_qpdf_finish(ParvelQpdfJob* job);
using ParvelQpdfFinishFn = int (*)(ParvelQpdfJob*);

// Reads a file that MuPDF can't make sense of the way qpdf does (its own recovery of damaged
// cross-reference tables, junk before the header, pages listed twice) and writes it again as a
// sound file, with its protection kept.
struct ParvelQpdfRepair {
    const char* inputData; // the file's bytes
    size_t inputSize;
    const char* password;   // opens a protected file; may be empty
    const char* outputPath; // written whole, then closed
    int pages;              // the pages qpdf found, when the call answers 0
    char error[512];        // what went wrong, when the call answers non-zero
};

int parvel_qpdf_repair(ParvelQpdfRepair* job);
using ParvelQpdfRepairFn = int (*)(ParvelQpdfRepair*);

} // extern "C"
