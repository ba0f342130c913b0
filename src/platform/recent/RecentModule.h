#pragma once

// The module that reads and writes the desktop's recently-used list: plain C entry points, so
// that the program loads the XML library behind it when the list is first read or written (after
// the first page is on screen), never at start.

extern "C" {

// Called once per entry, most recently used first, with its URL in UTF-8.
typedef void (*ParvelRecentFoundFn)(void* context, const char* url);

// Reads the list at `path` (UTF-8). Answers 0.
typedef int (*ParvelRecentURLsFn)(const char* path, ParvelRecentFoundFn found, void* context);

// Records a use of `url` (encoded, UTF-8) of type `mimeType` now in the list at `path`, keeping
// every other program's entries as they are. Answers 1 when the list was written.
typedef int (*ParvelRecentNoteFn)(const char* path, const char* url, const char* mimeType);
}
