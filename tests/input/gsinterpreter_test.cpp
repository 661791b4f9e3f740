/*
 * Checks the two parts of the Ghostscript binding that need no interpreter: the argument list
 * built from scale and page range, and the check that a loaded library offers the needed entry
 * points. The second takes a lookup function, so a map from names to addresses can play the
 * library here. An empty string from checkGhostscriptApi means success, and other results are the
 * message to show.
 */
#include "input/gsinterpreter.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Stands for gsapi_revision, which reports success with 0. It fills in nothing, so the check has
// to accept a structure left as it was.
int fakeRevision(void* /*revision*/, int /*length*/)
{
    return 0;
}

// A non-zero result from gsapi_revision means the revision could not be obtained.
int failingRevision(void* /*revision*/, int /*length*/)
{
    return 1;
}

} // namespace

TEST(GhostscriptArguments, PassesPagesOnlyWhenNeeded)
{
    const std::vector<std::string> common{"-q",
                                          "-dBATCH",
                                          "-dSAFER",
                                          "-dNOPAUSE",
                                          "-dMaxBitmap=200000000",
                                          "-sDEVICE=display",
                                          "-dTextAlphaBits=4",
                                          "-dGraphicsAlphaBits=4",
                                          "-dAlignToPixels=0",
                                          "-dGridFitTT=3",
                                          "-dUseCropBox",
                                          "-r299"};
    // Page 1 as first and -1 as last are the defaults and add no option, so {2, -1} adds
    // -dFirstPage=2 alone.
    const std::tuple<std::int32_t, std::int32_t, std::vector<std::string>> cases[] = {
        {1, -1, {}},
        {3, 7, {"-dFirstPage=3", "-dLastPage=7"}},
        {2, -1, {"-dFirstPage=2"}},
        {1, 4, {"-dLastPage=4"}},
    };
    for (const auto& [first, last, pageElements] : cases) {
        SCOPED_TRACE(std::to_string(first) + " to " + std::to_string(last));
        auto expected = common;
        expected.insert(expected.end(), pageElements.begin(), pageElements.end());
        // The display format comes last, after the page options; the comparison covers order as
        // well as content.
        expected.push_back("-dDisplayFormat=67586");
        EXPECT_EQ(ghostscriptArguments(300.0f / 72.0f, first, last), expected);
    }
}

TEST(GhostscriptArguments, ResolutionIsTheTruncatedScaleTimes72)
{
    // As a float, 300/72 lies just below 25/6, so 72 times it is about 299.99999, which truncates
    // to 299. A product rounded to float would become 300, so the precision of the multiplication
    // matters. The last three rows show the limits: results are held between 1 and 100000.
    const std::tuple<float, const char*> cases[] = {
        {300.0f / 72.0f, "-r299"},
        {0.5f, "-r36"},
        {2.0f, "-r144"},
        {0.0f, "-r1"},
        {-3.0f, "-r1"},
        {1e30f, "-r100000"},
    };
    for (const auto& [scale, expected] : cases) {
        SCOPED_TRACE(scale);
        // Index 11 is the place of the -r option, after eleven fixed arguments.
        EXPECT_EQ(ghostscriptArguments(scale, 1, -1)[11], expected);
    }
}

TEST(CheckGhostscriptApi, NamesTheFirstMissingEntryPointInOrder)
{
    // gsapi_revision is left out of this list because it is looked up first and, unlike these,
    // called.
    const std::vector<std::string> required{"gsapi_new_instance",
                                            "gsapi_delete_instance",
                                            "gsapi_set_stdio",
                                            "gsapi_set_poll",
                                            "gsapi_set_display_callback",
                                            "gsapi_init_with_args",
                                            "gsapi_run_string",
                                            "gsapi_exit",
                                            "gsapi_run_file",
                                            "gsapi_remove_control_path",
                                            "gsapi_purge_control_paths"};
    std::map<std::string, void*> symbols;
    symbols["gsapi_revision"] = reinterpret_cast<void*>(&fakeRevision);
    for (const auto& name : required) {
        symbols[name] = reinterpret_cast<void*>(&fakeRevision); // never called here
    }
    // The returned lookup keeps a reference to the table, so the table must outlive the check. A
    // missing name gives null, as dlsym does.
    const auto lookupIn = [](const std::map<std::string, void*>& table) {
        return [&table](const char* name) -> void* {
            const auto it = table.find(name);
            return it == table.end() ? nullptr : it->second;
        };
    };

    // The visual tracer is absent from current releases and never called: not needed.
    EXPECT_EQ(checkGhostscriptApi(lookupIn(symbols)), "");

    for (const auto& name : required) {
        SCOPED_TRACE(name);
        auto lacking = symbols;
        lacking.erase(name);
        EXPECT_EQ(checkGhostscriptApi(lookupIn(lacking)), "Can't find " + name + "\n");
    }
    // With two names missing, only the first one in lookup order is reported.
    auto lacking = symbols;
    lacking.erase("gsapi_revision");
    lacking.erase("gsapi_new_instance");
    EXPECT_EQ(checkGhostscriptApi(lookupIn(lacking)), "Can't find gsapi_revision\n");

    auto old = symbols;
    old["gsapi_revision"] = reinterpret_cast<void*>(&failingRevision);
    EXPECT_EQ(checkGhostscriptApi(lookupIn(old)),
              "Unable to identify Ghostscript DLL revision - it must be newer than needed.\n");
}
