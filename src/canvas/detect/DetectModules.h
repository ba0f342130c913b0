#pragma once

// The modules that find phone numbers and tell a passage's language: plain C entry points, so
// that the program loads the phone number library (with the protocol buffer and Abseil
// libraries behind it) and the language detector the first time they are needed, never at start.

extern "C" {

// Called once per phone number found, in text order: its start and length in bytes of the
// UTF-8 text.
typedef void (*ParvelPhoneFoundFn)(void* context, int byteStart, int byteLength);

// Finds the valid phone numbers in `size` bytes of UTF-8 text, read for `region` (an ISO 3166
// code; numbers with a leading "+" are read whatever the region). Answers 0 when it read the
// whole text, 1 when it stopped.
typedef int (*ParvelFindPhonesFn)(const char* utf8, int size, const char* region,
                                  ParvelPhoneFoundFn found, void* context);

// Writes the language code of the passage's dominant language ("en", simplified Chinese
// "zh-Hans"), ended by a NUL, into `code` of `capacity` bytes. Answers 1 when the language was
// told reliably, 0 otherwise.
typedef int (*ParvelDetectLanguageFn)(const char* utf8, int size, char* code, int capacity);
}
