#pragma once
// The settings the program starts with: the settings file's, under the command line's, and the checks that
// need both. Qt-free; used once, by the program entry, on the main thread.
//
// - The file is read as scripts and scenarios are (platform/InputFile.h): a regular file of at most
//   kMaxSettingsBytes, so that a FIFO, a device or a folder named by mistake is refused at once instead of
//   hanging the start, filling the memory or passing for a file that sets nothing. /dev/null, the usual way
//   to say "no file", sets nothing.
// - A value's mistake is said where the value was given: `--OPTION` on the command line, `FILE:LINE: key` in
//   the file.
// - The outputs (--log-file, --cdr, --r2-trace) must lead to files of their own: two that lead to one file,
//   however spelled, would mix their lines.
#include <functional>
#include <string>
#include <string_view>

#include "app/CommandLine.h"
#include "host/SettingsFile.h"

namespace kelthar {

// Reads the settings file at `path`; a missing one sets nothing when `mayBeMissing`. Throws SettingsError
// (`FILE: what is wrong`, `FILE:LINE: what is wrong`).
SettingsFileContents readSettingsFile(const std::string& path, bool mayBeMissing);

// What the file sets becomes the command line's default, under what was given; its R2 settings go with it.
void applySettings(CommandLine& line, const SettingsFileContents& contents);

// Runs `check` on `option`'s value, and on the file's value too when the command line overrides it (a
// mistake in the file stops the program either way). `check` throws UsageError with a message that starts
// with `--OPTION`; for the file's value it is thrown again as a SettingsError that names the file's line and
// key in place of the option.
void checkWhereGiven(const CommandLine& line, const SettingsFileContents& contents, std::string_view option,
                     const std::function<void(const std::string& value)>& check);

// Refuses (UsageError, or SettingsError when one of them came from the file) two outputs that lead to the
// same file: the same path, a path spelled otherwise (`./`, `..`, a linked folder, a trailing `/`) or a
// hard link to it. A character device (/dev/null) may take more than one.
void checkOutputsApart(const CommandLine& line, const SettingsFileContents& contents);

}  // namespace kelthar
