#include "settings/optiontexts.h"

#include <array>
#include <cstddef>

namespace {

// Worded for a tooltip and a help line alike: they describe, they do not say "check this".
constexpr std::array texts = {
    OptionText{OptionTopic::overlap,
               "overlap",
               "Percentage of the page that is shown again on the next page when an image is "
               "split across pages"},
    OptionText{OptionTopic::ghostscript, "ghostscript", "Uses Ghostscript to process pdf files"},
    OptionText{OptionTopic::noToc,
               "no-toc",
               "Generates no table of contents. Otherwise a table of contents is generated for "
               "pdf files that have one"},
    OptionText{
        OptionTopic::padding, "padding", "Number of pixels to pad when joining images on a page"},
    OptionText{OptionTopic::joinPages,
               "join",
               "Joins several images on a single page, padding them by the specified number of "
               "pixels"},
    OptionText{OptionTopic::smartCut,
               "smart-cut",
               "Avoids annoying splits at the edge of a page: the nearest all-white line is found "
               "and the image is cut there"},
    OptionText{
        OptionTopic::splitPages, "split", "Cuts images up across several pages if necessary"},
    OptionText{OptionTopic::cropSides, "crop-sides", "Trims the white area at the sides"},
    OptionText{OptionTopic::twoColumn,
               "two-column",
               "The document is split into two columns and each column is processed "
               "independently"},
    OptionText{OptionTopic::stretch,
               "stretch",
               "Stretches the final image to fill the page. This is done at the end (after "
               "joining images onto a page)"},
    OptionText{OptionTopic::grayscale,
               "grayscale",
               "Converts to grayscale using the specified number of colors. Otherwise RGB colors "
               "are used"},
    OptionText{OptionTopic::width,
               "width",
               "Width of the output pages generated. Do not change it from the default for "
               "generating lrf files"},
    OptionText{OptionTopic::height,
               "height",
               "Height of the output pages generated. Do not change it from the default for "
               "generating lrf files"},
    OptionText{OptionTopic::thicken,
               "thicken",
               "Thickens edges (using an erosion filter) and improves the visibility of lines"},
    OptionText{OptionTopic::colors,
               "colors",
               "Number of colors to reduce the output image to. Uses the grayscale setting to "
               "convert the image to grayscale first if needed"},
    OptionText{OptionTopic::scale,
               "scale",
               "Specifies how to fit the original image to the screen (portrait or landscape).\n"
               "'Fit to width' fits the image to the width of the screen.\n"
               "'Fit to height' fits the image to the height of the screen. If the resulting "
               "width is too large, the image is squashed.\n"
               "'Fit to page' fits the image to the screen considering both width and height.\n"
               "'Fit to 2xheight' fits the image to twice the height of the screen."},
    OptionText{OptionTopic::rotation,
               "rotation",
               "Rotates the final page by the specified amount (using the page width and height "
               "as reference). Use -90 for landscape and 90 for inverted landscape"},
    OptionText{OptionTopic::filter,
               "filter",
               "Specifies the resizing filter to use. Reasonable values are lanczos, catrom and "
               "mitchell"},
    OptionText{OptionTopic::input,
               "", // the input is no option but the argument
               "Tavrin reads pdf, ps, djvu, djv, cbz, zip, cbr and rar files and uses the file "
               "extension to process each accordingly"},
    OptionText{OptionTopic::output, "output", "Tavrin writes lrf, cbz, zip, epub and pdf files"},
    OptionText{OptionTopic::pages,
               "pages",
               "Specifies the range of pages 'firstpage-lastpage' to process"},
    OptionText{OptionTopic::profile,
               "profile",
               "Presets of the options. 'paper' reads two-column papers column by column where a "
               "page has a gutter, leaves out running heads, page numbers and blank screens and "
               "cuts between lines; 'book' does the same in one column; 'slides' puts every page "
               "whole on one screen, turned when that shows it larger; 'scan' makes the paper of "
               "scans white and leaves out blank screens"},
};

constexpr bool inTopicOrder()
{
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (static_cast<std::size_t>(texts[i].topic) != i) {
            return false;
        }
    }
    return true;
}
static_assert(inTopicOrder(), "optionText looks a topic up by its position");

} // namespace

std::span<const OptionText> optionTexts()
{
    return texts;
}

std::string_view optionText(OptionTopic topic)
{
    return texts[static_cast<std::size_t>(topic)].text;
}
