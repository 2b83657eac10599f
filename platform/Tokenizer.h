#pragma once
// Splits one line of a component script or of a scenario file into words. Words are separated by blanks
// (space, tab, carriage return); `#` outside a quoted text starts a comment that runs to the end of the
// line; a text in double quotes is one word, whatever it holds, with the escapes \" \\ \n \r \t and \xHH.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelthar::platform {

struct Token {
    std::string value;    // escapes resolved
    bool quoted = false;  // written in double quotes
    bool operator==(const Token&) const = default;
};

// What is wrong with a line's quoting; what() says it, for the parser to place in its own message.
class TokenError : public std::runtime_error {
public:
    enum class Kind : std::uint8_t { UnclosedQuote, BadEscape };
    TokenError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Throws TokenError.
std::vector<Token> tokenize(std::string_view line);

// How many of the text's lines hold at least one word: a bound on the statements a parser reads from it,
// known before parsing so that they are stored without spare room.
std::size_t countWordLines(std::string_view text);

// The word as tokenize reads it back: bare when it can be, else in quotes with escapes.
std::string quoteWord(std::string_view word);

}  // namespace kelthar::platform
