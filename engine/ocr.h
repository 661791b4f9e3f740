#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "input/pagetext.h"

// Optical character recognition of a page raster with Tesseract, for pages that bring no words of
// their own: slow, so only when the settings ask (settings.ocr).

// The languages Tesseract has installed (its tessdata's "*.traineddata"), sorted; empty when none
// can be found.
std::vector<std::string> installedOcrLanguages();

// 0 when language (Tesseract's codes, "eng" or "deu+fra") is installed; otherwise 1 after the
// message that names it and the installed ones.
std::int32_t checkOcrLanguage(const std::string& language);

// Recognises the words of a grey or colour raster (the pixel at (x, y) at y * rowStride + x *
// bytesPerPixel) into words, in Tesseract's reading order, boxes in the raster's pixels. Each
// thread keeps its own recogniser for the job's language. stopped, when given, is polled while it
// works: a non-zero value abandons the page. 0; 2 when stopped midway (no words); 1 when
// Tesseract failed (no words, reported with the page's number).
std::int32_t recogniseWords(const unsigned char* pixels,
                            std::int32_t width,
                            std::int32_t height,
                            std::int32_t rowStride,
                            std::int32_t bytesPerPixel,
                            const std::string& language,
                            std::int32_t page,
                            const std::atomic<std::int32_t>* stopped,
                            std::vector<SourceWord>& words);
