#pragma once
// Input format of fuzz_events, with a reader for the fuzz target and a writer for the seed inputs.
//
// An input is a sequence of records, read until it ends:
//
//   record  := kind:u8 payload answers
//              kind % 15:
//                0-11  the component event kEvents[kind], its parameters in order: i16, or a text for the
//                      number of OnCallerID
//                12    the window's creation handler (FormCreate)
//                13    the window's close handler (FormClose)
//                14    an event as a component could hand it over malformed: dispId:i16 argc:u8 (% 5), then
//                      argc times argKind:u8 (% 6: nothing, i16, i32:i32, 16-bit boolean:i16, text, a null
//                      buffer) and its payload
//   answers := count:u8, then count answers. While the record is handled, the component answers its
//              operations from these in order; once they run out, every operation succeeds.
//   answer  := tag:u8 ..., tag % 5:
//                0  the default answer
//                1  number:i16 text: the code, count or 16-bit boolean the operation answers; the text is the
//                   B-number (GetBNumber), the result text (GetErrorMessage) or the version (GetVersion,
//                   which answers the number as its code)
//                2  the operation fails outright (ComponentFailure)
//                3  an answer of the wrong type ((tag / 5) % 3: nothing, a 32-bit integer, a text)
//                4  skip:u8 - this operation and the next `skip` ones get the default answer
//   text    := header:u16, then header & 0x7FFF bytes. As a wide text, bit 15 set reads the bytes as UTF-16
//              code units (little-endian pairs), clear widens each byte on its own (Latin-1). As a buffer
//              text, bit 15 set copies the first 256 bytes over the buffer as they are, with no NUL after
//              them; clear writes it as the component does (TextBuffer::assign).
//
// Numbers are little-endian. An input that ends inside a record reads zeros and empty texts for the rest.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "telephony/Event.h"
#include "telephony/Operations.h"
#include "tests/fuzz/ByteReader.h"

namespace kelthar::fuzz {

inline constexpr std::uint8_t kEventRecords = 12;  // kinds 0-11: the events of telephony::kEvents, in order
inline constexpr std::uint8_t kFormCreateRecord = 12;
inline constexpr std::uint8_t kFormCloseRecord = 13;
inline constexpr std::uint8_t kRawEventRecord = 14;
inline constexpr std::uint8_t kRecordKinds = 15;

enum class AnswerKind : std::uint8_t { Default, Value, Raise, WrongType, Skip };
inline constexpr std::uint8_t kAnswerKinds = 5;

enum class RawArg : std::uint8_t { Nothing, I16, I32, Bool, Text, NullBuffer };
inline constexpr std::uint8_t kRawArgKinds = 6;

inline constexpr std::uint16_t kTextFlag = 0x8000;

struct FuzzText {
    std::uint16_t header = 0;
    std::string body;

    bool flagged() const { return (header & kTextFlag) != 0; }
    std::u16string wide() const {
        std::u16string out;
        if (flagged()) {
            for (std::size_t i = 0; i + 1 < body.size(); i += 2)
                out += static_cast<char16_t>(static_cast<unsigned char>(body[i]) |
                                             (static_cast<unsigned char>(body[i + 1]) << 8));
        } else {
            for (const char c : body) out += static_cast<char16_t>(static_cast<unsigned char>(c));
        }
        return out;
    }
};

struct FuzzAnswer {
    AnswerKind kind = AnswerKind::Default;
    std::uint8_t variant = 0;  // WrongType: which wrong type
    std::int16_t number = 0;
    FuzzText text;
    std::uint8_t skip = 0;
};

struct FuzzRecord {
    std::uint8_t kind = 0;
    telephony::Event event;  // event records
    std::vector<FuzzAnswer> answers;
};

inline FuzzText readText(ByteReader& in) {
    FuzzText text;
    text.header = in.u16();
    text.body = std::string(in.bytes(text.header & ~kTextFlag));
    return text;
}

inline FuzzRecord readRecord(ByteReader& in) {
    using telephony::Arg;
    FuzzRecord record;
    record.kind = static_cast<std::uint8_t>(in.u8() % kRecordKinds);
    telephony::Event& event = record.event;
    if (record.kind < kEventRecords) {
        const telephony::EventInfo& info = telephony::kEvents[record.kind];
        event.dispId = static_cast<std::int16_t>(info.id);
        event.argc = info.argc;
        for (std::size_t i = 0; i < info.argc; ++i) {
            if (info.args[i] == Arg::Text)
                event.args[i] = readText(in).wide();
            else
                event.args[i] = in.i16();
        }
    } else if (record.kind == kRawEventRecord) {
        event.dispId = in.i16();
        event.argc = static_cast<std::uint8_t>(in.u8() % (event.args.size() + 1));
        for (std::size_t i = 0; i < event.argc; ++i) {
            switch (static_cast<RawArg>(in.u8() % kRawArgKinds)) {
                case RawArg::Nothing:
                    event.args[i] = std::monostate{};
                    break;
                case RawArg::I16:
                    event.args[i] = in.i16();
                    break;
                case RawArg::I32:
                    event.args[i] = in.i32();
                    break;
                case RawArg::Bool:
                    event.args[i] = telephony::Bool16{in.i16()};
                    break;
                case RawArg::Text:
                    event.args[i] = readText(in).wide();
                    break;
                case RawArg::NullBuffer:
                    event.args[i] = telephony::BufferRef{nullptr};
                    break;
            }
        }
    }
    const std::uint8_t count = in.u8();
    for (std::uint8_t i = 0; i < count && !in.empty(); ++i) {
        FuzzAnswer answer;
        const std::uint8_t tag = in.u8();
        answer.kind = static_cast<AnswerKind>(tag % kAnswerKinds);
        answer.variant = static_cast<std::uint8_t>((tag / kAnswerKinds) % 3);
        if (answer.kind == AnswerKind::Value) {
            answer.number = in.i16();
            answer.text = readText(in);
        } else if (answer.kind == AnswerKind::Skip) {
            answer.skip = in.u8();
        }
        record.answers.push_back(std::move(answer));
    }
    return record;
}

// Writes inputs in this format: the seed corpus and regression inputs are built with it.
class InputWriter {
public:
    // One answer, as it is written into the input.
    class Answer {
    public:
        static Answer byDefault() { return Answer({0}); }
        static Answer code(std::int16_t number) { return value(number, {}); }
        static Answer boolean(bool b) { return code(b ? -1 : 0); }
        // Latin-1 bytes as a wide text, or bytes written into a buffer as the component does.
        static Answer text(std::string_view body) { return value(0, body); }
        // UTF-16 code units as a wide text.
        static Answer units(std::u16string_view units) { return value(0, unitBytes(units), kTextFlag); }
        // Bytes copied over a buffer as they are, with no NUL after them.
        static Answer rawBuffer(std::string_view body) { return value(0, body, kTextFlag); }
        static Answer version(std::int16_t code, std::string_view text) { return value(code, text); }
        static Answer raise() { return Answer({2}); }
        static Answer wrongType(std::uint8_t variant) {
            return Answer({static_cast<std::uint8_t>(3 + kAnswerKinds * (variant % 3))});
        }
        static Answer skip(std::uint8_t count) { return Answer({4, count}); }

