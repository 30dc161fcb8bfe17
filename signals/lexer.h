// SPDX-License-Identifier: MIT
// Tokens of a DBC file, with the line and column each starts at.
#ifndef TELKSIG_LEXER_H
#define TELKSIG_LEXER_H

#include <string>

namespace telksig {

enum class Token { End, Identifier, Number, String, Punct, Bad };

struct Lexeme {
    Token kind = Token::End;
    std::string text;  // a string's text without its quotes, escapes resolved
    unsigned line = 1;
    unsigned column = 1;
    bool first_on_line = false;
};

class Lexer {
public:
    explicit Lexer(const std::string& text) : text_(text) {}
    Lexeme next();

private:
    char peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    void advance();
    void skip_space();

    const std::string& text_;
    size_t pos_ = 0;
    unsigned line_ = 1;
    unsigned column_ = 1;
    unsigned last_line_ = 0;
};

}  // namespace telksig

#endif
