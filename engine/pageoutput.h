#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <CImg.h>

#include "settings/jobcontext.h"

struct gdImageStruct;

// A finished page made ready for the outputter: the GD page (grey and palette as the settings
// ask), its PNG when asked, and the 60 x 80 thumbnail when asked. status: 0, or 1 after a
// reported failure.
struct EncodedPage
{
    GdImagePtr image;
    GdImagePtr thumbnail;
    std::vector<unsigned char> png;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t status = 0;
    std::vector<PlacedWord> words; // what the page shows, for the outputter's text layer
};

// An output page as the assembly finished it, on its way to the outputter. A struct that may
// grow: what a page carries beyond its picture travels with it to the outputter.
struct FinishedPage
{
    cimg_library::CImg<unsigned char> image; // assembled, not yet rotated
    std::int32_t sourcePage = 0;             // 1-based: the page it was made from
    std::int32_t outputPageNumber = 0;       // 0-based, in output order
    const char16_t* label = nullptr;         // a TOC title or null, valid for the job
    std::vector<PlacedWord> words;           // the document's words it shows, on image
    FinishedPage() = default;
    FinishedPage(const FinishedPage&) = default;
    FinishedPage& operator=(const FinishedPage&) = default;
    // CImg's move neither throws nor says so; without these a growing vector would copy
    // every picture it holds.
    FinishedPage(FinishedPage&&) noexcept = default;
    FinishedPage& operator=(FinishedPage&&) noexcept = default;
};

// The part of emitPage that depends on the page alone: any thread.
EncodedPage encodePage(const ConversionSettings& settings,
                       const cimg_library::CImg<unsigned char>& page,
                       std::int32_t outputPageNumber,
                       bool withThumbnail,
                       bool withPng);
// The rest, in output page order on one thread at a time: keeps the first thumbnail, shows the
// page to the page hook and hands its PNG (after its words) to the outputter.
void deliverPage(JobContext& job,
                 EncodedPage& encoded,
                 std::int32_t sourcePage,
                 std::int32_t outputPageNumber,
                 const char16_t* label);

// Turns a finished page into a GD image (grey and palette as the settings ask), makes the job's
// thumbnail from the first page, shows the page to the page hook, and hands its PNG to the
// outputter; a failure is recorded in the job's status (an outputter's 1 ends the job). label: a
// TOC title or null. Runs on the assembling thread.
void emitPage(JobContext& job,
              const cimg_library::CImg<unsigned char>& page,
              std::int32_t sourcePage,
              std::int32_t outputPageNumber,
              const char16_t* label,
              std::vector<PlacedWord> words = {});

// Rotates the pages as the settings ask and emits them in their order on the calling thread;
// a stopped job emits no more of them.
void emitPages(JobContext& job, std::vector<FinishedPage> pages);

// Hands the thumbnail and the book texts to the outputter and closes it while the job is still
// without error; the job status after that ("Error: No pages were generated!" and 1 when no page
// was written).
std::int32_t finishOutput(JobContext& job);

// The grey level of an RGB pixel: floor(0.587 G + 0.299 R + 0.114 B) in single precision.
int greyLevel(int red, int green, int blue);

// Snaps the entries of a palette image: grey levels below 15 (r^2 + g^2 + b^2 < 675) turn black,
// above 240 (> 172800) white.
void snapPalette(gdImageStruct* image);

// The grey levels of the eink palette for colorCount colours: that many of e-ink's 16 levels
// (0, 17 .. 255), evenly spread and always with 0 and 255; all 16 from 16 colours up.
std::vector<int> einkLevels(std::int32_t colorCount);

// The palette index (into levels, darkest first) each grey sample of a page becomes. The page's
// paper (its most frequent sample from 160 up, when an eighth of the samples lie within 4 of it,
// with its darker flank) turns white, its ink (the most frequent sample up to 96, with its lighter
// flank, on a page that has paper) black, and the samples between are stretched linearly to the
// nearest level, undithered.
std::array<unsigned char, 256> einkMap(const std::array<std::uint64_t, 256>& histogram,
                                       const std::vector<int>& levels);
