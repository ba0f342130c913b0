/*
 * Wraps the phone number matcher in one C function: the passage is copied into a string, walked
 * match by match, and each match handed to the callback as a byte range.
 */
#include "canvas/detect/DetectModules.h"

#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <string>

extern "C" __attribute__((visibility("default"))) int parvel_find_phones(const char* utf8, int size,
                                                                         const char* region,
                                                                         ParvelPhoneFoundFn found,
                                                                         void* context)
{
    using i18n::phonenumbers::PhoneNumberMatch;
    using i18n::phonenumbers::PhoneNumberMatcher;
    using i18n::phonenumbers::PhoneNumberUtil;
    // The callback runs inside the try as well, so an exception from it also ends the scan with 1.
    // Matches reported before that are not taken back: after a 1 the caller may hold a partial
    // list.
    try {
        PhoneNumberMatcher matcher(*PhoneNumberUtil::GetInstance(),
                                   std::string(utf8, size > 0 ? size_t(size) : 0),
                                   region ? region : "", PhoneNumberMatcher::VALID, 65535);
        PhoneNumberMatch match;
        while (matcher.HasNext() && matcher.Next(&match))
            found(context, match.start(), int(match.length()));
        return 0;
    } catch (...) {
        // Nothing may unwind across the C boundary into the program.
        return 1;
    }
}
