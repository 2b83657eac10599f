/*
 * Takes the harness's event handler and answers each event with calls on the component, all from
 * one switch. Ports work in pairs, p and p + 30: a call picked up on the lower port hears the
 * announcement, is dialled on from the upper one, and the two are bridged once that call is
 * answered. `flag` marks ports whose R2 signals are being passed through, and `rings` counts
 * towards the no-answer limit. Numbers are stored as they arrive, since the onward call needs them
 * only after the announcement has ended.
 */
#pragma once
// What the program does with the card's events, reduced to the calls it makes: the inbound relay, the R2
// pass-through and the tear-down on busy, fax and no answer. Lets the card's tests run whole calls through
// the component interface the way the program will.
#include <array>
#include <string>
#include <vector>

#include "tests/sim/support/SimHarness.h"

namespace kelthar::sim::testing {

class ProgramDouble {
public:
    // The handler captures `this` and `olib_` refers to the harness's library, so the harness must
    // outlive this object, and this object must stay in place for as long as events are delivered.
    ProgramDouble(SimHarness& harness, std::string announcement)
        : olib_(*harness.olib), announcement_(std::move(announcement)) {
        harness.onEvent = [this](const telephony::Event& e) { handle(e); };
    }

    // Sized 61 so that ports 1 to 60 index directly; slot 0 stays zero.
    std::array<int, 61> flag{}, rings{};
    std::array<std::string, 61> aNumber, bNumber;
    std::vector<std::string> log;  // "port: what happened", for failure messages

    bool flagsClear() const {
        for (int f : flag)
            if (f) return false;
        return true;
    }

private:
    void note(int port, const std::string& what) { log.push_back(std::to_string(port) + ": " + what); }
    // The other port of the pair: 5 gives 35, and 35 gives 5.
    static int pair(int p) { return p > 30 ? p - 30 : p + 30; }

    // Stops a playing announcement before hanging up, and zeroes the count so that the port's next
    // call starts from no rings.
    void release(int p) {
        if (olib_.IsPlaying(p)) olib_.StopPlayFile(p);
        note(p, "Hangup " + std::to_string(olib_.Hangup(p)));
        rings[p] = 0;
    }

    void handle(const telephony::Event& e) {
        using telephony::Ev;
        // Read before the switch, so every delivered event must carry a 16-bit port as its first
        // argument, even one that no case handles.
        const int p = i16(e, 0);
        switch (id(e)) {
            case Ev::OnE1StateChange:
                if (i16(e, 1) == 4109) bNumber[p] = telephony::toNarrow(olib_.GetBNumber(p));
                break;
            case Ev::OnCallerID:
                aNumber[p] = text(e, 1);
                break;
            case Ev::OnRingDetected:
                note(p, "Pickup " + std::to_string(olib_.Pickup(p, 1000)));
                break;
            case Ev::OnAfterPickup:
                rings[p] = 0;
                // A port in pass-through gets no announcement.
                if (!flag[p])
                    note(p, "PlayFile " +
                                std::to_string(olib_.PlayFile(p, telephony::toWide(announcement_), u"", 0)));
                break;
            case Ev::OnPlayStop:
                if (p > 30) break;
                note(p, "OnPlayStop " + std::to_string(i16(e, 1)));
                // Code 0 leads to the onward call, and any other code ends the inbound one. For a
                // call on port 5, port 35 is given port 5's A number first and then dials port 5's
                // B number.
                if (i16(e, 1) == 0) {
                    olib_.SetANumber(p + 30, telephony::toWide(aNumber[p]));
                    note(p, "MakeCall " + std::to_string(olib_.MakeCall(
                                              p + 30, 0, telephony::toWide(bNumber[p]), u"", true, 1)));
                } else {
                    release(p);
                }
                break;
            case Ev::OnAfterMakeCall:
                note(p, "OnAfterMakeCall " + std::to_string(i16(e, 1)));
                if (i16(e, 1) == 5 && p > 30) olib_.LocalBridgeConnect(p - 30, p);
                break;
            case Ev::OnCalling:
                // The fifth OnCalling since the last reset gives up on the port.
                if (++rings[p] >= 5) release(p);
                break;
            case Ev::OnBusyDetected:
            case Ev::OnFaxDetected: {
                const bool busy = id(e) == Ev::OnBusyDetected;
                note(p, busy ? "OnBusyDetected" : "OnFaxDetected");
                // Either port of the pair may report the tone, so both numbers are worked out from
                // p: 5 and 35 both give pstn 5 and pabx 35. The bridge is taken down before either
                // port is hung up.
                const int pstn = p > 30 ? p - 30 : p, pabx = pstn + 30;
                olib_.LocalBridgeDisconnect(pstn, pabx);
                olib_.Hangup(pair(p));
                olib_.CancelCallProgress(busy ? pabx : p);
                release(p);
                break;
            }
            case Ev::OnR2Received:
                r2Received(p, i16(e, 1));
                break;
            default:
                break;
        }
    }

    // Signal 1 on an upper port opens pass-through for the pair, and because the flag is then set,
    // the last line relays that same 1. Signal 9 on a flagged port is sent to both ports here, and
    // clearing flag[p] keeps the last line from sending it again. Only p is restored, so the
    // partner keeps its flag and its disabled thread until a 9 arrives on it too.
    void r2Received(int p, int signal) {
        const int q = pair(p);
        note(p, "R2 " + std::to_string(signal));
        if (signal == 1 && p > 30) {
            olib_.DisableE1Thread(p);
            olib_.DisableE1Thread(q);
            olib_.LocalBridgeConnect(q, p);
            flag[p] = flag[q] = 1;
        } else if (signal == 9 && flag[p]) {
            olib_.SendR2Signal(p, 9);
            olib_.SendR2Signal(q, 9);
            olib_.EnableE1Thread(p);
            olib_.LocalBridgeDisconnect(q, p);
            flag[p] = 0;
        }
        if (flag[p]) olib_.SendR2Signal(q, signal);
    }

    telephony::Tombrellib& olib_;
    std::string announcement_;
};

}  // namespace kelthar::sim::testing
