#pragma once
// Counts what a fuzz target delivers over a whole run (component events, start-ups and closes; for the state
// block, blocks read) and prints the total as the process ends, so a long run is measured in events as well
// as in inputs. One counter per process: with -jobs or -fork, each worker prints its own.
#include <cstdint>
#include <cstdio>

namespace kelthar::fuzz {

class EventCount {
public:
    ~EventCount() {
        std::fprintf(stderr, "#events delivered: %llu\n", static_cast<unsigned long long>(count_));
    }
    void add(std::uint64_t n = 1) { count_ += n; }

private:
    std::uint64_t count_ = 0;
};

inline EventCount& eventCount() {
    static EventCount count;
    return count;
}

}  // namespace kelthar::fuzz
