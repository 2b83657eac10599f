#pragma once
// What the port status should show of one port, and the check of it, for the tests that stop the real program
// at a moment (on the scripted component and on the simulated card).
#include <gtest/gtest.h>

#include <string>

#include "host/PortStatus.h"
#include "host/StatusTable.h"

namespace kelthar::testing {

struct ShownPort {
    int port;
    PortState state;
    bool e1Thread;
    bool passThrough;
    std::string abcdReceived, abcdSent;  // as the table writes them
    std::string aNumber, bNumber;
    int partner;
    int rings = 0;
};

// `context` is added to the state's failure (the log, say), where the state alone does not tell why.
inline void expectShows(const PortStatus& status, const ShownPort& want, const std::string& context = {}) {
    SCOPED_TRACE("porta " + std::to_string(want.port));
    const PortView got = status.port(want.port);
    EXPECT_EQ(textOf(got.state), textOf(want.state)) << context;
    EXPECT_EQ(got.e1Thread, want.e1Thread);
    EXPECT_EQ(got.passThrough, want.passThrough);
    EXPECT_EQ(abcdText(got.abcdReceived), want.abcdReceived);
    EXPECT_EQ(abcdText(got.abcdSent), want.abcdSent);
    EXPECT_EQ(got.aNumber, want.aNumber);
    EXPECT_EQ(got.bNumber, want.bNumber);
    EXPECT_EQ(got.partner, want.partner);
    EXPECT_EQ(got.rings, want.rings);
}

}  // namespace kelthar::testing
