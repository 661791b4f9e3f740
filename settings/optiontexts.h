#pragma once

#include <span>
#include <string>
#include <string_view>

// The options that have a description for users, in the dialog's tooltips and the command
// line's help.
enum class OptionTopic
{
    overlap,
    ghostscript,
    noToc,
    padding,
    joinPages,
    smartCut,
    splitPages,
    cropSides,
    twoColumn,
    stretch,
    grayscale,
    width,
    height,
    thicken,
    colors,
    scale,
    rotation,
    filter,
    input,
    output,
    pages,
    profile,
    device,
    listDevices,
    rightToLeft,
    noMetadata,
    noTextLayer,
    ocr,
    ocrLanguage,
    format,
    trim,
    trimEven,
    trimOdd,
    oneColumn,
    noSplit,
    noJoin,
    noSmartCut,
    noCropSides,
    jobs,
    color,
    noStretch,
    title,
    author,
    category,
    publisher,
    language,
    info,
    showSettings,
    quiet,
    listProfiles,
    version,
    help,
    // Comics and reading.
    spreads,
    naturalOrder,
    columns,
    stripHeaders,
    keepHeaders,
    cut,
    skipBlank,
    keepBlank,
    levels,
    gamma,
    overlapMarker,
    noOverlapMarker,
    fit,
    reflow,
    noReflow,
    textSize,
    align,
    verbose,
    // E-ink screens and scans.
    palette,
    deskew,
    noDeskew,
};

// One description. The dialog shows text followed by dialog, the command line's help text
// followed by commandLine: each part says what only its side has (the list entries, the accepted
// values), and the shared part is spelled once.
struct OptionText
{
    OptionTopic topic;
    std::string_view name;        // the command line's long option; empty: none
    std::string_view text;        // UTF-8, one line
    std::string_view dialog;      // may break lines with '\n'
    std::string_view commandLine; // one line
};

// Every description, in the order of OptionTopic.
std::span<const OptionText> optionTexts();
// The shared part of one description.
std::string_view optionText(OptionTopic topic);
// The description as a tooltip shows it.
std::string dialogText(OptionTopic topic);
// The description as --help and the manual page show it; the text lives as long as the program.
const char* commandLineText(OptionTopic topic);