        const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    private:
        explicit Answer(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
        static Answer value(std::int16_t number, std::string_view body, std::uint16_t flag = 0) {
            std::vector<std::uint8_t> bytes{1};
            putU16(bytes, static_cast<std::uint16_t>(number));
            putText(bytes, body, flag);
            return Answer(std::move(bytes));
        }
        std::vector<std::uint8_t> bytes_;
    };
    using Answers = std::vector<Answer>;

    InputWriter& event(telephony::Ev ev, std::initializer_list<std::int16_t> numbers,
                       const Answers& answers = {}) {
        out_.push_back(eventKind(ev));
        for (const std::int16_t n : numbers) putU16(out_, static_cast<std::uint16_t>(n));
        return putAnswers(answers);
    }
    InputWriter& callerId(std::int16_t port, std::string_view latin1, const Answers& answers = {}) {
        out_.push_back(eventKind(telephony::Ev::OnCallerID));
        putU16(out_, static_cast<std::uint16_t>(port));
        putText(out_, latin1, 0);
        return putAnswers(answers);
    }
    InputWriter& callerIdUnits(std::int16_t port, std::u16string_view units, const Answers& answers = {}) {
        out_.push_back(eventKind(telephony::Ev::OnCallerID));
        putU16(out_, static_cast<std::uint16_t>(port));
        putText(out_, unitBytes(units), kTextFlag);
        return putAnswers(answers);
    }
    InputWriter& formCreate(const Answers& answers = {}) {
        out_.push_back(kFormCreateRecord);
        return putAnswers(answers);
    }
    InputWriter& formClose(const Answers& answers = {}) {
        out_.push_back(kFormCloseRecord);
        return putAnswers(answers);
    }
    // An event whose parameters are all 16-bit numbers, with any dispatch id and count.
    InputWriter& rawEvent(std::int16_t dispId, std::initializer_list<std::int16_t> numbers) {
        out_.push_back(kRawEventRecord);
        putU16(out_, static_cast<std::uint16_t>(dispId));
        out_.push_back(static_cast<std::uint8_t>(numbers.size()));
        for (const std::int16_t n : numbers) {
            out_.push_back(static_cast<std::uint8_t>(RawArg::I16));
            putU16(out_, static_cast<std::uint16_t>(n));
        }
        return putAnswers({});
    }
    // An event with one parameter of each kind that no event takes.
    InputWriter& rawEventOfWrongKinds(std::int16_t dispId) {
        out_.push_back(kRawEventRecord);
        putU16(out_, static_cast<std::uint16_t>(dispId));
        out_.push_back(4);
        out_.push_back(static_cast<std::uint8_t>(RawArg::I32));
        putU16(out_, 5);
        putU16(out_, 0);
        out_.push_back(static_cast<std::uint8_t>(RawArg::Bool));
        putU16(out_, 0xFFFF);
        out_.push_back(static_cast<std::uint8_t>(RawArg::NullBuffer));
        out_.push_back(static_cast<std::uint8_t>(RawArg::Nothing));
        return putAnswers({});
    }

    const std::vector<std::uint8_t>& bytes() const { return out_; }

private:
    static std::uint8_t eventKind(telephony::Ev ev) {
        for (std::uint8_t i = 0; i < telephony::kEvents.size(); ++i)
            if (telephony::kEvents[i].id == ev) return i;
        return 0;
    }
    static void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    static void putText(std::vector<std::uint8_t>& out, std::string_view body, std::uint16_t flag) {
        const std::size_t n = std::min<std::size_t>(body.size(), 0x7FFF);
        putU16(out, static_cast<std::uint16_t>(n | flag));
        out.insert(out.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
    }
    static std::string unitBytes(std::u16string_view units) {
        std::string out;
        for (const char16_t u : units) {
            out += static_cast<char>(u & 0xFF);
            out += static_cast<char>(u >> 8);
        }
        return out;
    }
    InputWriter& putAnswers(const Answers& answers) {
        out_.push_back(static_cast<std::uint8_t>(answers.size()));
        for (const Answer& a : answers) out_.insert(out_.end(), a.bytes().begin(), a.bytes().end());
        return *this;
    }

    std::vector<std::uint8_t> out_;
};

}  // namespace kelthar::fuzz
