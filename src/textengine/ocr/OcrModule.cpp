/*
 * Runs Tesseract over a grey image and passes the text lines it finds, with their pixel boxes, to
 * a callback, reporting failure through the return code.
 */
#include "textengine/ocr/OcrModule.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>

extern "C" __attribute__((visibility("default"))) int
parvel_ocr_recognize(const unsigned char* grey, int width, int height, int bytesPerLine,
                     int dotsPerInch, ParvelOcrLineFn line, void* context)
{
    try {
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        // Neural line recognizer, English, dictionaries on (they correct the words it reads).
        if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
            return ParvelOcrNoLanguageData;
        api->SetPageSegMode(tesseract::PSM_AUTO);
        api->SetImage(grey, width, height, 1, bytesPerLine);
        // Has to come after SetImage, as the resolution applies to the image already set.
        api->SetSourceResolution(dotsPerInch);
        if (api->Recognize(nullptr) != 0)
            return ParvelOcrStopped;
        // The iterator reads api's results, so it is declared after api and destroyed before it.
        std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
        if (!it)
            return ParvelOcrDone;
        do {
            // In a do-while, `continue` jumps to the `Next` test, so skipping still advances.
            if (it->Empty(tesseract::RIL_TEXTLINE))
                continue;
            std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!utf8 || !it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                continue;
            // `utf8` is freed when this pass ends, so the callback must copy text it keeps.
            line(context, utf8.get(), left, top, right, bottom);
        } while (it->Next(tesseract::RIL_TEXTLINE));
        return ParvelOcrDone;
    } catch (...) {
        // Nothing may unwind across the C boundary into the program.
        return ParvelOcrStopped;
    }
}
