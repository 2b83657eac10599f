#pragma once
// How long one piece of the log view's background work (copying, freeing) may hold the user-interface thread
// before it gives the event loop back: short enough that the window keeps scrolling, painting and taking the
// feed's lines while a million lines are copied or freed. The calls never wait for it (the relay's thread
// repeats the R2 line signals).
#include <chrono>

namespace kelthar {

inline constexpr std::chrono::milliseconds kUiSlice{3};

}  // namespace kelthar
