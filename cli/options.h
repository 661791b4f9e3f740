#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/conversionsettings.h"

// --pages as given: its text for messages, the first page and the last one (none: through the
// document's last page). 1 <= first <= last.
struct PageChoice
{
    std::string text;
    std::int32_t first = 1;
    std::optional<std::int32_t> last;
};

// What the command line asked for: the settings after the profile and every option, the inputs,
// and the texts that override what each document says of itself.
struct CommandLine
{
    ConversionSettings settings = defaultSettings();
    const Profile* profile = nullptr; // the --profile given, for the device's fit
    std::vector<std::string> inputs;
    std::optional<std::string> output;
    std::optional<PageChoice> pages;
    std::optional<std::u16string> title;
    std::optional<std::u16string> author;
    std::optional<std::u16string> category;
    std::optional<std::u16string> publisher;
    std::optional<std::string> language; // a well-formed BCP 47 tag
    bool help = false;
    bool version = false;
    bool listProfiles = false;
    bool info = false;
    bool showSettings = false;
    bool quiet = false;
    bool manPage = false;
    bool listDevices = false;
    bool verbose = false;
};

// Parses argv. On a bad option or value returns nullopt after writing a message that names the
// option and the rule its value broke to standard error.
std::optional<CommandLine> parseCommandLine(int argc, char** argv);

// The help text and the manual page, both made from the one option table.
std::string helpText();
std::string manPage();
