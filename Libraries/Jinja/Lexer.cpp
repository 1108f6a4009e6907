/*
 * Cuts template source into a flat token list in a single left-to-right pass. The main loop
 * alternates between plain text up to the next tag opener and the tag itself, which is skipped as
 * a comment, copied as a raw block or split into tokens. Text is trimmed from both sides: by what
 * the previous tag's closer asked for, and by the modifier of the tag that follows. The helpers
 * share one cursor and one line counter, so code that moves the cursor past a newline must also
 * count it. Errors are thrown as TemplateError with the line counted so far.
 */
#include "Libraries/Jinja/Lexer.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "Libraries/Jinja/Unicode.hpp"
#include "Libraries/Jinja/Value.hpp"

namespace jinja {

namespace {

// Compares against a fixed set of characters, so the result does not depend on the locale and
// bytes above 127 can be passed without a cast.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Good for one run only, because run() moves the token list out. It keeps a view of the source, so
// the source must outlive it.
class Lexer {
public:
    Lexer(std::string_view source, const LexerOptions& options) : source_(source), options_(options) {}

    std::vector<Token> run() {
        // How the previous tag asked the following text to be trimmed.
        enum class Trim { none, whitespace, newline } pendingTrim = Trim::none;
        while (pos_ < source_.size()) {
            // findTag returns source_.size() when no tag is left; the `tag < source_.size()` tests
            // below all mean "there is a tag".
            std::size_t tag = findTag(pos_);
            std::string text(source_.substr(pos_, tag - pos_));
            // Reading tag + 1 stays in range because findTag only reports an opener whose two
            // characters are both present. The modifier may lie past the end and needs its own
            // check.
            char opener = tag < source_.size() ? source_[tag + 1] : '\0';
            char modifier = tag + 2 < source_.size() ? source_[tag + 2] : '\0';

            if (pendingTrim == Trim::whitespace) {
                auto first = std::find_if_not(text.begin(), text.end(), isSpace);
                text.erase(text.begin(), first);
            }
            // Remembers that the newline ending the previous line was cut off. In `{% if x %}\n
            // {% set y = 1 %}` the text `\n  ` becomes two spaces, which still start a line, so
            // lstripBlocks can remove them too.
            bool removedNewline = false;
            if (pendingTrim == Trim::newline) {
                std::size_t length = text.starts_with("\r\n") ? 2 : text.starts_with("\n") ? 1 : 0;
                text.erase(0, length);
                removedNewline = length > 0;
            }
            if (tag < source_.size()) trimBeforeTag(text, modifier, opener != '{', removedNewline || atLineStart(pos_));
            // Pushed before countLines, so the token carries the line on which its text region
            // begins.
            if (!text.empty()) tokens_.push_back({Token::Kind::text, std::move(text), line_});
            countLines(pos_, tag);
            if (tag >= source_.size()) break;

            pos_ = tag + 2;
            // The sign right after an opener is taken as a modifier before any token is read, so
            // `{{-5}}` trims the text before it and yields the integer 5 without a minus.
            if (modifier == '-' || modifier == '+') ++pos_;
            char closerModifier = '\0';
            if (opener == '#') {
                std::size_t close = source_.find("#}", pos_);
                if (close == std::string_view::npos) fail("unterminated comment");
                // The test `close > pos_` keeps the opener's modifier from being used twice: in
                // `{#-#}` the cursor already stands behind the `-`, close equals pos_, and the
                // closer has no modifier.
                closerModifier = close > pos_ && (source_[close - 1] == '-' || source_[close - 1] == '+') ? source_[close - 1] : '\0';
                countLines(pos_, close);
                pos_ = close + 2;
            } else if (opener == '%' && startsRaw()) {
                closerModifier = lexRaw();
            } else {
                bool statement = opener == '%';
                tokens_.push_back({statement ? Token::Kind::statementStart : Token::Kind::expressionStart, "", line_});
                closerModifier = lexTag(statement);
                tokens_.push_back({statement ? Token::Kind::statementEnd : Token::Kind::expressionEnd, "", line_});
            }
            // A `-` closer wins over the options. A `+` closer switches trimBlocks off for this
            // one tag, and text after `}}` never loses its newline to trimBlocks.
            if (closerModifier == '-') pendingTrim = Trim::whitespace;
            else if (opener != '{' && options_.trimBlocks && closerModifier != '+') pendingTrim = Trim::newline;
            else pendingTrim = Trim::none;
        }
        // The parser reads ahead by clamping to the last token, so the list must end with this
        // one, even for empty source.
        tokens_.push_back({Token::Kind::end, "", line_});
        return std::move(tokens_);
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw TemplateError("template syntax error at line " + std::to_string(line_) + ": " + what);
    }

