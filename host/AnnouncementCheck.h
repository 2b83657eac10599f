#pragma once
// The start-up look at the announcement: a Mensagem.wav that is missing, not a regular file or not readable
// is said once, with its full path, instead of being found out call by call while callers hear silence.
// The relay runs regardless. Nothing here can block (a named pipe in its place is never opened) and the file
// is not decoded. announcementProblem on any thread (--check-config asks it on the main thread);
// checkAnnouncement, which logs, on the relay's thread only.
#include <optional>
#include <string>

#include "passthrough/Context.h"

namespace kelthar {

// What is wrong with the announcement at `path`, as a log line; nothing when it can be read.
std::optional<std::string> announcementProblem(const std::string& path);

// Logs the problem, if any, with the announcement in the program's folder.
void checkAnnouncement(passthrough::Context& ctx);

}  // namespace kelthar
