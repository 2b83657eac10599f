/*
 * Describes the component's interface as compile-time tables and finds rows by raw dispatch id, by
 * name or by enumerator. An id or name from outside goes through findOp or findEvent, where null
 * means unknown; code that already holds an Op or Ev calls info and gets a reference. A new
 * operation or event needs an enumerator, a row and a larger array size, and the static_asserts at
 * the end stop the build when two rows of a table share an id or a name. The tables are constant,
 * so lookups need no set-up and no locking.
 */
#pragma once
// The component's 28 operations and 12 events, by dispatch id, with the shape of their arguments.
// One row per operation; everything that needs a name, an argument list or an answer kind reads it here.
#include <array>
#include <cstdint>
#include <string_view>

namespace kelthar::telephony {

// The ids have gaps (4 is followed by 9), so they cannot index kOperations; findOp searches for
// them instead.
enum class Op : std::int16_t {
    StartOmbrelLib = 1,
    ShutDownOmbrelLib = 2,
    Pickup = 3,
    Hangup = 4,
    SendR2Signal = 9,
    SetPlayFormat = 23,
    PlayFile = 34,
    StopPlayFile = 35,
    IsPlaying = 39,
    CreateE1Thread = 50,
    DestroyE1Thread = 51,
    SetANumber = 53,
    SetCallNoAnswerRingCount = 102,
    SetCallAfterAnswer = 103,
    CancelCallProgress = 105,
    MakeCall = 106,
    GetPortsCount = 119,
    GetCardsCount = 120,
    SetE1Parameter = 121,
    GetBNumber = 125,
    SetCardParamA = 153,
    SetCardParamB = 168,
    EnableE1Thread = 198,
    DisableE1Thread = 199,
    LocalBridgeConnect = 203,
    LocalBridgeDisconnect = 204,
    GetErrorMessage = 224,
    GetVersion = 252,
};

// Operations and events are searched apart: findOp(902) gives null, findEvent(902) the row of
// OnBusyDetected.
enum class Ev : std::int16_t {
    OnAfterPickup = 901,
    OnBusyDetected = 902,
    OnRingDetected = 904,
    OnCalling = 907,
    OnFaxDetected = 912,
    OnPlayStop = 914,
    OnE1StateChange = 918,
    OnR2Received = 923,
    OnCallerID = 924,
    OnCallStateChange = 928,
    OnAfterMakeCall = 929,
    OnE1Alarm = 931,
};

// Argument kinds. I16/I32/Bool/Text are plain values; Buffer is a 256-character buffer the operation fills.
enum class Arg : std::uint8_t { I16, I32, Bool, Text, Buffer };

// What an operation answers.
enum class Answer : std::uint8_t { Code, Bool, Count, Text, None };

// Only the first argc entries of args count. The rest are zero-initialised, and Arg's zero is I16,
// so a reader that goes past argc finds believable arguments that do not exist. MakeCall, with
// six, sets the array's length.
struct OpInfo {
    Op id;
    std::string_view name;
    Answer answer;
    std::uint8_t argc;
    std::array<Arg, 6> args;
};

// As in OpInfo, argc bounds args; OnE1Alarm fills all four slots. Check firstIsPort before taking
// the first argument for a port number.
struct EventInfo {
    Ev id;
    std::string_view name;
    std::uint8_t argc;
    std::array<Arg, 4> args;  // I16 or Text
    bool firstIsPort;         // the first parameter names a port (all but OnE1Alarm)
};

using enum Arg;
// argc is written by hand and must equal the number of kinds listed, since the checks below
// compare only ids and names. A size larger than the number of rows still compiles and leaves rows
// with id 0 and an empty name; two such rows fail idsUnique, a single one does not.
inline constexpr std::array<OpInfo, 28> kOperations{{
    {Op::StartOmbrelLib, "StartOmbrelLib", Answer::Code, 0, {}},
    {Op::ShutDownOmbrelLib, "ShutDownOmbrelLib", Answer::Code, 0, {}},
    {Op::Pickup, "Pickup", Answer::Code, 2, {I16, I32}},
    {Op::Hangup, "Hangup", Answer::Code, 1, {I16}},
    {Op::SendR2Signal, "SendR2Signal", Answer::Code, 2, {I16, I32}},
    {Op::SetPlayFormat, "SetPlayFormat", Answer::Code, 2, {I16, I16}},
    {Op::PlayFile, "PlayFile", Answer::Code, 4, {I16, Text, Text, I32}},
    {Op::StopPlayFile, "StopPlayFile", Answer::Code, 1, {I16}},
    {Op::IsPlaying, "IsPlaying", Answer::Bool, 1, {I16}},
    {Op::CreateE1Thread, "CreateE1Thread", Answer::Code, 1, {I16}},
    {Op::DestroyE1Thread, "DestroyE1Thread", Answer::Code, 1, {I16}},
    {Op::SetANumber, "SetANumber", Answer::Code, 2, {I16, Text}},
    {Op::SetCallNoAnswerRingCount, "SetCallNoAnswerRingCount", Answer::Code, 2, {I16, I16}},
    {Op::SetCallAfterAnswer, "SetCallAfterAnswer", Answer::Code, 4, {I16, Text, I16, Bool}},
    {Op::CancelCallProgress, "CancelCallProgress", Answer::Code, 1, {I16}},
    {Op::MakeCall, "MakeCall", Answer::Code, 6, {I16, I16, Text, Text, Bool, I16}},
    {Op::GetPortsCount, "GetPortsCount", Answer::Count, 0, {}},
    {Op::GetCardsCount, "GetCardsCount", Answer::Count, 0, {}},
    {Op::SetE1Parameter, "SetE1Parameter", Answer::Code, 3, {I16, I16, I32}},
    {Op::GetBNumber, "GetBNumber", Answer::Text, 1, {I16}},
    {Op::SetCardParamA, "SetCardParamA", Answer::Code, 2, {I16, I16}},
    {Op::SetCardParamB, "SetCardParamB", Answer::Code, 2, {I16, I16}},
    {Op::EnableE1Thread, "EnableE1Thread", Answer::Code, 1, {I16}},
    {Op::DisableE1Thread, "DisableE1Thread", Answer::Code, 1, {I16}},
    {Op::LocalBridgeConnect, "LocalBridgeConnect", Answer::Code, 2, {I16, I16}},
    {Op::LocalBridgeDisconnect, "LocalBridgeDisconnect", Answer::Code, 2, {I16, I16}},
    {Op::GetErrorMessage, "GetErrorMessage", Answer::None, 2, {I16, Buffer}},
    {Op::GetVersion, "GetVersion", Answer::Code, 2, {Buffer, I16}},
}};

inline constexpr std::array<EventInfo, 12> kEvents{{
    {Ev::OnAfterPickup, "OnAfterPickup", 1, {I16}, true},
    {Ev::OnBusyDetected, "OnBusyDetected", 1, {I16}, true},
    {Ev::OnRingDetected, "OnRingDetected", 1, {I16}, true},
    {Ev::OnCalling, "OnCalling", 1, {I16}, true},
    {Ev::OnFaxDetected, "OnFaxDetected", 1, {I16}, true},
    {Ev::OnPlayStop, "OnPlayStop", 2, {I16, I16}, true},
    {Ev::OnE1StateChange, "OnE1StateChange", 2, {I16, I16}, true},
    {Ev::OnR2Received, "OnR2Received", 2, {I16, I16}, true},
    {Ev::OnCallerID, "OnCallerID", 2, {I16, Text}, true},
    {Ev::OnCallStateChange, "OnCallStateChange", 2, {I16, I16}, true},
    {Ev::OnAfterMakeCall, "OnAfterMakeCall", 2, {I16, I16}, true},
    {Ev::OnE1Alarm, "OnE1Alarm", 4, {I16, I16, I16, I16}, false},
}};

// Takes an unchecked id. The row found is static, so the pointer stays valid for the whole run.
constexpr const OpInfo* findOp(std::int16_t dispId) {
    for (const auto& op : kOperations)
        if (static_cast<std::int16_t>(op.id) == dispId) return &op;
    return nullptr;
}
// The match is exact, case included: "pickup" does not find Pickup.
constexpr const OpInfo* findOp(std::string_view name) {
    for (const auto& op : kOperations)
        if (op.name == name) return &op;
    return nullptr;
}
// Dereferences the result unchecked, so the id must have a row. Each declared Op has one; a number
// merely cast to Op may not, and belongs in findOp.
constexpr const OpInfo& info(Op id) {
    return *findOp(static_cast<std::int16_t>(id));
}

constexpr const EventInfo* findEvent(std::int16_t dispId) {
    for (const auto& ev : kEvents)
        if (static_cast<std::int16_t>(ev.id) == dispId) return &ev;
    return nullptr;
}
constexpr const EventInfo* findEvent(std::string_view name) {
    for (const auto& ev : kEvents)
        if (ev.name == name) return &ev;
    return nullptr;
}
// Same precondition as for operations: an Ev without a row would dereference null.
constexpr const EventInfo& info(Ev id) {
    return *findEvent(static_cast<std::int16_t>(id));
}

namespace detail {
// Compares each pair once, 378 pairs for 28 rows, at compile time. The lookups return the first
// match, so a duplicate would hide the later row.
template <typename Table>
constexpr bool idsUnique(const Table& table) {
    for (std::size_t i = 0; i < table.size(); ++i)
        for (std::size_t j = i + 1; j < table.size(); ++j)
            if (table[i].id == table[j].id || table[i].name == table[j].name) return false;
    return true;
}
}  // namespace detail
static_assert(detail::idsUnique(kOperations), "each operation has its own dispatch id and name");
static_assert(detail::idsUnique(kEvents), "each event has its own dispatch id and name");

}  // namespace kelthar::telephony