    // Whitespace control on the text before a tag: `-` takes all white space, lstrip_blocks the
    // spaces and tabs before a block or comment tag that starts its line.
    void trimBeforeTag(std::string& text, char modifier, bool blockTag, bool textStartsLine) const {
        // Applies to any tag and with any options, and it removes newlines as well as blanks.
        if (modifier == '-') {
            while (!text.empty() && isSpace(text.back())) text.pop_back();
        } else if (options_.lstripBlocks && blockTag && modifier != '+') {
            std::size_t cut = text.size();
            while (cut > 0 && (text[cut - 1] == ' ' || text[cut - 1] == '\t')) --cut;
            // With cut at 0 the text is nothing but blanks, and only the caller knows whether they
            // begin a line. Otherwise the character before the blanks must be a newline; in `a  {%
            // if x %}` it is `a`, so the blanks stay.
            if (cut == 0 ? textStartsLine : text[cut - 1] == '\n') text.erase(cut);
        }
    }

    bool atLineStart(std::size_t at) const { return at == 0 || source_[at - 1] == '\n'; }

    void countLines(std::size_t from, std::size_t to) {
        // The range is half open, so neighbouring ranges can be counted one after the other
        // without counting a newline twice.
        line_ += static_cast<int>(std::count(source_.begin() + static_cast<std::ptrdiff_t>(from),
                                             source_.begin() + static_cast<std::ptrdiff_t>(std::min(to, source_.size())), '\n'));
    }

    std::size_t findTag(std::size_t from) const {
        // Written as `i + 1 < size` because `size - 1` would wrap around for empty source. A
        // single `{` at the very end is therefore plain text.
        for (std::size_t i = from; i + 1 < source_.size(); ++i) {
            if (source_[i] == '{' && (source_[i + 1] == '{' || source_[i + 1] == '%' || source_[i + 1] == '#')) return i;
        }
        return source_.size();
    }

    std::size_t skipSpaces(std::size_t at) const {
        while (at < source_.size() && isSpace(source_[at])) ++at;
        return at;
    }

    // The end of the word `word` at `at`, or npos when another text stands there.
    std::size_t wordAt(std::size_t at, std::string_view word) const {
        if (source_.substr(at, word.size()) != word) return std::string_view::npos;
        std::size_t end = at + word.size();
        // A further letter, digit or underscore means a longer name, so `rawness` does not match
        // `raw`.
        if (end < source_.size() && (std::isalnum(static_cast<unsigned char>(source_[end])) || source_[end] == '_')) {
            return std::string_view::npos;
        }
        return end;
    }

    // `{% raw %}` or `{% raw -%}`, after the opener and its modifier.
    bool startsRaw() const {
        // Only looks ahead: pos_ stays put, so lexTag can still read the tag from its start when
        // this returns false.
        std::size_t end = wordAt(skipSpaces(pos_), "raw");
        if (end == std::string_view::npos) return false;
        std::string_view rest = source_.substr(skipSpaces(end));
        return rest.starts_with("%}") || rest.starts_with("-%}");
    }

