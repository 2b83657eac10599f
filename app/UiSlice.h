#pragma once
// How long one piece of the log view's background work (copying, freeing) may hold the user-interface thread
// before it gives the event loop back. The same thread repeats R2 line signals from port to port within the
// recognition time, about 20 ms, so a piece keeps well under that with room for the loop's other work.
#include <chrono>

namespace kelthar {

inline constexpr std::chrono::milliseconds kUiSlice{3};

}  // namespace kelthar
