/*
 * Reads the text of a layout description into a tree of objects, properties and values. A lexer
 * cuts the text into tokens on demand and stamps each with its line and column; a
 * recursive-descent parser looks at one token at a time and builds the tree. The first fault ends
 * the reading with a LayoutError that carries the position, and no partial tree is returned. Only
 * the grammar is checked here: whether classes, properties and names make sense is left to the
 * code that uses the tree.
 */
#include "layout_reader.hpp"

#include <limits>

namespace toolkit {

// The text reads source:line:column: message, for example "main:3:7: unterminated string". The
// position is also kept by itself, so callers need not parse it back out.
LayoutError::LayoutError(std::string_view source, SourcePos pos, std::string_view message)
    : std::runtime_error(std::string(source) + ":" + std::to_string(pos.line) + ":" +
                         std::to_string(pos.column) + ": " + std::string(message)),
      pos_(pos) {}

namespace {

enum class TokenKind {
    Identifier,
    Integer,
    String,
    Colon,
    Equals,
    Comma,
    OpenBrace,
    CloseBrace,
    End
};

// A fresh token is of kind End. text is filled only for identifiers and strings, integer only for
// numbers.
struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;  // identifier name, string contents
    std::int64_t integer = 0;
    SourcePos pos;
};

// Words a token for the "found ..." half of an error. String contents are left out, as they may be
// long or hold line breaks.
std::string Describe(const Token& token) {
    switch (token.kind) {
        case TokenKind::Identifier:
            return "'" + token.text + "'";
        case TokenKind::Integer:
            return "the number " + std::to_string(token.integer);
        case TokenKind::String:
            return "a string";
        case TokenKind::Colon:
            return "':'";
        case TokenKind::Equals:
            return "'='";
        case TokenKind::Comma:
            return "','";
        case TokenKind::OpenBrace:
            return "'{'";
        case TokenKind::CloseBrace:
            return "'}'";
        case TokenKind::End:
            return "the end of the description";
    }
    // Each kind returns above; this satisfies the rule that every path gives a value.
    return "?";
}

// Plain ASCII comparisons, so the result does not change with the locale, and letters outside
// ASCII are not part of names.
bool IsIdentifierStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsIdentifierPart(char c) {
    return IsIdentifierStart(c) || IsDigit(c);
}

// Expects a valid code point; the caller has already refused surrogates and values above 0x10FFFF.
void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: 0x20AC splits into 0x2, 0x02 and 0x2C and becomes E2
        // 82 AC.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Holds views only, so the text must outlive the lexer. At the end of the text each further call
// of Next gives another End token.
class Lexer {
public:
    Lexer(std::string_view source, std::string_view text) : source_(source), text_(text) {}

    Token Next() {
        SkipBlanksAndComments();
        Token token;
        // Taken after the blanks are skipped, so that errors point at the token's first character.
        token.pos = pos_;
        if (at_ >= text_.size()) {
            return token;
        }
        const char c = text_[at_];
        if (IsIdentifierStart(c)) {
            token.kind = TokenKind::Identifier;
            // Dotted names (Font.Height) are one identifier.
            while (at_ < text_.size() &&
                   (IsIdentifierPart(text_[at_]) || (text_[at_] == '.' && at_ + 1 < text_.size() &&
                                                     IsIdentifierStart(text_[at_ + 1])))) {
                // A dot is taken only when a letter or underscore follows. In "Font. " the name
                // ends at Font, and the dot then fails as an unexpected character.
                token.text += Advance();
            }
            return token;
        }
        // A minus sign belongs to a number only when a digit follows directly; alone it falls
        // through to the error below.
        if (IsDigit(c) || (c == '-' && at_ + 1 < text_.size() && IsDigit(text_[at_ + 1]))) {
            return Integer(token);
        }
        if (c == '"') {
            return String(token);
        }
        // One character is consumed whatever it is; token.pos still holds its place for the error.
        Advance();
        switch (c) {
            case ':':
                token.kind = TokenKind::Colon;
                return token;
            case '=':
                token.kind = TokenKind::Equals;
                return token;
            case ',':
                token.kind = TokenKind::Comma;
                return token;
            case '{':
                token.kind = TokenKind::OpenBrace;
                return token;
            case '}':
                token.kind = TokenKind::CloseBrace;
                return token;
            default:
                break;
        }
        // Made unsigned because char may be signed, and a negative value would break both the
        // range test and the index into the hex digits. Visible ASCII is shown as itself, other
        // bytes by value, such as byte 0xC3.
        const auto byte = static_cast<unsigned char>(c);
        const std::string shown = byte >= 0x21 && byte < 0x7F
                                      ? std::string("'") + c + "'"
                                      : "byte 0x" + std::string(1, "0123456789ABCDEF"[byte >> 4]) +
                                            "0123456789ABCDEF"[byte & 15];
        throw LayoutError(source_, token.pos, "unexpected character " + shown);
    }