    // Emits the text of a raw block up to its `{% endraw %}` and returns the end tag's closer modifier.
    char lexRaw() {
        // Repeats the walk that startsRaw just made, so the word is known to be there and
        // source_[at] is in range. Call it only after startsRaw returned true.
        std::size_t at = skipSpaces(wordAt(skipSpaces(pos_), "raw"));
        bool trimStart = source_[at] == '-';
        // Steps over `-%}` or `%}`.
        at += trimStart ? 3 : 2;
        if (trimStart) at = skipSpaces(at);
        countLines(pos_, at);
        std::size_t contentStart = at;
        // Tries one `{%` after another. Those that do not open a complete endraw tag are passed
        // over and stay part of the content.
        for (std::size_t tag = source_.find("{%", at); tag != std::string_view::npos; tag = source_.find("{%", tag + 2)) {
            std::size_t name = tag + 2;
            char openModifier = name < source_.size() && (source_[name] == '-' || source_[name] == '+') ? source_[name++] : '\0';
            std::size_t end = wordAt(skipSpaces(name), "endraw");
            if (end == std::string_view::npos) continue;
            end = skipSpaces(end);
            std::string_view rest = source_.substr(end);
            char closeModifier = rest.starts_with("-%}") ? '-' : rest.starts_with("+%}") ? '+' : '\0';
            if (closeModifier == '\0' && !rest.starts_with("%}")) continue;

            std::string text(source_.substr(contentStart, tag - contentStart));
            // The end tag counts as a block tag, so lstripBlocks also removes the blanks that
            // indent it on a line of its own.
            trimBeforeTag(text, openModifier, true, atLineStart(contentStart));
            if (!text.empty()) tokens_.push_back({Token::Kind::text, std::move(text), line_});
            pos_ = end + (closeModifier == '\0' ? 2 : 3);
            // Counted after the push, so the text token has the line where the content starts. The
            // range covers the end tag as well, since a newline may stand inside it.
            countLines(contentStart, pos_);
            return closeModifier;
        }
        fail("missing 'endraw'");
    }

    // Reads the tokens of one tag up to its closer and returns the closer's modifier.
    char lexTag(bool statement) {
        // Open braces of dict literals. In `{{ {'a': {}} }}` the first `}}` is met at depth 2 and
        // is read as two single symbols; only the last one, at depth 0, closes the tag. Statement
        // tags end in `%}` and need no such count.
        int braces = 0;
        while (true) {
            while (pos_ < source_.size() && isSpace(source_[pos_])) {
                if (source_[pos_] == '\n') ++line_;
                ++pos_;
            }
            if (pos_ >= source_.size()) fail(statement ? "unterminated statement tag" : "unterminated expression tag");
            std::string_view rest = source_.substr(pos_);
            // The closer is looked for before any symbol, otherwise the `-` of `-}}` would become
            // a minus token. `\0` stands for no modifier, both here and in the return value.
            for (char modifier : {'-', '+', '\0'}) {
                std::string closer;
                if (modifier != '\0') closer += modifier;
                closer += statement ? "%}" : "}}";
                if (rest.starts_with(closer) && (statement || braces == 0)) {
                    pos_ += closer.size();
                    return modifier;
                }
            }
            char c = source_[pos_];
            if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                std::size_t start = pos_;
                while (pos_ < source_.size() && (std::isalnum(static_cast<unsigned char>(source_[pos_])) || source_[pos_] == '_')) ++pos_;
                tokens_.push_back({Token::Kind::name, std::string(source_.substr(start, pos_ - start)), line_});
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                lexNumber();
            } else if (c == '\'' || c == '"') {
                lexString(c);
            } else {
                // A match here replaces the single character, so `**` is one token rather than two
                // stars.
                static constexpr std::string_view twoChar[] = {"**", "//", "==", "!=", "<=", ">="};
                std::string symbol(1, c);
                for (auto op : twoChar) {
                    if (rest.starts_with(op)) symbol = std::string(op);
                }
                // `!` is missing from this set because it is valid only as part of `!=`.
                if (symbol.size() == 1 && std::string_view("+-*/%~<>=()[]{},.:|").find(c) == std::string_view::npos) {
                    fail(std::string("unexpected character '") + c + "'");
                }
                if (c == '{') ++braces;
                if (c == '}') --braces;
                tokens_.push_back({Token::Kind::symbol, symbol, line_});
                pos_ += symbol.size();
            }
        }
    }

