#include "Libraries/Jinja/Lexer.hpp"

#include <algorithm>
#include <cctype>

#include "Libraries/Jinja/Value.hpp"

namespace jinja {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

class Lexer {
public:
    Lexer(std::string_view source, const LexerOptions& options) : source_(source), options_(options) {}

    std::vector<Token> run() {
        // How the previous tag asked the following text to be trimmed.
        enum class Trim { none, whitespace, newline } pendingTrim = Trim::none;
        while (pos_ < source_.size()) {
            std::size_t tag = findTag(pos_);
            std::string text(source_.substr(pos_, tag - pos_));
            char opener = tag < source_.size() ? source_[tag + 1] : '\0';
            char modifier = tag + 2 < source_.size() ? source_[tag + 2] : '\0';

            if (pendingTrim == Trim::whitespace) {
                auto first = std::find_if_not(text.begin(), text.end(), isSpace);
                text.erase(text.begin(), first);
            }
            bool removedNewline = false;
            if (pendingTrim == Trim::newline) {
                std::size_t length = text.starts_with("\r\n") ? 2 : text.starts_with("\n") ? 1 : 0;
                text.erase(0, length);
                removedNewline = length > 0;
            }
            if (tag < source_.size()) {
                if (modifier == '-') {
                    while (!text.empty() && isSpace(text.back())) text.pop_back();
                } else if (options_.lstripBlocks && opener != '{' && modifier != '+') {
                    std::size_t cut = text.size();
                    while (cut > 0 && (text[cut - 1] == ' ' || text[cut - 1] == '\t')) --cut;
                    bool lineStart = cut == 0 ? removedNewline || atLineStart(pos_) : text[cut - 1] == '\n';
                    if (lineStart) text.erase(cut);
                }
            }
            if (!text.empty()) tokens_.push_back({Token::Kind::text, std::move(text), line_});
            countLines(pos_, tag);
            if (tag >= source_.size()) break;

            pos_ = tag + 2;
            if (modifier == '-' || modifier == '+') ++pos_;
            char closerModifier = '\0';
            if (opener == '#') {
                std::size_t close = source_.find("#}", pos_);
                if (close == std::string_view::npos) fail("unterminated comment");
                closerModifier = close > pos_ && (source_[close - 1] == '-' || source_[close - 1] == '+') ? source_[close - 1] : '\0';
                countLines(pos_, close);
                pos_ = close + 2;
            } else {
                bool statement = opener == '%';
                tokens_.push_back({statement ? Token::Kind::statementStart : Token::Kind::expressionStart, "", line_});
                closerModifier = lexTag(statement);
                tokens_.push_back({statement ? Token::Kind::statementEnd : Token::Kind::expressionEnd, "", line_});
            }
            if (closerModifier == '-') pendingTrim = Trim::whitespace;
            else if (opener != '{' && options_.trimBlocks && closerModifier != '+') pendingTrim = Trim::newline;
            else pendingTrim = Trim::none;
        }
        tokens_.push_back({Token::Kind::end, "", line_});
        return std::move(tokens_);
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw TemplateError("template syntax error at line " + std::to_string(line_) + ": " + what);
    }

    bool atLineStart(std::size_t at) const { return at == 0 || source_[at - 1] == '\n'; }

    void countLines(std::size_t from, std::size_t to) {
        line_ += static_cast<int>(std::count(source_.begin() + static_cast<std::ptrdiff_t>(from),
                                             source_.begin() + static_cast<std::ptrdiff_t>(std::min(to, source_.size())), '\n'));
    }

    std::size_t findTag(std::size_t from) const {
        for (std::size_t i = from; i + 1 < source_.size(); ++i) {
            if (source_[i] == '{' && (source_[i + 1] == '{' || source_[i + 1] == '%' || source_[i + 1] == '#')) return i;
        }
        return source_.size();
    }

    // Reads the tokens of one tag up to its closer and returns the closer's modifier.
    char lexTag(bool statement) {
        int braces = 0;
        while (true) {
            while (pos_ < source_.size() && isSpace(source_[pos_])) {
                if (source_[pos_] == '\n') ++line_;
                ++pos_;
            }
            if (pos_ >= source_.size()) fail(statement ? "unterminated statement tag" : "unterminated expression tag");
            std::string_view rest = source_.substr(pos_);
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
                static constexpr std::string_view twoChar[] = {"**", "//", "==", "!=", "<=", ">="};
                std::string symbol(1, c);
                for (auto op : twoChar) {
                    if (rest.starts_with(op)) symbol = std::string(op);
                }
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

    void lexNumber() {
        std::size_t start = pos_;
        bool isFloat = false;
        auto digits = [&] {
            while (pos_ < source_.size() && (std::isdigit(static_cast<unsigned char>(source_[pos_])) || source_[pos_] == '_')) ++pos_;
        };
        digits();
        if (pos_ + 1 < source_.size() && source_[pos_] == '.' && std::isdigit(static_cast<unsigned char>(source_[pos_ + 1]))) {
            isFloat = true;
            ++pos_;
            digits();
        }
        if (pos_ < source_.size() && (source_[pos_] == 'e' || source_[pos_] == 'E')) {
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
                case '\n': ++line_; break;
                default:
                    value += '\\';
                    value += e;
            }
        }
        tokens_.push_back({Token::Kind::string, std::move(value), line_});
    }

    std::string_view source_;
    LexerOptions options_;
    std::size_t pos_ = 0;
    int line_ = 1;
    std::vector<Token> tokens_;
};

}  // namespace

std::vector<Token> tokenize(std::string_view source, const LexerOptions& options) {
    return Lexer(source, options).run();
}

}  // namespace jinja
