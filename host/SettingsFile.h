#pragma once
// The settings file (/etc/kelthar/kelthar.conf, or --config FILE): the program's own settings, which the
// command line overrides. A plain text of `[section]` headings and `key = value` lines; `#` or `;` starts a
// comment line. Every mistake (a key or section that does not exist, a bad value, a key given twice) stops the
// program before anything starts, with `FILE:LINE: what is wrong`. No file, or an empty one, changes nothing.
//
// Read once by the program entry before the component is made; Qt-free, any thread.
//
// The reader is the program's own (some eighty lines) rather than a library's: the INI parser Debian packages
// does not give its handler the line number, which every message here needs, duplicates included.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelthar {

// Where the package puts the file, and where the program looks when --config names none.
inline constexpr std::string_view kDefaultSettingsFile = "/etc/kelthar/kelthar.conf";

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

// Reads `path`. A missing file gives no settings when `mayBeMissing`, an error otherwise.
std::vector<Setting> readSettingsFile(const std::string& path, bool mayBeMissing);
// The same from text already read (`name` stands for the file in messages).
std::vector<Setting> parseSettings(std::string_view text, const std::string& name);

}  // namespace kelthar