    // Reads no sign: a leading minus becomes a symbol of its own.
    void lexNumber() {
        std::size_t start = pos_;
        bool isFloat = false;
        auto digits = [&] {
            while (pos_ < source_.size() && (std::isdigit(static_cast<unsigned char>(source_[pos_])) || source_[pos_] == '_')) ++pos_;
        };
        digits();
        // The point belongs to the number only when a digit follows; otherwise it is left to
        // become a symbol.
        if (pos_ + 1 < source_.size() && source_[pos_] == '.' && std::isdigit(static_cast<unsigned char>(source_[pos_ + 1]))) {
            isFloat = true;
            ++pos_;
            digits();
        }
        if (pos_ < source_.size() && (source_[pos_] == 'e' || source_[pos_] == 'E')) {
            // Keeps the position of the `e` so the cursor can go back when no exponent follows:
            // `2em` gives the integer 2 and then the name `em`.
            std::size_t save = pos_++;
            if (pos_ < source_.size() && (source_[pos_] == '+' || source_[pos_] == '-')) ++pos_;
            if (pos_ < source_.size() && std::isdigit(static_cast<unsigned char>(source_[pos_]))) {
                isFloat = true;
                digits();
            } else {
                pos_ = save;
            }
        }
        std::string text(source_.substr(start, pos_ - start));
        // Digit separators are dropped here, so `1_000.5` is stored as `1000.5` and the parser can
        // convert the text directly.
        std::erase(text, '_');
        tokens_.push_back({isFloat ? Token::Kind::number : Token::Kind::integer, text, line_});
    }

    void lexString(char quote) {
        std::string value;
        ++pos_;
        while (true) {
            if (pos_ >= source_.size()) fail("unterminated string literal");
            char c = source_[pos_++];
            if (c == quote) break;
            if (c == '\n') ++line_;
            // A backslash that is the last character of the source is added as it is, and the next
            // round reports the unterminated string.
            if (c != '\\' || pos_ >= source_.size()) {
                value += c;
                continue;
            }
            char e = source_[pos_++];
            switch (e) {
                case 'n': value += '\n'; break;
                case 't': value += '\t'; break;
                case 'r': value += '\r'; break;
                case 'b': value += '\b'; break;
                case 'f': value += '\f'; break;
                case '\\': value += '\\'; break;
                case '\'': value += '\''; break;
                case '"': value += '"'; break;
                case 'a': value += '\a'; break;
                case 'v': value += '\v'; break;
                // A backslash before a line break joins the two lines: nothing is added to the
                // value, but the line still counts.
                case '\n': ++line_; break;
                case 'x': appendEscapedCodePoint(value, 2); break;
                case 'u': appendEscapedCodePoint(value, 4); break;
                case 'U': appendEscapedCodePoint(value, 8); break;
                default:
                    if (e >= '0' && e <= '7') {
                        // Up to three octal digits, as in Python.
                        std::uint32_t point = static_cast<std::uint32_t>(e - '0');
                        // Reads at most two digits after the first. `\101` gives 1, then 1 * 8 + 0
                        // = 8, then 8 * 8 + 1 = 65, the letter A.
                        for (int i = 0; i < 2 && pos_ < source_.size() && source_[pos_] >= '0' && source_[pos_] <= '7'; ++i) {
                            point = point * 8 + static_cast<std::uint32_t>(source_[pos_++] - '0');
                        }
                        value += codePointText(point);
                        break;
                    }
                    // Unknown escapes keep their backslash, so `\d` stays two characters.
                    value += '\\';
                    value += e;
            }
        }
        tokens_.push_back({Token::Kind::string, std::move(value), line_});
    }

    // \xHH, \uHHHH and \UHHHHHHHH: exactly `digits` hex digits naming a code point.
    void appendEscapedCodePoint(std::string& value, int digits) {
        std::uint32_t point = 0;
        for (int i = 0; i < digits; ++i) {
            // Past the end `\0` stands in, which is no hex digit, so a cut-off escape fails
            // without reading out of range.
            char c = pos_ < source_.size() ? source_[pos_] : '\0';
            if (!std::isxdigit(static_cast<unsigned char>(c))) fail("truncated escape in a string literal");
            // For `\x41` this gives 4 and then 4 * 16 + 1 = 65. Eight digits, the longest form,
            // just fill 32 bits.
            point = point * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
            ++pos_;
        }
        std::string text = codePointText(point);
        if (text.empty()) fail("escape names no character in a string literal");
        value += text;
    }

    std::string_view source_;
    LexerOptions options_;
    // Next character to read; shared by the lex helpers, which leave it just behind what they
    // consumed.
    std::size_t pos_ = 0;
    int line_ = 1;
    std::vector<Token> tokens_;
};

}  // namespace

std::vector<Token> tokenize(std::string_view source, const LexerOptions& options) {
    // The tokens hold their own strings, so the result stays valid after the source is gone.
    return Lexer(source, options).run();
}

}  // namespace jinja
