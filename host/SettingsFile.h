#pragma once
// The settings file (/etc/kelthar/kelthar.conf, or --config FILE): the program's own settings, which the
// command line overrides. A plain text of `[section]` headings and `key = value` lines; `#` or `;` starts a
// comment line. Every mistake (a key or section that does not exist, a bad value, a key given twice) stops
// the program before anything starts, with `FILE:LINE: what is wrong`. No file, or an empty one, changes
// nothing. A key given with no value is a mistake too: an empty path must never pass for "no call records".
//
// Read once by the program entry before the component is made; Qt-free, any thread.
//
// The reader is the program's own (some eighty lines) rather than a library's: the INI parser Debian packages
// does not give its handler the line number, which every message here needs, duplicates included.
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "telephony/R2Settings.h"

namespace kelthar {

// Where the package puts the file, and where the program looks when --config names none.
inline constexpr std::string_view kDefaultSettingsFile = "/etc/kelthar/kelthar.conf";
// The variable that moves that place: a test run points it away from a file the host has installed, which
// would otherwise change every run that names no file.
inline constexpr const char* kSettingsFileVariable = "KELTHAR_CONFIG";

// Where the program looks when --config names none: the file kSettingsFileVariable names when it is set and
// not empty, else kDefaultSettingsFile. Like the default, it may be missing.
std::string defaultSettingsFile();

// A file that cannot be used; what() is `FILE:LINE: what is wrong` (or `FILE: ...` when it cannot be read).
struct SettingsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One key the file may set: its section and name, the command-line option it stands for, and what it holds.
struct SettingKey {
    std::string_view section;
    std::string_view name;
    std::string_view option;  // the long option without dashes, which overrides it
    enum class Kind { Text, Digits10, YesNo, Count } kind;
    std::string_view help;  // for --check-config and the example file
};

std::vector<SettingKey> settingKeys();

// What the file set: for each key it holds, the option it stands for and the value as the command line would
// take it (a YesNo key that is "sim" as the flag given; one that is "não" as absent).
struct Setting {
    std::string option;
    std::string value;
    bool flag = false;  // an option that takes no value
    std::string from;   // FILE:LINE, for --check-config
};

// The sections of the spans' R2 settings, in the order of telephony::R2Settings: the network's, the PABX's.
inline constexpr std::array<std::string_view, 2> kR2Sections{"rede", "pabx"};

// One key of a span's R2 section (the same in both): its name, how a value is read into the span's settings,
// and how the span's value is shown. A key left unset shows as the R2 stack's own default.
struct R2Key {
    std::string_view name;
    std::string_view help;
    // Reads `value` into `span`; answers what is wrong with it, or nothing.
    std::string (*read)(std::string_view value, telephony::R2SpanSettings& span);
    std::string (*show)(const telephony::R2SpanSettings& span);
};

std::span<const R2Key> r2Keys();

// Everything a file sets: the program's settings, and each span's R2 settings with the line of each key.
struct SettingsFileContents {
    std::vector<Setting> settings;
    telephony::R2Settings r2;
    std::map<std::string, std::string> r2From;  // "rede.variante" -> FILE:LINE
};

// The most a settings file may hold (a full one is a few kilobytes): past it the file is refused, so that a
// file named by mistake never fills the memory. The file itself is read by the program entry, with the rule
// for every input file (app/StartSettings.h).
inline constexpr std::size_t kMaxSettingsBytes = std::size_t{1} << 20;

// What the file's text sets (`name` stands for the file in messages). An empty value is a mistake, whatever
// the key: leaving the key out is how a setting is left at its default.
SettingsFileContents parseSettingsFile(std::string_view text, const std::string& name);

// The key of the [programa] section that stands for `option`, or none.
const SettingKey* settingKeyFor(std::string_view option);
// The program's settings alone.
inline std::vector<Setting> parseSettings(std::string_view text, const std::string& name) {
    return parseSettingsFile(text, name).settings;
}

}  // namespace kelthar
