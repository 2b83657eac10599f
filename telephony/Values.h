#pragma once
// The values that cross the component boundary inside events and operation arguments, named once for the
// handlers and for every component: line signals, E1 states, the outcomes and progress of an outgoing call,
// play-stop statuses and the E1 parameters the program sets. Alarm codes have their own rows (Alarms.h).
#include <array>
#include <cstdint>
#include <string_view>

namespace kelthar::telephony {

// Line signals (ABCD bits) of the spans' R2 variant, as OnR2Received reports them and SendR2Signal sends them.
// The program reads only seizure and idle and repeats every other value unread.
inline constexpr std::int16_t R2_SEIZURE = 0x1;   // 0001: forward seizure
inline constexpr std::int16_t R2_IDLE = 0x9;      // 1001: idle, and the forward clear
inline constexpr std::int16_t R2_SEIZE_ACK = 0xD; // 1101: backward seizure acknowledgement, and the clear-back
inline constexpr std::int16_t R2_ANSWER = 0x5;    // 0101: backward answer

// OnE1StateChange: the state on which the B-number of an incoming call can be read (GetBNumber).
inline constexpr std::int16_t kE1StateBNumber = 4109;

// OnPlayStop statuses. Any other status is an error.
inline constexpr std::int16_t kPlayStopFinished = 0;     // the file played to its end
inline constexpr std::int16_t kPlayStopInterrupted = 3;  // stopped by a fax or busy tone

// E1 parameters (SetE1Parameter).
inline constexpr std::int16_t kE1ParamDnisLength = 7;  // DNIS digits that make a complete incoming number

// OnAfterMakeCall: the outcome of an outgoing call, with the text the log gives it. Row i is outcome i.
enum class CallOutcome : std::int16_t {
    Ended = 0,
    NoDialTone = 1,
    DeliveredUnsupervised = 2,
    NoAnswer = 3,
    Busy = 4,
    Answered = 5,
    Aborted = 6,
    DialToneAfterDialling = 7,
    Fax = 8,
};

// OnCallStateChange: the progress of an outgoing call. Row i is status i; 5 to 7 are not used.
enum class CallProgress : std::int16_t {
    InitialPhrase = 0,
    ExternalDialling = 1,
    TransferFlash = 2,
    DiallingPrefix = 3,
    Supervising = 4,
    WaitingDialTone = 8,
    Dialling = 9,
    Ringing = 10,
};

template <typename Value>
struct ValueText {
    Value value;
    std::string_view text;
};

inline constexpr std::array<ValueText<CallOutcome>, 9> kCallOutcomes{{
    {CallOutcome::Ended, "Ligação Finalizada."},
    {CallOutcome::NoDialTone, "Sem tom de discagem."},
    {CallOutcome::DeliveredUnsupervised, "Ligação entregue sem supervisão."},
    {CallOutcome::NoAnswer, "Sem resposta. Não atendeu"},
    {CallOutcome::Busy, "Ocupado."},
    {CallOutcome::Answered, "Ligação Atendida."},
    {CallOutcome::Aborted, "MakeCall Abortado."},
    {CallOutcome::DialToneAfterDialling, "Recebeu tom de linha após discagem."},
    {CallOutcome::Fax, "Fax detectado."},
}};

inline constexpr std::array<ValueText<CallProgress>, 11> kCallProgress{{
    {CallProgress::InitialPhrase, "Falando frase inicial"},
    {CallProgress::ExternalDialling, "Iniciando discagem externa"},
    {CallProgress::TransferFlash, "Flash Inicial para Transferência"},
    {CallProgress::DiallingPrefix, "Discando prefixo"},
    {CallProgress::Supervising, "Iniciando supervisão"},
    {CallProgress{5}, ""},
    {CallProgress{6}, ""},
    {CallProgress{7}, ""},
    {CallProgress::WaitingDialTone, "Esperando tom de discagem..."},
    {CallProgress::Dialling, "Discando"},
    {CallProgress::Ringing, "Chamando..."},
}};

// Line signals by name, as the port status shows them beside their bits ("1001 livre"). The name is the
// signal's first meaning: 1101 is also the clear-back and the blocking, 0001 backward the forced release.
inline constexpr std::array<ValueText<std::int16_t>, 4> kLineSignalNames{{
    {R2_IDLE, "livre"},
    {R2_SEIZURE, "ocupação"},
    {R2_SEIZE_ACK, "confirmação"},
    {R2_ANSWER, "atendimento"},
}};

// The name of a line signal; none for bits the table does not name.
constexpr std::string_view lineSignalName(std::int32_t bits) {
    for (const auto& row : kLineSignalNames)
        if (row.value == bits) return row.text;
    return {};
}

namespace detail {
template <typename Table>
constexpr bool rowsInOrder(const Table& table) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (static_cast<std::size_t>(table[i].value) != i) return false;
    return true;
}
}  // namespace detail
static_assert(detail::rowsInOrder(kCallOutcomes), "row i of the outcome table is outcome i");
static_assert(detail::rowsInOrder(kCallProgress), "row i of the progress table is status i");

// The text of a status (as the event carries it) in one of the tables above; none outside the table.
template <typename Table>
constexpr std::string_view textOf(const Table& table, std::int16_t status) {
    return status >= 0 && static_cast<std::size_t>(status) < table.size()
               ? table[static_cast<std::size_t>(status)].text
               : std::string_view{};
}

}  // namespace kelthar::telephony
