/*
 * Cuts a line into words, and writes words in a form that can be read back. tokenize moves one
 * index from left to right and lends it to quoted, which leaves it after the closing quote.
 * countWordLines applies the same blank and comment rules to a whole text without building tokens,
 * so a change to those rules must be made in both.
 */
#include "platform/Tokenizer.h"

#include <algorithm>

#include "telephony/TextCodec.h"

namespace kelthar::platform {

namespace {

// Counting the carriage return as a blank lets files with CRLF line ends read the same as those
// with LF. The newline is not a blank here: countWordLines relies on stopping at it.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

[[noreturn]] void unclosed() {
    throw TokenError(TokenError::Kind::UnclosedQuote, "texto sem aspas de fechamento");
}

// Reads a quoted text starting at line[i] == '"'; leaves i after the closing quote.
std::string quoted(std::string_view line, std::size_t& i) {
    std::string out;
    ++i;
    while (true) {
        if (i >= line.size()) unclosed();
        const char c = line[i++];
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash at the end of the line has nothing to escape, so the text counts as
        // unclosed.
        if (i >= line.size()) unclosed();
        const char e = line[i++];
        switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                // A digit past the end of the line also gives -1, so a cut-off escape is refused
                // without reading out of bounds. For \x41 the digits 4 and 1 make 4 * 16 + 1 = 65,
                // the letter A.
                const int hi = i < line.size() ? hexDigit(line[i]) : -1;
                const int lo = i + 1 < line.size() ? hexDigit(line[i + 1]) : -1;
                if (hi < 0 || lo < 0)
                    throw TokenError(TokenError::Kind::BadEscape, "escape \\x sem dois dígitos hexadecimais");
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default:
                throw TokenError(TokenError::Kind::BadEscape, std::string("escape desconhecido \\") + e);
        }
    }
}

}  // namespace

std::vector<Token> tokenize(std::string_view line) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (isBlank(c)) {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            // No blank is needed after the closing quote: "a"b gives two tokens. An empty text
            // still gives a token, with an empty value.
            tokens.push_back({quoted(line, i), true});
        } else {
            // A quote inside a word is part of it: only a word's first character opens a text.
            const std::size_t start = i;
            while (i < line.size() && !isBlank(line[i]) && line[i] != '#') ++i;
            tokens.push_back({std::string(line.substr(start, i - start)), false});
        }
    }
    return tokens;
}

std::size_t countWordLines(std::string_view text) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        // For "a", an empty line, "# b" and " c" the count is 2.
        if (i < text.size() && text[i] != '\n' && text[i] != '#') ++count;
        const std::size_t eol = text.find('\n', i);
        i = eol == std::string_view::npos ? text.size() : eol + 1;
    }
    return count;
}

std::string quoteWord(std::string_view word) {
    // An empty word would vanish if written bare, a leading quote would open a text, and # would
    // start a comment even in mid-word. So a#b is quoted, while a"b stays bare.
    const bool bare =
        !word.empty() && word.front() != '"' && std::none_of(word.begin(), word.end(), [](unsigned char c) {
            return isBlank(static_cast<char>(c)) || c == '#' || c == '\\' || c < 0x20 || c == 0x7f;
        });
    if (bare) return std::string(word);
    return '"' + telephony::escapeText(word, telephony::EscapeStyle::QuotedText) + '"';
}

}  // namespace kelthar::platform
