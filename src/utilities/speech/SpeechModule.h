#pragma once

// The module that speaks through Qt TextToSpeech: plain C entry points, so that the program loads
// the speech library the first time something is read aloud, never at start. Every call is made
// on the program's main thread.

extern "C" {

// The synthesizer's state changed: 0 ready, 1 speaking, 2 paused, 3 error.
typedef void (*ParvelSpeechStateFn)(void* context, int state);
// Called once per installed voice language, as a BCP 47 name ("fr-FR").
typedef void (*ParvelSpeechLocaleFn)(void* context, const char* name);

// A synthesizer of the desktop's default engine (the built-in one when the default can't speak)
// that reports its state changes to `changed`; null when none can be made.
typedef void* (*ParvelSpeechCreateFn)(ParvelSpeechStateFn changed, void* context);
// Lists the languages of the installed voices, in the order `say` counts them.
typedef void (*ParvelSpeechLocalesFn)(void* speech, ParvelSpeechLocaleFn found, void* context);
// Speaks UTF-8 `text` with the voice language numbered `locale` by the list, or the default
// voice when it is -1.
typedef void (*ParvelSpeechSayFn)(void* speech, const char* text, int locale);
// Stops at once, mid-word.
typedef void (*ParvelSpeechStopFn)(void* speech);
// Ends the synthesizer; no state change is reported after it.
typedef void (*ParvelSpeechDestroyFn)(void* speech);
}
