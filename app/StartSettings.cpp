/*
 * Combines the settings file with the command line, which wins wherever both give an option.
 * readSettingsFile() yields the parsed entries and applySettings() puts them in as defaults; the
 * two checks then take the same entries again, since an entry knows the file and line a message
 * must name. checkOutputsApart() compares the values the command line holds, so a path set in the
 * file takes part once applySettings() has run.
 */
#include "app/StartSettings.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>

#include "platform/InputFile.h"

namespace kelthar {

namespace {

// The outputs that write to a path of their own: the log file, the call records, the R2 traces' folder.
constexpr std::array<std::string_view, 3> kOutputs{"log-file", "cdr", "r2-trace"};

// Compares device numbers, not names, so a link to /dev/null counts as well.
bool isNullDevice(const struct stat& info) {
    struct stat null {};
    return S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           info.st_rdev == null.st_rdev;
}

// Null when the command line gave the option, even if the file sets it too. The pointer leads into
// `contents` and lasts as long as its settings stay unchanged.
const Setting* fromFile(const CommandLine& line, const SettingsFileContents& contents,
                        std::string_view option) {
    if (line.isSet(option)) return nullptr;
    const auto setting = std::find_if(contents.settings.begin(), contents.settings.end(),
                                      [&](const Setting& s) { return s.option == option; });
    return setting == contents.settings.end() ? nullptr : &*setting;
}

// A path made absolute, with `.`, `..` and the links of its folders resolved as far as they exist, and no
// trailing separator: two spellings of one path that does not exist yet come out the same.
std::filesystem::path spelledOut(const std::string& path) {
    std::error_code error;
    std::filesystem::path full =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    // "/var/cdr/" has an empty file name; its parent is "/var/cdr".
    if (!full.has_filename()) full = full.parent_path();
    return full;
}

bool leadToOneFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    // Once both exist, device and inode decide, which also catches links.
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino && !S_ISCHR(first.st_mode);
    return spelledOut(a) == spelledOut(b);
}

}  // namespace

SettingsFileContents readSettingsFile(const std::string& path, bool mayBeMissing) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // ENOENT alone counts as missing. After another failure, such as EACCES, the read below is
        // still tried and its refusal becomes a SettingsError.
        if (mayBeMissing && errno == ENOENT) return {};
    } else if (isNullDevice(info)) {
        return {};
    }
    std::string text;
    try {
        text = platform::readInputFile(path, kMaxSettingsBytes, "o arquivo de configuração");
    } catch (const platform::InputFileError& refused) {
        throw SettingsError(refused.what());
    }
    return parseSettingsFile(text, path);
}

void applySettings(CommandLine& line, const SettingsFileContents& contents) {
    // A flag has no value of its own, so it gets a marker that Session::attach() compares against
    // where isSet() is false.
    for (const Setting& setting : contents.settings)
        if (!line.isSet(setting.option))
            line.setDefault(setting.option, setting.flag ? std::string(kFlagFromSettings) : setting.value);
    line.r2 = contents.r2;
}

void checkWhereGiven(const CommandLine& line, const SettingsFileContents& contents, std::string_view option,
                     const std::function<void(const std::string& value)>& check) {
    // Not fromFile(), which hides an entry the command line overrides: that one must be checked
    // too.
    const auto setting = std::find_if(contents.settings.begin(), contents.settings.end(),
                                      [&](const Setting& s) { return s.option == option; });
    if (line.isSet(option)) check(line.value(option));
    if (setting == contents.settings.end()) return;
    try {
        check(setting->value);
    } catch (const UsageError& mistake) {
        // With the entry at "a.conf:3", "--cdr: bad" loses its "--cdr" and becomes "a.conf:3: KEY:
        // bad"; a message without the flag gets the ": " added.
        const std::string message = mistake.what();
        const std::string flag = "--" + std::string(option);
        throw SettingsError(setting->from + ": " + std::string(settingKeyFor(option)->name) +
                            (message.starts_with(flag) ? message.substr(flag.size()) : ": " + message));
    }
}

void checkOutputsApart(const CommandLine& line, const SettingsFileContents& contents) {
    // How an output is named in the message: as it was given.
    const auto named = [&](std::string_view option, bool leads) {
        const Setting* setting = fromFile(line, contents, option);
        if (!setting) return "--" + std::string(option) + " " + line.value(option);
        const std::string key(settingKeyFor(option)->name);
        return leads ? setting->from + ": " + key + " " + setting->value
                     : key + " " + setting->value + " (" + setting->from + ")";
    };
    for (std::size_t i = 0; i < kOutputs.size(); ++i) {
        for (std::size_t j = i + 1; j < kOutputs.size(); ++j) {
            const std::string first = line.value(kOutputs[i]);
            const std::string second = line.value(kOutputs[j]);
            if (first.empty() || second.empty() || !leadToOneFile(first, second)) continue;
            // The one the file gave leads, so that the message starts with its line.
            const bool secondLeads =
                fromFile(line, contents, kOutputs[j]) || !fromFile(line, contents, kOutputs[i]);
            // With both on the command line the second leads; if the file gave just the first, the
            // first does.
            const std::string_view lead = secondLeads ? kOutputs[j] : kOutputs[i];
            const std::string_view other = secondLeads ? kOutputs[i] : kOutputs[j];
            const std::string message = named(lead, true) + " leva ao mesmo arquivo que " +
                                        named(other, false) + "; cada saída precisa de um arquivo seu";
            // The lead comes from the file whenever either output does, so testing it alone picks
            // the right exception.
            if (fromFile(line, contents, lead)) throw SettingsError(message);
            throw UsageError(message);
        }
    }
}

}  // namespace kelthar
