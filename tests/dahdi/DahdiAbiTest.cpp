// The card's in-memory channel device's own copy of DAHDI's interface (the numbers and layouts OpenR2
// compiles against) against DAHDI's header: a copy out of step would make the card answer requests the kernel
// does not know.
#include <gtest/gtest.h>

#include <dahdi/user.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/card/DahdiAbi.h"

namespace kelthar::dahdi {
namespace {

namespace abi = card::dahdi;

// One row of the comparison. Request numbers, flags, event codes, an error number, sizes and
// offsets are all held as unsigned long, so one loop can check them whatever their own types are.
// The braces of a row refuse narrowing: a negative constant on either side would not compile.
struct Number {
    // Only for the failure message, and not owned: the rows point it at string literals, which
    // outlive the table.
    const char* name;
    unsigned long copy;
    unsigned long header;
};

// The check reaches only as far as its rows: a constant or field added to the copy is not compared
// until it has a row here.
TEST(DahdiAbi, SimulatedDevicesCopyMatchesDahdisHeader) {
    // Size and offset rows complement each other. If two neighbouring fields of the same size
    // changed places, sizeof would stay equal and only an offsetof row for one of them would
    // differ; a field added at the end can leave the earlier offsets alone and show in sizeof.
    const std::vector<Number> numbers{
        {"DAHDI_CODE", abi::kCode, DAHDI_CODE},
        {"DAHDI_FLUSH", abi::kFlush, DAHDI_FLUSH},
        {"DAHDI_GET_PARAMS", abi::kGetParams, DAHDI_GET_PARAMS},
        {"DAHDI_GETEVENT", abi::kGetEvent, DAHDI_GETEVENT},
        {"DAHDI_IOMUX", abi::kIoMux, DAHDI_IOMUX},
        {"DAHDI_SETGAINS", abi::kSetGains, DAHDI_SETGAINS},
        {"DAHDI_GET_BUFINFO", abi::kGetBufInfo, DAHDI_GET_BUFINFO},
        {"DAHDI_SET_BUFINFO", abi::kSetBufInfo, DAHDI_SET_BUFINFO},
        {"DAHDI_ECHOCANCEL", abi::kEchoCancel, DAHDI_ECHOCANCEL},
        {"DAHDI_CHANNO", abi::kChanNo, DAHDI_CHANNO},
        {"DAHDI_SPECIFY", abi::kSpecify, DAHDI_SPECIFY},
        {"DAHDI_SETLAW", abi::kSetLaw, DAHDI_SETLAW},
        {"DAHDI_GETRXBITS", abi::kGetRxBits, DAHDI_GETRXBITS},
        {"DAHDI_SETTXBITS", abi::kSetTxBits, DAHDI_SETTXBITS},
        {"DAHDI_SIG_CAS", abi::kSigCas, DAHDI_SIG_CAS},
        {"DAHDI_LAW_ALAW", abi::kLawAlaw, DAHDI_LAW_ALAW},
        {"DAHDI_FLUSH_READ", abi::kFlushRead, DAHDI_FLUSH_READ},
        {"DAHDI_FLUSH_WRITE", abi::kFlushWrite, DAHDI_FLUSH_WRITE},
        {"DAHDI_FLUSH_EVENT", abi::kFlushEvent, DAHDI_FLUSH_EVENT},
        {"DAHDI_IOMUX_READ", abi::kIoMuxRead, DAHDI_IOMUX_READ},
        {"DAHDI_IOMUX_WRITE", abi::kIoMuxWrite, DAHDI_IOMUX_WRITE},
        {"DAHDI_IOMUX_WRITEEMPTY", abi::kIoMuxWriteEmpty, DAHDI_IOMUX_WRITEEMPTY},
        {"DAHDI_IOMUX_SIGEVENT", abi::kIoMuxSigEvent, DAHDI_IOMUX_SIGEVENT},
        {"DAHDI_IOMUX_NOWAIT", abi::kIoMuxNoWait, DAHDI_IOMUX_NOWAIT},
        {"DAHDI_EVENT_NONE", abi::kEventNone, DAHDI_EVENT_NONE},
        {"DAHDI_EVENT_ALARM", abi::kEventAlarm, DAHDI_EVENT_ALARM},
        {"DAHDI_EVENT_NOALARM", abi::kEventNoAlarm, DAHDI_EVENT_NOALARM},
        {"DAHDI_EVENT_BITSCHANGED", abi::kEventBitsChanged, DAHDI_EVENT_BITSCHANGED},
        {"ELAST", abi::kErrLast, ELAST},
        // The layouts: sizes, and the offsets of the fields read after the variable-looking name array.
        {"sizeof(dahdi_params)", sizeof(abi::Params), sizeof(dahdi_params)},
        {"offsetof(dahdi_params, idlebits)", offsetof(abi::Params, idlebits),
         offsetof(dahdi_params, idlebits)},
        {"offsetof(dahdi_params, name)", offsetof(abi::Params, name), offsetof(dahdi_params, name)},
        {"offsetof(dahdi_params, chan_alarms)", offsetof(abi::Params, chan_alarms),
         offsetof(dahdi_params, chan_alarms)},
        {"sizeof(dahdi_bufferinfo)", sizeof(abi::BufferInfo), sizeof(dahdi_bufferinfo)},
        {"offsetof(dahdi_bufferinfo, readbufs)", offsetof(abi::BufferInfo, readbufs),
         offsetof(dahdi_bufferinfo, readbufs)},
        {"sizeof(dahdi_gains)", sizeof(abi::Gains), sizeof(dahdi_gains)},
        {"offsetof(dahdi_gains, txgain)", offsetof(abi::Gains, txgain), offsetof(dahdi_gains, txgain)},
    };
    // EXPECT, not ASSERT, so the loop goes on after a mismatch and one run names every row out of
    // step. One change may fail several: a longer name array in Params can move chan_alarms and
    // change the size too, while the offset of name itself still matches.
    for (const Number& n : numbers) EXPECT_EQ(n.copy, n.header) << n.name;
}

}  // namespace
}  // namespace kelthar::dahdi
