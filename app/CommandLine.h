#pragma once
// The program's command line: its options, one row each, the parser and the help text. Qt-free and run before
// any application object exists, so that --help, --version and every mistake on the command line are
// answered without a display. Used once, by the program entry, on the main thread.
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "telephony/R2Settings.h"

namespace kelthar {

// The exit codes the program ends with.
inline constexpr int kExitOk = 0;           // a normal close; --help, --version
inline constexpr int kExitCannotStart = 1;  // the component or the window cannot be made, or no display
inline constexpr int kExitUsage = 2;        // a command line that cannot be used

// A command line that cannot be used; what() is the message for the user, without the program's name.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One option: its long name without dashes, the name of its value (empty: it takes none), the value it has
// when not given, and its line in the help text.
struct OptionRow {
    std::string_view name;
    std::string_view valueName;
    std::string_view fallback;
    std::string_view help;
};

// Every option the program knows; --help and --version are answered by the parser itself.
std::span<const OptionRow> programOptions();

// The value a flag is given as a default when the settings file turns it on.
inline constexpr std::string_view kFlagFromSettings = "sim";

// The options given, each with its value (the last one when given twice).
class CommandLine {
public:
    bool isSet(std::string_view name) const;
    // The value given, or else the default set for it, or else the option's fallback.
    std::string value(std::string_view name) const;
    // A default worked out at start-up, which the option's row cannot know (the component: see
    // defaultComponent in app/ComponentTable.h), or read from the settings file; the last one set counts.
    void setDefault(std::string_view name, std::string value);

    bool help = false;
    bool version = false;
    // The spans' R2 settings, which only the settings file sets (no option stands for them).
    telephony::R2Settings r2;

private:
    friend CommandLine parseCommandLine(std::span<const std::string_view> args);
    struct Given {
        std::string_view name;
        std::string value;
    };
    std::vector<Given> given_;
    std::vector<Given> defaults_;
};

// Reads the arguments after the program's name: --NAME, --NAME VALUE, --NAME=VALUE, -h, -v. Throws UsageError
// for an unknown option, a missing or empty value, a value given to an option that takes none, or a stray
// argument.
CommandLine parseCommandLine(std::span<const std::string_view> args);

// What --help writes, in Portuguese, built from programOptions().
std::string helpText();

}  // namespace kelthar
