#include "canvas/detect/DetectModules.h"

// The detector's header uses FILE without including its header.
#include <cstdio>
#include <cstring>

#include <cld2/internal/lang_script.h>
#include <cld2/public/compact_lang_det.h>

extern "C" __attribute__((visibility("default"))) int
parvel_detect_language(const char* utf8, int size, char* code, int capacity)
{
    if (capacity < 1)
        return 0;
    code[0] = '\0';
    try {
        bool reliable = false;
        const CLD2::Language language = CLD2::DetectLanguage(utf8, size, true, &reliable);
        if (!reliable || language == CLD2::UNKNOWN_LANGUAGE ||
            language == CLD2::TG_UNKNOWN_LANGUAGE)
            return 0;
        const char* name = language == CLD2::CHINESE ? "zh-Hans" : CLD2::LanguageCode(language);
        if (!name || !*name || std::strlen(name) >= size_t(capacity))
            return 0;
        std::strcpy(code, name);
        return 1;
    } catch (...) {
        // Nothing may unwind across the C boundary into the program.
        return 0;
    }
}
