#pragma once

#include <span>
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
};

struct OptionText
{
    OptionTopic topic;
    std::string_view name; // the command line's long option
    std::string_view text; // UTF-8; line breaks separate paragraphs
};

// Every description, spelled once, in the order of OptionTopic.
std::span<const OptionText> optionTexts();
// The description of one option.
std::string_view optionText(OptionTopic topic);
