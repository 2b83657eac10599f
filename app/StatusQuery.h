#pragma once
// `kelthar --status`: asks every program of the user that is running (each listens on its own socket in the
// status folder, see StatusFolder.h) for its port status, all at once, and prints each answer, in the order
// of their process ids. Sockets of programs that have ended are removed. Qt-free and run before any
// application object, so that it needs no display; main thread.
#include <chrono>
#include <ostream>

namespace kelthar {

// How long the programs have, together, to answer.
inline constexpr std::chrono::seconds kStatusAnswerLimit{5};

// Answers the exit code: 0 when every program running answered, 1 when none is running or one did not
// answer in time (each said in one line on `err`).
int queryStatus(std::ostream& out, std::ostream& err,
                std::chrono::milliseconds limit = std::chrono::milliseconds(kStatusAnswerLimit));

}  // namespace kelthar
