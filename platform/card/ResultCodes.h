#pragma once
// The result codes the card answers, with their texts (Portuguese, as GetErrorMessage gives them).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelthar::card {

enum class Result : std::int16_t {
    Ok = 0,
    NotStarted,
    AlreadyStarted,
    InvalidPort,
    InvalidCard,
    InvalidParameter,
    NoThread,
    ThreadExists,
    ThreadEnabled,
    ThreadDisabled,
    PortBusy,
    NoCall,
    InvalidNumber,
    FileMissing,
    FileUnreadable,
    NotPlaying,
    NoBridge,
    InvalidSignal,
    SpanInAlarm,
    FileNotRegular,
    FileTooLong,
    // The real line (DAHDI): the start fails without the driver or without access to its devices; a port
    // whose channel cannot be used refuses its E1 thread.
    DriverNotLoaded,
    DriverNoPermission,
    ChannelUnavailable,
    ChannelNotCas,
    ChannelBusy,
    Count,
};

struct ResultText {
    Result code;
    std::string_view text;
};

inline constexpr std::array<ResultText, static_cast<std::size_t>(Result::Count)> kResultTexts{{
    {Result::Ok, "Sucesso"},
    {Result::NotStarted, "Biblioteca não iniciada"},
    {Result::AlreadyStarted, "Biblioteca já iniciada"},
    {Result::InvalidPort, "Porta inválida"},
    {Result::InvalidCard, "Placa inválida"},
    {Result::InvalidParameter, "Parâmetro inválido"},
    {Result::NoThread, "Thread E1 não criada na porta"},
    {Result::ThreadExists, "Thread E1 já criada na porta"},
    {Result::ThreadEnabled, "Porta sob controle da thread E1"},
    {Result::ThreadDisabled, "Thread E1 desabilitada na porta"},
    {Result::PortBusy, "Porta ocupada"},
    {Result::NoCall, "Nenhuma chamada na porta"},
    {Result::InvalidNumber, "Número inválido"},
    {Result::FileMissing, "Arquivo de áudio não encontrado"},
    {Result::FileUnreadable, "Arquivo de áudio ilegível ou em formato não suportado"},
    {Result::NotPlaying, "Nenhuma reprodução em andamento na porta"},
    {Result::NoBridge, "Não há ponte local entre as portas"},
    {Result::InvalidSignal, "Sinal R2 inválido (esperado 0 a 15)"},
    {Result::SpanInAlarm, "Enlace E1 em alarme"},
    {Result::FileNotRegular, "Arquivo de áudio não é um arquivo comum (pasta, pipe ou dispositivo)"},
    {Result::FileTooLong, "Arquivo de áudio mais longo que o limite de uma hora"},
    {Result::DriverNotLoaded, "Driver DAHDI não carregado (/dev/dahdi/ctl não existe)"},
    {Result::DriverNoPermission,
     "Sem permissão nos dispositivos DAHDI (/dev/dahdi): rode como root ou no grupo dono dos dispositivos"},
    {Result::ChannelUnavailable, "Canal E1 indisponível (rode dahdi_cfg)"},
    {Result::ChannelNotCas, "Canal E1 não configurado para sinalização CAS (confira cas= e rode dahdi_cfg)"},
    {Result::ChannelBusy, "Canal E1 em uso por outro programa (confira quem o abriu; rode dahdi_cfg)"},
}};

constexpr bool resultTextsInOrder() {
    for (std::size_t i = 0; i < kResultTexts.size(); ++i)
        if (static_cast<std::size_t>(kResultTexts[i].code) != i) return false;
    return true;
}
static_assert(resultTextsInOrder(), "one text per result code, in the order of the enum");

constexpr std::int16_t code(Result result) {
    return static_cast<std::int16_t>(result);
}

// The text for any code: a code the card never answers gets a text that says so.
std::string resultText(std::int16_t code);

}  // namespace kelthar::card