    [[noreturn]] void Fail(SourcePos pos, std::string_view message) const {
        throw LayoutError(source_, pos, message);
    }

private:
    // The only place that moves at_, which keeps pos_ in step with it. A two-byte letter such as é
    // moves at_ by two but the column by one.
    char Advance() {
        const char c = text_[at_++];
        if (c == '\n') {
            ++pos_.line;
            pos_.column = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++pos_.column;  // columns count characters, not UTF-8 continuation bytes
        }
        return c;
    }

    void SkipBlanksAndComments() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                Advance();
            } else if (c == '#') {
                // Stops before the line break, which the outer loop then takes as a blank. A '#'
                // inside quotes never gets here, because String reads it.
                while (at_ < text_.size() && text_[at_] != '\n') {
                    Advance();
                }
            } else {
                break;
            }
        }
    }

    Token Integer(Token token) {
        token.kind = TokenKind::Integer;
        const bool negative = text_[at_] == '-';
        if (negative) {
            Advance();
        }
        std::uint64_t magnitude = 0;
        constexpr std::uint64_t kLimit = std::uint64_t{1} << 40;  // far beyond any sensible value
        while (at_ < text_.size() && IsDigit(text_[at_])) {
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(Advance() - '0');
            // Tested after each digit, so magnitude is at most 2^40 when the next step multiplies
            // it by ten, which fits easily in 64 bits. A long run of digits therefore cannot wrap
            // round.
            if (magnitude > kLimit) {
                Fail(token.pos, "number too large");
            }
        }
        // Refuses input such as 12px, which would otherwise be read as a number followed by a
        // name.
        if (at_ < text_.size() && IsIdentifierPart(text_[at_])) {
            Fail(pos_, "unexpected character '" + std::string(1, text_[at_]) + "' in a number");
        }
        const auto value = static_cast<std::int64_t>(magnitude);
        token.integer = negative ? -value : value;
        return token;
    }

    Token String(Token token) {
        token.kind = TokenKind::String;
        Advance();  // opening quote
        for (;;) {
            // A string must end on its own line; a line break in the text is written \n. The error
            // points at the opening quote, since that is where the missing end belongs.
            if (at_ >= text_.size() || text_[at_] == '\n') {
                Fail(token.pos, "unterminated string");
            }
            // Remembered before the character is consumed, so a bad escape is reported at its
            // backslash.
            const SourcePos charPos = pos_;
            const char c = Advance();
            if (c == '"') {
                return token;
            }
            if (c != '\\') {
                // Other bytes are copied unchanged, so UTF-8 text passes through as it is.
                token.text += c;
                continue;
            }
            // The text ended right after a backslash; without this test the next Advance would
            // read past the end.
            if (at_ >= text_.size()) {
                Fail(token.pos, "unterminated string");
            }
            const char e = Advance();
            switch (e) {
                case '"':
                    token.text += '"';
                    break;
                case '\\':
                    token.text += '\\';
                    break;
                case 'n':
                    token.text += '\n';
                    break;
                case 't':
                    token.text += '\t';
                    break;
                case 'u':
                    token.text += UnicodeEscape(charPos);
                    break;
                default:
                    Fail(charPos, "unknown escape '\\" + std::string(1, e) + "' in a string");
            }
        }
    }

    std::string UnicodeEscape(SourcePos escapePos) {
        if (at_ >= text_.size() || text_[at_] != '{') {
            Fail(escapePos, "expected '{' after '\\u'");
        }
        Advance();
        std::uint32_t code = 0;
        int digits = 0;
        while (at_ < text_.size() && text_[at_] != '}') {
            const char h = Advance();
            int v = -1;
            if (IsDigit(h)) {
                v = h - '0';
            } else if (h >= 'a' && h <= 'f') {
                v = h - 'a' + 10;
            } else if (h >= 'A' && h <= 'F') {
                v = h - 'A' + 10;
            }
            // The limit of six digits keeps code at or below 0xFFFFFF, so the shift by 16 cannot
            // overflow.
            if (v < 0 || ++digits > 6) {
                Fail(escapePos, "bad '\\u{...}' escape");
            }
            code = code * 16 + static_cast<std::uint32_t>(v);
        }
        // Catches what the loop lets through: text that ends before the brace, empty braces,
        // values beyond Unicode, and surrogates, which UTF-8 may not encode.
        if (at_ >= text_.size() || digits == 0 || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            Fail(escapePos, "bad '\\u{...}' escape");
        }
        Advance();  // closing brace
        std::string out;
        AppendUtf8(out, code);
        return out;
    }

    std::string_view source_;
    std::string_view text_;
    std::size_t at_ = 0;
    SourcePos pos_;
};

