#pragma once

// The text recognizer's module: a plain C entry point, so that the program can load the
// recognizer (and the libraries it pulls in) the first time a page is read, never at start.

extern "C" {

// Called once per recognised line, top to bottom: the line's UTF-8 text (no line break) and its
// box in pixels of the given picture.
typedef void (*ParvelOcrLineFn)(void* context, const char* utf8, int left, int top, int right,
                                int bottom);

enum ParvelOcrStatus { ParvelOcrDone = 0, ParvelOcrNoLanguageData = 1, ParvelOcrStopped = 2 };

// Reads an 8-bit grey picture. Answers a ParvelOcrStatus.
typedef int (*ParvelOcrRecognizeFn)(const unsigned char* grey, int width, int height,
                                    int bytesPerLine, int dotsPerInch, ParvelOcrLineFn line,
                                    void* context);
}
