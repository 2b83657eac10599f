#pragma once
// The program's runtime folder: where its --status socket and its span locks live. It must be a real folder of
// the user's own that no one else can enter (0700), so that no other user can read the status, plant a socket
// or a link, or hold a lock in the program's place; and it lies where only the user (or root) can create
// anything, so that no other user can take its name first and keep the program from starting.
//
// - Under the service manager, the folder it made for the service (RUNTIME_DIRECTORY, /run/kelthar);
// - otherwise the user's runtime folder, kelthar/ in $XDG_RUNTIME_DIR; without that variable (su, cron, a
//   service of another user's), in /run/user/UID when the login manager made it for the user, else .kelthar/
//   in the user's home. Never a fixed name in a folder everyone can write, such as /tmp.
// Root's span locks always live in /run/kelthar, whatever the login, so that a program started by hand and
// the service refuse each other's spans. Free functions, any thread.
#include <optional>
#include <string>

namespace kelthar {

// The service's folder (RuntimeDirectory=kelthar in kelthar.service and kelthar@.service).
inline constexpr const char* kServiceFolder = "/run/kelthar";

// This program's folder (it may not exist); empty when the user has none (no runtime folder and no home).
std::string runtimeFolderPath();

// Where this program's span locks live: kServiceFolder for root, else runtimeFolderPath().
std::string lockFolderPath();

// Creates `folder` (0700) when missing and checks it. Answers the path, or throws std::runtime_error with
// the reason, in Portuguese.
std::string prepareRuntimeFolder(const std::string& folder);

// Checks an existing folder as prepareRuntimeFolder does; answers the reason it cannot be used, or nothing.
// `missing` is set when there is no folder at all.
std::optional<std::string> runtimeFolderProblem(const std::string& folder, bool& missing);

}  // namespace kelthar
