// SPDX-License-Identifier: MIT
#include "lexer.h"

#include <cctype>

namespace telksig {

// Turns DBC text into lexemes on demand. Each call to next() skips white space and comments, notes
// the position, picks the token kind from the first character and consumes the token. advance() is
// the one place that moves pos_, which keeps line and column in step with it. Bad input comes back
// as a Bad token whose text is a message; past the end every call gives End. The text is held by
// reference, so it must outlive the Lexer.
static bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
static bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
static bool digit(char c) { return c >= '0' && c <= '9'; }

void Lexer::advance() {
    if (text_[pos_] == '\n') {
        ++line_;
        column_ = 1;
    } else {
        ++column_;
    }
    ++pos_;
}

// White space (CR of CRLF lines included) and // comments.
void Lexer::skip_space() {
    while (pos_ < text_.size()) {
        char c = peek();
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
            advance();
        } else if (c == '/' && peek(1) == '/') {
            while (pos_ < text_.size() && peek() != '\n') advance();
        } else {
            break;
        }
    }
}

Lexeme Lexer::next() {
    skip_space();
    Lexeme t;
    t.line = line_;
    t.column = column_;
    // last_line_ starts at 0, so the first token counts as first on its line.
    t.first_on_line = line_ != last_line_;
    last_line_ = line_;
    if (pos_ >= text_.size()) return t;
    char c = peek();
    if (ident_start(c)) {
        t.kind = Token::Identifier;
        while (pos_ < text_.size() && ident_char(peek())) {
            t.text += peek();
            advance();
        }
    } else if (digit(c) || (c == '.' && digit(peek(1)))) {
        t.kind = Token::Number;
        while (pos_ < text_.size() && (digit(peek()) || peek() == '.')) {
            t.text += peek();
            advance();
        }
        // An exponent: 1E-05, 3.4E+038.
        if ((peek() == 'e' || peek() == 'E') &&
            (digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && digit(peek(2))))) {
            // Without a digit after it the E is left alone: 1E gives the number 1, then the
            // identifier E.
            t.text += peek();
            advance();
            if (peek() == '+' || peek() == '-') {
                t.text += peek();
                advance();
            }
            while (digit(peek())) {
                t.text += peek();
                advance();
            }
        }
    } else if (c == '"') {
        t.kind = Token::String;
        advance();
        for (;;) {
            if (pos_ >= text_.size()) {
                t.kind = Token::Bad;
                t.text = "unterminated string";
                break;
            }
            char s = peek();
            if (s == '"') {
                advance();
                break;
            }
            if (s == '\\' && (peek(1) == '"' || peek(1) == '\\')) {
                advance();
                s = peek();
            }
            if (s != '\r') t.text += s;
            advance();
        }
        // A string may span lines. Recording the line it ends on keeps a token after the closing
        // quote from counting as first on that line.
        last_line_ = line_;
    } else if (std::ispunct(static_cast<unsigned char>(c))) {
        t.kind = Token::Punct;
        t.text = c;
        advance();
    } else {
        t.kind = Token::Bad;
        t.text = "unexpected character";
        advance();
    }
    return t;
}

}  // namespace telksig
