#pragma once
// `kelthar --status`: asks every program of the user that is running (each listens on its own socket in the
// status folder, see StatusFolder.h) for its port status, all at once, and prints each answer, in the order
// of their process ids: the text table, or with `json` one JSON document per line. Sockets of programs that
// have ended are removed. Qt-free and run before any application object, so that it needs no display; main
// thread.
#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kelthar {

// How long the programs have, together, to answer.
inline constexpr std::chrono::seconds kStatusAnswerLimit{5};

// The exit codes, as monitoring plugins read them.
inline constexpr int kStatusOk = 0;        // every program answered, all well
inline constexpr int kStatusWarning = 1;   // a span in alarm, or some ports unusable
inline constexpr int kStatusCritical = 2;  // no port usable, no program running, or one did not answer

// The first line of every program's answer, before its exit code; what a client asks for JSON with.
inline constexpr std::string_view kStatusAnswerHead = "kelthar-status ";
inline constexpr std::string_view kStatusJsonRequest = "json";

// Answers the worst exit code of the programs (each problem said in one line on `err`). A folder that cannot
// be trusted (another user's, a link, open to others) is said and skipped, and the others are still asked:
// no other user can keep --status from reaching the service. `folders` are those asked, statusFolders() but
// for a test's.
int queryStatus(std::ostream& out, std::ostream& err, bool json = false,
                std::chrono::milliseconds limit = std::chrono::milliseconds(kStatusAnswerLimit));
int queryStatus(std::ostream& out, std::ostream& err, bool json, std::chrono::milliseconds limit,
                const std::vector<std::string>& folders);

}  // namespace kelthar
