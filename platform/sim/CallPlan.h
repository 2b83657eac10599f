#pragma once
// How a simulated far end (the public network or the PABX) behaves on one call.
#include <cstdint>
#include <string>

namespace kelthar::sim {

enum class Side : std::uint8_t { Network, Pabx };

inline const char* sideName(Side side) {
    return side == Side::Network ? "rede" : "pabx";
}

// What the far end sends while it talks: nothing, a steady tone or a recording (played in a loop).
struct Speech {
    double toneHz = 0;
    std::string clip;
    bool any() const { return toneHz > 0 || !clip.empty(); }
    bool operator==(const Speech&) const = default;
};

struct CallPlan {
    enum class Answer : std::uint8_t {
        AfterRings,  // rings `rings` times (ring-back), then answers
        Busy,        // accepts the call and sends busy tone (an extension busy behind the PABX)
        Reject,      // refuses the call with the R2 busy signal (B-2)
        Never,       // rings until the caller gives up
        Fax,         // answers after `rings` rings with the fax answer tone (CED)
    };
    Answer answer = Answer::AfterRings;
    int rings = 2;
    int clearAfterMs = -1;  // after answer: clears the call then; -1 waits for the other side
    Speech speech;
    bool faxCaller = false;  // as a caller: sends the fax calling tone (CNG) once answered
    int giveUpMs = 60'000;   // as a caller: clears when not answered by then
    bool operator==(const CallPlan&) const = default;
};

}  // namespace kelthar::sim
