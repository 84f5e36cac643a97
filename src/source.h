// GLSL source as tokens, for the scene check and the probe: stb's C lexer,
// which knows comments and numbers, and each token's line. It holds the
// lexer's implementation, so one file of a program includes it.
#ifndef SOURCE_H
#define SOURCE_H

// stb's C lexer, told to keep what GLSL needs: preprocessor lines as tokens
// (#version is one), and no strings or characters, which GLSL has not (a
// quote is a token of its own).
#define STB_C_LEX_C_DECIMAL_INTS Y
#define STB_C_LEX_C_HEX_INTS Y
#define STB_C_LEX_C_OCTAL_INTS Y
#define STB_C_LEX_C_DECIMAL_FLOATS Y
#define STB_C_LEX_C99_HEX_FLOATS N
#define STB_C_LEX_C_IDENTIFIERS Y
#define STB_C_LEX_C_DQ_STRINGS N
#define STB_C_LEX_C_SQ_STRINGS N
#define STB_C_LEX_C_CHARS N
#define STB_C_LEX_C_COMMENTS Y
#define STB_C_LEX_CPP_COMMENTS Y
#define STB_C_LEX_C_COMPARISONS Y
#define STB_C_LEX_C_LOGICAL Y
#define STB_C_LEX_C_SHIFTS Y
#define STB_C_LEX_C_INCREMENTS Y
#define STB_C_LEX_C_ARROW Y
#define STB_C_LEX_EQUAL_ARROW N
#define STB_C_LEX_C_BITWISEEQ Y
#define STB_C_LEX_C_ARITHEQ Y
#define STB_C_LEX_PARSE_SUFFIXES N
#define STB_C_LEX_DECIMAL_SUFFIXES ""
#define STB_C_LEX_HEX_SUFFIXES ""
#define STB_C_LEX_OCTAL_SUFFIXES ""
#define STB_C_LEX_FLOAT_SUFFIXES ""
#define STB_C_LEX_0_IS_EOF N
#define STB_C_LEX_INTEGERS_AS_DOUBLES N
#define STB_C_LEX_MULTILINE_DSTRINGS N
#define STB_C_LEX_MULTILINE_SSTRINGS N
#define STB_C_LEX_USE_STDLIB Y
#define STB_C_LEX_DOLLAR_IDENTIFIER Y
#define STB_C_LEX_FLOAT_NO_DECIMAL Y
#define STB_C_LEX_DEFINE_ALL_TOKEN_NAMES N
#define STB_C_LEX_DISCARD_PREPROCESSOR N
#define STB_C_LEXER_DEFINITIONS
#define STB_C_LEXER_IMPLEMENTATION
#include <stb/stb_c_lexer.h>
#undef Y
#undef N

#include <algorithm>
#include <string>
#include <vector>

// A shader's text, where each line starts, and its tokens with their lines.
struct Token {
    long kind; // a character, or stb's CLEX_ kind
    std::size_t begin, end, line;
};
struct Source {
    std::string text;
    std::vector<std::size_t> lineStarts;
    std::vector<Token> tokens;
};

// The file's tokens, each with its line, in one pass: comments are skipped
// whole, however long, and lines are counted between tokens.
inline Source tokenise(std::string text)
{
    Source source { std::move(text), { 0 }, {} };
    const std::string& all = source.text;
    for (std::size_t at = 0; at < all.size(); at++)
        if (all[at] == '\n')
            source.lineStarts.push_back(at + 1);
    std::vector<char> store(all.size() + 2);
    stb_lexer lexer;
    stb_c_lexer_init(
        &lexer, all.data(), all.data() + all.size(), store.data(), static_cast<int>(store.size()));
    std::size_t line = 1;
    while (stb_c_lexer_get_token(&lexer)) {
        std::size_t begin = static_cast<std::size_t>(lexer.where_firstchar - all.data());
        while (line < source.lineStarts.size() && source.lineStarts[line] <= begin)
            line++;
        std::size_t end = static_cast<std::size_t>(lexer.where_lastchar - all.data()) + 1;
        source.tokens.push_back({ lexer.token, begin, std::min(end, all.size()), line });
    }
    return source;
}

inline std::string tokenText(const Source& source, const Token& token)
{
    return source.text.substr(token.begin, token.end - token.begin);
}
inline bool is(const Source& source, const Token& token, const std::string& text)
{
    return token.end - token.begin == text.size()
        && source.text.compare(token.begin, text.size(), text) == 0;
}

#endif