// current_ is the one token of look-ahead: already read by the lexer, not yet accepted by the
// grammar.
class Parser {
public:
    // The first token is read here, so a bad character at the very start already throws from the
    // constructor.
    Parser(std::string_view source, std::string_view text) : lexer_(source, text) { Shift(); }

    LayoutObject Document() {
        // "form" is not a reserved word. It is compared only at this spot, and a control or
        // property may bear the same name.
        if (current_.kind != TokenKind::Identifier || current_.text != "form") {
            Unexpected("'form'");
        }
        Shift();
        const Token name = Expect(TokenKind::Identifier, "the form's name");
        LayoutObject form = Object(name, /*depth=*/0);
        // Nothing but blanks and comments may follow the form's closing brace.
        if (current_.kind != TokenKind::End) {
            Unexpected("the end of the description");
        }
        return form;
    }

private:
    void Shift() { current_ = lexer_.Next(); }

    [[noreturn]] void Unexpected(std::string_view expected) const {
        lexer_.Fail(current_.pos,
                    "expected " + std::string(expected) + ", found " + Describe(current_));
    }

    Token Expect(TokenKind kind, std::string_view what) {
        if (current_.kind != kind) {
            Unexpected(what);
        }
        // Copied before Shift, which overwrites current_.
        Token token = current_;
        Shift();
        return token;
    }

    Token PlainName(std::string_view what) {
        // The lexer accepts dotted names everywhere, so they are singled out here to give a
        // clearer message than a mere mismatch.
        if (current_.kind == TokenKind::Identifier &&
            current_.text.find('.') != std::string::npos) {
            lexer_.Fail(current_.pos,
                        std::string(what) + " '" + current_.text + "' may not contain '.'");
        }
        return Expect(TokenKind::Identifier, what);
    }

    // NAME : CLASS { (PROPERTY = VALUE | CHILD)* }, with the name already read.
    // Only the form (depth 0) may hold children.
    LayoutObject Object(const Token& name, int depth) {
        // Checked this late because a child's name is read before it is known to be one:
        // Font.Height is fine as a property, but not before a colon.
        if (name.text.find('.') != std::string::npos) {
            lexer_.Fail(name.pos, "name '" + name.text + "' may not contain '.'");
        }
        LayoutObject object;
        object.name = name.text;
        object.pos = name.pos;
        Expect(TokenKind::Colon, "':'");
        const Token cls = PlainName("a class name");
        object.className = cls.text;
        object.classPos = cls.pos;
        Expect(TokenKind::OpenBrace, "'{'");
        // The end of the text cannot keep this loop going: End is not an identifier, so Expect
        // throws.
        while (current_.kind != TokenKind::CloseBrace) {
            const Token key =
                Expect(TokenKind::Identifier,
                       depth == 0 ? "a property, a control or '}'" : "a property or '}'");
            // The token after the key decides: '=' makes it a property, ':' a child control.
            if (current_.kind == TokenKind::Equals) {
                Shift();
                object.properties.push_back({key.text, key.pos, Value()});
            } else if (current_.kind == TokenKind::Colon && depth == 0) {
                // The child runs at depth 1, where a further colon is an error, so the recursion
                // goes one level deep at most.
                object.children.push_back(Object(key, depth + 1));
            } else if (current_.kind == TokenKind::Colon) {
                lexer_.Fail(key.pos, "control '" + object.name + "' cannot contain other controls");
            } else {
                Unexpected("'=' after '" + key.text + "'");
            }
        }
        Shift();
        return object;
    }

    LayoutValue Value() {
        LayoutValue value;
        value.pos = current_.pos;
        switch (current_.kind) {
            case TokenKind::Integer:
                value.data = current_.integer;
                break;
            case TokenKind::String:
                value.data = current_.text;
                break;
            case TokenKind::Identifier:
                // Wrapped in its own type so that a bare name stays distinct from a quoted string:
                // true and "true" have the same text but are different values.
                value.data = Identifier{current_.text};
                break;
            default:
                // Does not return, so data has been set whenever the code below is reached.
                Unexpected("a value");
        }
        Shift();
        return value;
    }

    Lexer lexer_;
    Token current_;
};

}  // namespace

// The parser lives for this one call, so no state passes from one description to the next.
LayoutObject ReadLayout(std::string_view source, std::string_view text) {
    return Parser(source, text).Document();
}

}  // namespace toolkit
