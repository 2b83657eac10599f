// E1 alarms become one untagged line each, or none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/ScriptRun.h"

namespace kelthar::testing {
namespace {

// One alarm event and the whole log it should leave; the four numbers stand in the order the
// script writes them after OnE1Alarm.
struct AlarmCase {
    int card, e1, code, data;
    const char* line;  // nullptr: nothing logged
};

class AlarmReport : public ::testing::TestWithParam<AlarmCase> {};

TEST_P(AlarmReport, LogsTheKnownChangesOnly) {
    const AlarmCase& c = GetParam();
    ScriptRun run;
    // The row {1, 0, 2, 2} is sent as 'event OnE1Alarm 1 0 2 2'; each row has its own ScriptRun,
    // so none sees an earlier alarm.
    const Output out = run.step("event OnE1Alarm " + std::to_string(c.card) + " " + std::to_string(c.e1) +
                                " " + std::to_string(c.code) + " " + std::to_string(c.data) + "\n");
    if (c.line)
        EXPECT_THAT(out.log, ::testing::ElementsAre(c.line));
    else
        EXPECT_THAT(out.log, ::testing::IsEmpty());
    // An alarm is only reported: no operation may follow from it, whether it is logged or not.
    EXPECT_THAT(out.ops(), ::testing::IsEmpty());
}

// Code 1 is logged for data 1 alone; code 2 goes off with data 2, the higher codes with 0 (or -1,
// tried on code 8). A code must match whole: 3 is not taken as 1 and 2 together. The card number
// is written as it came, even 0 or -3, and the e1 number doesn't show, as the row with 7 proves.
INSTANTIATE_TEST_SUITE_P(
    Table, AlarmReport,
    ::testing::Values(AlarmCase{1, 0, 1, 1, "Placa 1 ->Escorregamento (problema de sincronismo) ON"},
                      AlarmCase{1, 0, 1, 0, nullptr}, AlarmCase{1, 0, 1, -1, nullptr},
                      AlarmCase{1, 0, 2, 1, "Placa 1 ->Alarme remoto ON"},
                      AlarmCase{1, 0, 2, 2, "Placa 1 ->Alarme remoto OFF"},
                      AlarmCase{2, 0, 4, 1, "Placa 2 ->Indicação de alarme ON"},
                      AlarmCase{2, 0, 4, 0, "Placa 2 ->Indicação de alarme OFF"},
                      AlarmCase{2, 1, 8, 1, "Placa 2 ->Indicação de alarme canal 16 ON"},
                      AlarmCase{2, 1, 8, -1, "Placa 2 ->Indicação de alarme canal 16 OFF"},
                      AlarmCase{2, 0, 16, 1, "Placa 2 ->Perda de sinal ON"},
                      AlarmCase{2, 7, 16, 0, "Placa 2 ->Perda de sinal OFF"},
                      AlarmCase{1, 0, 32, 1, "Placa 1 ->Reservado ON"},
                      AlarmCase{1, 0, 32, 0, "Placa 1 ->Reservado OFF"},
                      AlarmCase{1, 0, 64, 1, "Placa 1 ->Sincronismo de multiquadro ON"},
                      AlarmCase{1, 0, 64, 0, "Placa 1 ->Sincronismo de multiquadro OFF"},
                      AlarmCase{1, 0, 128, 1, "Placa 1 ->Sincronismo de quadro ON"},
                      AlarmCase{1, 0, 128, 0, "Placa 1 ->Sincronismo de quadro OFF"},
                      AlarmCase{0, 0, 16, 1, "Placa 0 ->Perda de sinal ON"},
                      AlarmCase{-3, 0, 16, 1, "Placa -3 ->Perda de sinal ON"}, AlarmCase{1, 0, 0, 1, nullptr},
                      AlarmCase{1, 0, 3, 1, nullptr}, AlarmCase{1, 0, 256, 1, nullptr},
                      AlarmCase{1, 0, -128, 1, nullptr}));

}  // namespace
}  // namespace kelthar::testing
