// R2 traces (--r2-trace) through the real program on the simulated card: each call leaves one file per port,
// named with its call record's id, that holds the signalling both ways as the card's R2 stack saw it. (The
// DAHDI line over the simulated kernel gives the same traces: SimProgramTest's end-to-end run of a relayed
// call checks them on both cards.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

#include "tests/support/RunProgram.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A path in the test's scratch folder, with nothing there yet.
fs::path freshFolder(const std::string& name) {
    return processScratch() / ("r2trace-" + name);
}

// The traces of a folder by port: "porta05" -> (file name, text).
std::map<std::string, std::pair<std::string, std::string>> traces(const fs::path& folder) {
    std::map<std::string, std::pair<std::string, std::string>> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        std::ifstream in(entry.path());
        found[name.substr(20, 7)] = {name, std::string(std::istreambuf_iterator<char>(in), {})};
    }
    return found;
}

// The call id of the first call record.
std::string firstCallId(const std::string& cdr) {
    std::ifstream in(cdr);
    std::string header, record;
    std::getline(in, header);
    std::getline(in, record);
    std::smatch m;
    return std::regex_search(record, m, std::regex(R"(,(\d+-\d+),(network|pabx|program),)")) ? m[1].str() : "";
}

// A relayed call: the network leg received on port 5, the PABX leg placed on port 35.
TEST(SimulatedCard, ARelayedCallLeavesATraceOfEachLegNamedWithItsRecord) {
    const fs::path folder = freshFolder("relayed");
    const std::string cdr = (folder.string() + ".csv");
    fs::remove(cdr);
    const Result r = runProgram("--virtual-time --component sim:" KELTHAR_SCENARIOS "/entrada.txt --cdr " + cdr +
                                " --r2-trace " + folder.string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string id = firstCallId(cdr);
    ASSERT_FALSE(id.empty());
    const auto found = traces(folder);
    ASSERT_EQ(found.size(), 2u);
    const auto& [networkName, network] = found.at("porta05");
    const auto& [pabxName, pabx] = found.at("porta35");
    EXPECT_TRUE(std::regex_match(networkName, std::regex(R"(\d{8}-\d{6}\.\d{3}-porta05-)" + id + R"(\.txt)")))
        << networkName;
    EXPECT_TRUE(pabxName.ends_with("-porta35-" + id + ".txt")) << pabxName;
    EXPECT_THAT(network, HasSubstr("# Rastro R2 da porta 5 (rede), chamada " + id));
    EXPECT_THAT(pabx, HasSubstr("# Rastro R2 da porta 35 (PABX), chamada " + id));
    // Every line after the heading has its time to the millisecond, in order.
    std::istringstream lines(network + pabx);
    std::string line, last;
    for (std::getline(lines, line); std::getline(lines, line);) {
        if (line.starts_with("#")) {
            last.clear();
            continue;
        }
        ASSERT_TRUE(std::regex_search(line, std::regex(R"(^\d\d:\d\d:\d\d\.\d{3} )"))) << line;
        EXPECT_LE(last, line.substr(0, 12)) << line;
        last = line.substr(0, 12);
    }
    // Received on the network side: seizure, the B- and A-numbers digit by digit, the category, the answer
    // sent and the caller's clearing.
    for (const char* part : {"CAS Rx << [SEIZE]", "CAS Tx >> [SEIZE ACK]", "Getting DNIS digit 2", "MF Rx << 2 [ON]",
                             "Getting ANI digit 4", "categoria: National Subscriber", "CAS Tx >> [ANSWER]",
                             "CAS Rx << [CLEAR FORWARD]"})
        EXPECT_THAT(network, HasSubstr(part));
    // Placed on the PABX side: seizure, the number sent, the answer received, the program's clearing.
    for (const char* part : {"CAS Tx >> [SEIZE]", "CAS Rx << [SEIZE ACK]", "Sending DNIS digit 2",
                             "Sending ANI digit 1", "CAS Rx << [ANSWER]", "CAS Tx >> [CLEAR FORWARD]"})
        EXPECT_THAT(pabx, HasSubstr(part));
    fs::remove_all(folder);
    fs::remove(cdr);
}

// A call passed through: the seizing port's trace has the MF signalling read off the bridge, both ways, each
// line with its time, and what the card made of it; named with the call's record.
TEST(SimulatedCard, APassedThroughCallsTraceHasTheMfReadOffTheBridge) {
    const fs::path folder = freshFolder("passed");
    const std::string cdr = (folder.string() + ".csv");
    fs::remove(cdr);
    const Result r = runProgram("--virtual-time --component sim:" KELTHAR_SCENARIOS "/passagem.txt --cdr " + cdr +
                                " --r2-trace " + folder.string());
    const std::string id = firstCallId(cdr);
    const auto found = traces(folder);
    fs::remove_all(folder);
    fs::remove(cdr);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(found.count("porta31"), 1u);
    const auto& [name, text] = found.at("porta31");
    EXPECT_TRUE(name.ends_with("-porta31-" + id + ".txt")) << name;
    for (const char* part :
         {"# Rastro R2 da porta 31 (PABX)", "MF passagem >> 1 [ON]", "MF passagem << 5 [ON]",
          "Passagem: número B, dígito 1", "Passagem: número A, dígito 2", "Passagem: categoria II-1 (national_subscriber)",
          "Passagem: números lidos (", "): B 1133334444, A 2001"})
        EXPECT_THAT(text, HasSubstr(part));
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(
\d\d:\d\d:\d\d\.\d{3} MF passagem >> 1 \[ON\]
)"))) << text;
}

// A call the card's R2 stack drops half way has its trace too, ending with why; without call records the
// traces number their calls themselves.
TEST(SimulatedCard, ADroppedCallsTraceEndsWithTheProtocolError) {
    const fs::path folder = freshFolder("dropped");
    const std::string scenario = writeScript("cenario-rastro",
                                             "em 1s rede 6 chama 2000 de 1133334444 desliga 60s\n"
                                             "em 1.1s rede 6 fora-de-servico\n"
                                             "fecha-no-fim\n");
    const Result r = runProgram("--virtual-time --component sim:" + scenario + " --r2-trace " + folder.string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto found = traces(folder);
    ASSERT_EQ(found.count("porta06"), 1u);
    const auto& [name, text] = found.at("porta06");
    EXPECT_TRUE(std::regex_search(name, std::regex(R"(-porta06-\d+-t1\.txt$)"))) << name;
    EXPECT_THAT(text, HasSubstr("CAS Rx << [SEIZE]"));
    EXPECT_THAT(text, HasSubstr("Erro de protocolo: Multi Frequency Cycle Timeout"));
    fs::remove_all(folder);
}

TEST(SimulatedCard, ATraceFolderThatCannotBeUsedStopsTheStart) {
    const fs::path file = freshFolder("not-a-folder");
    std::ofstream(file) << "não é pasta\n";
    const Result r = runProgram("--virtual-time --component sim:" KELTHAR_SCENARIOS "/entrada.txt --r2-trace " +
                                file.string());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("Não foi possível usar a pasta do rastro R2 " + file.string() + ": Not a directory"));
    fs::remove(file);
}

}  // namespace
}  // namespace kelthar::testing
