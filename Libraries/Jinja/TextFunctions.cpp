/*
 * Implements the text operations a template can call: trimming, splitting, replacing, indenting,
 * escaping, number reading, and the `%` and `{}` format languages. Text is cut into code points
 * wherever characters are counted or dropped, so a multi-byte character is not split. Both
 * formatters parse their own syntax into a FieldSpec and hand it to formattedField, which sends
 * numbers to formattedNumber and lays out other values as text; padding is done in `aligned`.
 * Functions that can grow their output take the Interpreter, report sizes or iterations to it as
 * they work, and raise errors through its `fail`.
 */
#include "Libraries/Jinja/TextFunctions.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "Libraries/Jinja/Interpreter.hpp"
#include "Libraries/Jinja/Unicode.hpp"

namespace jinja {

// Trims by moving two indexes inwards over the code points and joining what lies between. A string
// in `characters` is a set of single code points, not a prefix or suffix: trimming "xyabcyx" with
// "xy" gives "abc". With a value that is not a string, Python whitespace is removed instead.
std::string stripped(const std::string& text, const Value& characters, bool left, bool right) {
    auto points = codePoints(text);
    std::vector<std::string> set;
    if (characters.isString()) set = codePoints(characters.asString());
    auto removable = [&](const std::string& c) {
        if (characters.isString()) return std::find(set.begin(), set.end(), c) != set.end();
        return isPythonWhitespace(c);
    };
    std::size_t begin = 0, end = points.size();
    if (left) {
        while (begin < end && removable(points[begin])) ++begin;
    }
    // The bound is `begin`, not 0, so a text made up entirely of removable characters ends as an
    // empty range instead of the indexes crossing.
    if (right) {
        while (end > begin && removable(points[end - 1])) --end;
    }
    std::string out;
    for (std::size_t i = begin; i < end; ++i) out += points[i];
    return out;
}

// Has two modes. Without a separator, runs of whitespace divide words and no empty parts arise, so
// an empty text gives an empty array. With a separator, each occurrence cuts, so "a,,b" gives "a",
// "", "b" and an empty text gives one empty part. A negative `maximumSplits` means no limit.
Array splitText(Interpreter& interpreter, const std::string& text, const Value& separator, std::int64_t maximumSplits) {
    Array parts;
    if (separator.isNone() || separator.isUndefined()) {
        auto points = codePoints(text);
        std::string current;
        bool inWord = false;
        std::size_t i = 0;
        for (; i < points.size(); ++i) {
            if (isPythonWhitespace(points[i])) {
                if (inWord) {
                    parts.emplace_back(current);
                    current.clear();
                    inWord = false;
                }
                continue;
            }
            if (!inWord) {
                // The limit is tested only where a new word begins, so the whitespace before the
                // remainder is already skipped. For "a b c" with a limit of 1, "a" is stored, the
                // loop stops at "b", and the rest "b c" becomes the last part.
                if (maximumSplits >= 0 && static_cast<std::int64_t>(parts.size()) == maximumSplits) break;
                interpreter.countIterations();
            }
            inWord = true;
            current += points[i];
        }
        if (i < points.size()) {
            std::string rest;
            for (; i < points.size(); ++i) rest += points[i];
            parts.emplace_back(stripped(rest, Value(), false, true));
        } else if (inWord) {
            // A word that reaches the end of the text has no whitespace after it to store it, so
            // it is added here.
            parts.emplace_back(current);
        }
        return parts;
    }
    if (!separator.isString()) interpreter.fail("split needs a text separator");
    const std::string& sep = separator.asString();
    // An empty separator would be found at `start` each time without moving it forward, and the
    // loop below would not advance.
    if (sep.empty()) interpreter.fail("split needs a non-empty separator");
    std::size_t start = 0;
    while (maximumSplits < 0 || static_cast<std::int64_t>(parts.size()) < maximumSplits) {
        std::size_t found = text.find(sep, start);
        if (found == std::string::npos) break;
        interpreter.countIterations();
        parts.emplace_back(text.substr(start, found - start));
        start = found + sep.size();
    }
    // The text after the last cut is added even when empty, so the result has one part more than
    // the number of cuts: "a,b,c" with a limit of 1 gives "a" and "b,c".
    parts.emplace_back(text.substr(start));
    return parts;
}

// Copies the text while substituting up to `count` occurrences from the left; a negative `count`
// replaces all of them. The search resumes behind each match in the source, so inserted text is
// not searched again: replacing "aa" by "b" in "aaa" gives "ba".
std::string replaced(Interpreter& interpreter, const std::string& text, const std::string& from, const std::string& to,
                     std::int64_t count) {
    std::string out;
    // An empty `from` matches before each code point and once at the end: "ab" with "-" becomes
    // "-a-b-", or "-a-b" when `count` is 2. It needs its own branch because `find` with an empty
    // pattern would not move forward.
    if (from.empty()) {
        auto points = codePoints(text);
        std::int64_t done = 0;
        for (const auto& point : points) {
            if (count < 0 || done < count) {
                out += to;
                ++done;
            }
            out += point;
            interpreter.checkSize(out.size());
        }
        if (count < 0 || done < count) out += to;
        return out;
    }
    std::size_t start = 0;
    std::int64_t done = 0;
    while (count < 0 || done < count) {
        std::size_t found = text.find(from, start);
        if (found == std::string::npos) break;
        out.append(text, start, found - start);
        out += to;
        interpreter.checkSize(out.size());
        start = found + from.size();
        ++done;
    }
    out.append(text, start, std::string::npos);
    return out;
}

// Upper-cases the first code point and lower-cases the rest, so "hELLO" becomes "Hello". Empty
// text returns early because `points[0]` would not exist.
std::string capitalized(const std::string& text) {
    auto points = codePoints(text);
    if (points.empty()) return text;
    std::string rest;
    for (std::size_t i = 1; i < points.size(); ++i) rest += points[i];
    return upperCased(points[0]) + lowerCased(rest);
}

// Puts `prefix` before the lines after the first; `first` adds it to the first line too, and
// `blank` to empty lines. With a two-space prefix and both flags off, "a\n\nb" becomes "a\n\n  b".
// Line breaks are written back as "\n", whatever they were in the source.
std::string indented(Interpreter& interpreter, const std::string& text, const std::string& prefix, bool first, bool blank) {
    // Jinja splits the lines of text + "\n": every line break of the text ends a line, the last
    // one included.
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find_first_of("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        // "\r\n" counts as one break; stepping by one here would produce an extra empty line
        // between the two characters.
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    std::string out = first ? prefix : std::string();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += '\n';
            if (blank || !lines[i].empty()) out += prefix;
        }
        out += lines[i];
        interpreter.checkSize(out.size());
    }
    return out;
}

namespace {

// What the escape filter writes for `c`; empty for a character that stays as it is.
std::string_view escapeOf(char c) {
    // Only ASCII characters are listed, so the bytes of a multi-byte UTF-8 character, which are
    // all above 0x7F, fall through to the default and are copied unchanged.
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&#34;";
        case '\'': return "&#39;";
        default: return {};
    }
}

}  // namespace

std::string escaped(Interpreter& interpreter, const std::string& text) {
    // An escape is up to five times its character: the result is refused before it is built.
    std::size_t size = 0;
    // An empty escape stands for one copied byte, hence the minimum of 1: "a<b" counts 1 + 4 + 1 =
    // 6. The sum is the exact length of the result and also serves as the reservation.
    for (char c : text) size += std::max<std::size_t>(escapeOf(c).size(), 1);
    interpreter.checkSize(size);
    std::string out;
    out.reserve(size);
    for (char c : text) {
        if (std::string_view escape = escapeOf(c); !escape.empty()) out += escape;
        else out += c;
    }
    return out;
}

namespace {

// The number text Python's int() and float() read: white space around, a sign, `_` between digits.
std::string numberText(const std::string& text) {
    // `from_chars` accepts neither leading whitespace nor a plus sign, so both are removed before
    // the text reaches `parsed`. A minus sign stays, since `from_chars` reads it.
    std::string trimmed = stripped(text, Value(), true, true);
    if (trimmed.starts_with('+')) trimmed.erase(0, 1);
    return trimmed;
}

// Succeeds only if the whole text is one number that fits the type. "12a" stops before the end and
// a too large integer sets `ec`; both give nullopt.
template <typename Number>
std::optional<Number> parsed(const std::string& text) {
    Number value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// The underscore checks must come before the erase, which would make "1__0" and "1_0" look alike.
// "1_000" gives 1000, while "1__0", "_1" and "1_" give nullopt.
std::optional<std::int64_t> parseInteger(const std::string& text) {
    std::string digits = numberText(text);
    if (digits.find("__") != std::string::npos || digits.ends_with('_') || digits.starts_with('_')) return std::nullopt;
    std::erase(digits, '_');
    return parsed<std::int64_t>(digits);
}

std::optional<double> parseFloat(const std::string& text) { return parsed<double>(numberText(text)); }

namespace {

// One conversion of either format language.
struct FieldSpec {
    // One code point, possibly several bytes long, which is why it is a string and not a char.
    std::string fill = " ";
    // '<', '>', '^', '=' (padding between sign and digits), or 0 for the kind's default.
    char align = 0;
    // '-' shows a sign for negative numbers only, '+' also marks the others with a plus, and ' '
    // marks them with a space.
    char sign = '-';
    bool alternate = false;
    bool zeroPad = false;
    // Minimum width in code points; longer text is not cut.
    std::size_t width = 0;
    // -1 means not given, which differs from 0: it selects the default digits for a number and
    // leaves text uncut.
    int precision = -1;
    // The conversion letter, or 0 if the field names none and the value decides.
    char type = 0;
};

// Pads `sign` and `body` together to the width. The sign is passed separately so that '=' can put
// the padding behind it: "-" and "42" at width 6 with fill "0" give "-00042". An `align` other
// than '<', '^' and '=' pads on the left.
std::string aligned(Interpreter& interpreter, const std::string& sign, const std::string& body, const FieldSpec& spec, char align) {
    std::size_t length = codePointCount(sign) + codePointCount(body);
    // Also keeps the unsigned subtraction below from wrapping around.
    if (spec.width <= length) return sign + body;
    interpreter.checkSize(spec.width * spec.fill.size());
    std::size_t padding = spec.width - length;
    auto fill = [&](std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += spec.fill;
        return out;
    };
    if (align == '<') return sign + body + fill(padding);
    // An odd padding puts the extra fill on the right: 3 becomes 1 before and 2 after.
    if (align == '^') return fill(padding / 2) + sign + body + fill(padding - padding / 2);
    if (align == '=') return sign + fill(padding) + body;
    return fill(padding) + sign + body;
}

// Splits the number into sign, prefix and magnitude so that `aligned` can pad between them. `spec`
// is taken by value because zero padding changes its fill below.
std::string formattedNumber(Interpreter& interpreter, const Value& value, FieldSpec spec) {
    if (!value.isNumber() && !value.isBool()) {
        interpreter.fail(std::string("format code '") + spec.type + "' needs a number, not a value of type " + value.typeName());
    }
    const bool integerType = std::string_view("diouxXc").find(spec.type) != std::string_view::npos;
    bool negative = false;
    std::string prefix, body;
    // Without a letter, the value decides: a float takes the second branch, while integers and
    // bools are written as integers.
    if (integerType || (spec.type == 0 && !value.isFloat())) {
        std::int64_t number = value.isBool() ? std::int64_t{value.asBool()} : value.isInt() ? value.asInt() : 0;
        if (value.isFloat()) {
            double truncated = std::trunc(value.asNumber());
            // The bound lies just under 2^63, about 9.223e18, so the cast to a 64-bit integer
            // stays defined. Infinity and NaN fail the finite test. 3.9 is cut to 3 and -3.9 to
            // -3.
            if (!std::isfinite(truncated) || std::fabs(truncated) >= 9.2e18) interpreter.fail("format: the number is out of range");
            number = static_cast<std::int64_t>(truncated);
        }
        if (spec.type == 'c') {
            if (number < 0 || number > 0x10FFFF) interpreter.fail("format: %c needs a code point");
            return aligned(interpreter, "", codePointText(static_cast<std::uint32_t>(number)), spec, spec.align ? spec.align : '>');
        }
        negative = number < 0;
        // Negating in unsigned arithmetic also works for the smallest 64-bit integer, whose
        // magnitude 2^63 does not fit the signed type.
        std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
        int base = spec.type == 'x' || spec.type == 'X' ? 16 : spec.type == 'o' ? 8 : 10;
        char digits[72];
        auto end = std::to_chars(digits, digits + sizeof digits, magnitude, base).ptr;
        body.assign(digits, end);
        if (spec.type == 'X') std::transform(body.begin(), body.end(), body.begin(), ::toupper);
        if (spec.alternate && base != 10) prefix = base == 16 ? (spec.type == 'X' ? "0X" : "0x") : "0o";
    } else {
        double number = value.asNumber();
        // The sign is taken from the sign bit, so -0.0 keeps its minus; NaN is written without
        // one.
        negative = std::signbit(number) && !std::isnan(number);
        double magnitude = std::fabs(number);
        if (spec.type == 0 && spec.precision < 0) {
            body = floatText(magnitude);
        } else {
            char type = spec.type == 0 ? 'g' : spec.type == '%' ? 'f' : spec.type;
            if (spec.type == '%') magnitude *= 100;
            // The letter goes to `snprintf` unchanged, so it must be one that takes a double.
            // formattedField admits only e, E, f, F, g, G and % to this branch, and % has become f
            // by now; a new letter there must be handled here too.
            std::string conversion = std::string("%") + (spec.alternate ? "#" : "") + ".*" + type;
            int precision = std::min(spec.precision < 0 ? 6 : spec.precision, 100);
            // The largest finite double has 309 digits before the point; with the point and at
            // most 100 decimals that makes 410 characters. The precision cap above and this size
            // belong together.
            char buffer[512];
            int length = std::snprintf(buffer, sizeof buffer, conversion.c_str(), precision, magnitude);
            if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) interpreter.fail("format: the number is too large");
            body.assign(buffer, static_cast<std::size_t>(length));
            if (spec.type == '%') body += '%';
        }
    }
    std::string sign = negative ? "-" : spec.sign == '+' ? "+" : spec.sign == ' ' ? " " : "";
    // The base prefix joins the sign so that zero padding lands after it: 255 with "%#06x" gives
    // "0x00ff".
    sign += prefix;
    char align = spec.align;
    // An explicit alignment wins over the zero flag and keeps its own fill.
    if (align == 0 && spec.zeroPad) {
        align = '=';
        spec.fill = "0";
    }
    return aligned(interpreter, sign, body, spec, align ? align : '>');
}

// `defaultAlign` differs: "%5s" pads on the left, "{:5}" on the right.
std::string formattedField(Interpreter& interpreter, const Value& value, const FieldSpec& spec, char defaultTextAlign) {
    // Without a type letter, only the brace language, recognised by its '<' default, treats a
    // number as numeric, so it pads on the left. The percent language sets a letter before
    // calling.
    bool numeric = spec.type != 0 ? std::string_view("diouxXceEfFgG%").find(spec.type) != std::string_view::npos
                                  : (value.isNumber() && defaultTextAlign == '<');
    // Must precede the numeric branch, because 'c' is among the numeric letters and a string would
    // be refused there.
    if (spec.type == 'c' && value.isString()) {
        if (codePointCount(value.asString()) != 1) interpreter.fail("format code 'c' needs one character");
        return aligned(interpreter, "", value.asString(), spec, spec.align ? spec.align : defaultTextAlign);
    }
    if (numeric) return formattedNumber(interpreter, value, spec);
    if (spec.type != 0 && spec.type != 's' && spec.type != 'r' && spec.type != 'a') {
        interpreter.fail(std::string("unsupported format character '") + spec.type + "'");
    }
    std::string text = spec.type == 'r' || spec.type == 'a' ? value.toRepr(interpreter.maximumOutputBytes()) : interpreter.textOf(value);
    // For text, the precision is a maximum length in code points: 2 turns "abc" into "ab".
    if (spec.precision >= 0) {
        auto points = codePoints(text);
        if (points.size() > static_cast<std::size_t>(spec.precision)) {
            text.clear();
            for (int i = 0; i < spec.precision; ++i) text += points[static_cast<std::size_t>(i)];
        }
    }
    return aligned(interpreter, "", text, spec, spec.align ? spec.align : defaultTextAlign);
}

// Reads digits from `at` and leaves it on the first other character; no digits give 0. The cap of
// 1 << 24 is applied after each digit, so a long run of digits cannot overflow, and the result
// fits an int.
std::size_t readNumber(const std::string& text, std::size_t& at) {
    std::size_t number = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        number = std::min<std::size_t>(number * 10 + static_cast<std::size_t>(text[at] - '0'), 1u << 24);
        ++at;
    }
    return number;
}

// The pointer refers into `arguments` and is valid only as long as they are. Null means that the
// name is absent.
const Value* namedValue(const CallArguments& arguments, const std::string& name) {
    for (const auto& [key, value] : arguments.named) {
        if (key == name) return &value;
    }
    return nullptr;
}

}  // namespace

// Walks the format once, copying plain text and parsing each conversion in its fixed order: key,
// flags, width, precision, length letters, type. Values are taken from left to right unless a key
// names one.
std::string percentFormatted(Interpreter& interpreter, const std::string& format, const CallArguments& arguments) {
    if (!arguments.positional.empty() && !arguments.named.empty()) {
        interpreter.fail("format cannot take positional and named arguments at the same time");
    }
    // Named arguments form one mapping, as Python's `text % {...}` sees it.
    Array values = arguments.positional;
    if (!arguments.named.empty()) {
        Object mapping;
        for (const auto& [key, value] : arguments.named) mapping.set(key, value);
        values.emplace_back(std::move(mapping));
    }
    std::size_t used = 0;
    // Hands out references into `values`, which must therefore not change from here on. The code
    // relies on `fail` not returning.
    auto nextValue = [&]() -> const Value& {
        if (used >= values.size()) interpreter.fail("not enough arguments for format string");
        return values[used++];
    };
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (++i >= format.size()) interpreter.fail("incomplete format");
        const Value* value = nullptr;
        if (format[i] == '(') {
            std::size_t close = format.find(')', i);
            if (close == std::string::npos) interpreter.fail("incomplete format key");
            if (arguments.named.empty()) interpreter.fail("format requires a mapping");
            value = namedValue(arguments, format.substr(i + 1, close - i - 1));
            if (value == nullptr) interpreter.fail("format has no value named '" + format.substr(i + 1, close - i - 1) + "'");
            i = close + 1;
        }
        FieldSpec spec;
        // Flags may come in any order and repeat. A plus beats a space whichever comes first.
        for (; i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos; ++i) {
            if (format[i] == '-') spec.align = '<';
            if (format[i] == '+') spec.sign = '+';
            if (format[i] == ' ' && spec.sign != '+') spec.sign = ' ';
            if (format[i] == '#') spec.alternate = true;
            if (format[i] == '0') spec.zeroPad = true;
        }
        // A star takes the width or precision from the next value, before the value being
        // converted: "%*d" with 5 and 42 gives "   42". The upper clamp matches the cap in
        // readNumber.
        auto starOrNumber = [&]() -> std::size_t {
            if (i < format.size() && format[i] == '*') {
                ++i;
                const Value& given = nextValue();
                if (!given.isInt()) interpreter.fail("* wants an integer");
                return static_cast<std::size_t>(std::clamp<std::int64_t>(given.asInt(), 0, 1 << 24));
            }
            return readNumber(format, i);
        };
        spec.width = starOrNumber();
        if (i < format.size() && format[i] == '.') {
            ++i;
            spec.precision = static_cast<int>(starOrNumber());
        }
        while (i < format.size() && (format[i] == 'h' || format[i] == 'l' || format[i] == 'L')) ++i;
        if (i >= format.size()) interpreter.fail("incomplete format");
        // "%%" writes a percent sign and leaves before a value is fetched, so it uses none up.
        if (format[i] == '%') {
            out += '%';
            continue;
        }
        spec.type = format[i];
        if (spec.type == 'i' || spec.type == 'u') spec.type = 'd';
        if (spec.align == '<') spec.zeroPad = false;
        out += formattedField(interpreter, value != nullptr ? *value : nextValue(), spec, '>');
        interpreter.checkSize(out.size());
    }
    // Each positional value must be used: "%d" with 1 and 2 fails. Named arguments are exempt, as
    // keys read them without advancing `used`.
    if (arguments.named.empty() && used < values.size()) interpreter.fail("not all arguments converted during string formatting");
    return out;
}

// Handles doubled braces first, then cuts out each field up to its closing brace and splits it
// into name, conversion and format spec. Positional and named arguments may be mixed here, unlike
// in percentFormatted.
std::string braceFormatted(Interpreter& interpreter, const std::string& format, const CallArguments& arguments) {
    std::string out;
    std::size_t automatic = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c == '}') {
            if (i + 1 >= format.size() || format[i + 1] != '}') interpreter.fail("single '}' encountered in format string");
            out += '}';
            ++i;
            continue;
        }
        if (c != '{') {
            out += c;
            continue;
        }
        // Has to be tested before the search for a closing brace, or "{{" would be read as the
        // start of a field.
        if (i + 1 < format.size() && format[i + 1] == '{') {
            out += '{';
            ++i;
            continue;
        }
        std::size_t close = format.find('}', i);
        if (close == std::string::npos) interpreter.fail("single '{' encountered in format string");
        std::string field = format.substr(i + 1, close - i - 1);
        i = close;
        if (field.find('{') != std::string::npos) interpreter.fail("nested format fields are not supported");
        // `npos` is the largest value, so the minimum picks whichever mark is present and comes
        // first. "0!r:>8" splits into name "0" and rest "!r:>8".
        std::size_t nameEnd = std::min(field.find('!'), field.find(':'));
        std::string name = field.substr(0, nameEnd);
        std::string rest = nameEnd == std::string::npos ? std::string() : field.substr(nameEnd);
        const Value* value = nullptr;
        if (name.empty() || std::all_of(name.begin(), name.end(), ::isdigit)) {
            std::size_t at = 0;
            // Empty names count upwards from 0, so "{} {}" reads the first and second positional
            // values.
            std::size_t index = name.empty() ? automatic++ : readNumber(name, at);
            if (index >= arguments.positional.size()) interpreter.fail("replacement index " + std::to_string(index) + " out of range");
            value = &arguments.positional[index];
        } else {
            value = namedValue(arguments, name);
            if (value == nullptr) interpreter.fail("format has no value named '" + name + "'");
        }
        FieldSpec spec;
        std::size_t at = 0;
        if (rest.starts_with('!')) {
            if (rest.size() < 2 || std::string_view("rsa").find(rest[1]) == std::string_view::npos) {
                interpreter.fail("unknown conversion in format field '" + field + "'");
            }
            // Setting a type here makes formattedField treat even a number as text: 42 with
            // "{!s:5}" is padded on the right, with "{:5}" on the left.
            spec.type = rest[1] == 's' ? 's' : 'r';
            at = 2;
        }
        if (at < rest.size()) {
            if (rest[at] != ':') interpreter.fail("expected ':' in format field '" + field + "'");
            std::string text = rest.substr(at + 1);
            auto points = codePoints(text);
            std::size_t p = 0;
            auto isAlign = [](const std::string& point) { return point == "<" || point == ">" || point == "^" || point == "="; };
            // The second code point is checked first, since an alignment there makes the one
            // before it the fill, even if that is an alignment character itself. "*^7" centres
            // "abc" as "**abc**".
            if (points.size() >= 2 && isAlign(points[1])) {
                spec.fill = points[0];
                spec.align = points[1][0];
                p = 2;
            } else if (!points.empty() && isAlign(points[0])) {
                spec.align = points[0][0];
                p = 1;
            }
            std::string tail;
            for (; p < points.size(); ++p) tail += points[p];
            std::size_t t = 0;
            // The remaining parts are optional but have a fixed order: sign, '#', '0', width,
            // precision, type. "+08.2f" applied to 3.14159 gives "+0003.14".
            if (t < tail.size() && (tail[t] == '+' || tail[t] == '-' || tail[t] == ' ')) spec.sign = tail[t++];
            if (t < tail.size() && tail[t] == '#') spec.alternate = tail[t++] == '#';
            if (t < tail.size() && tail[t] == '0') spec.zeroPad = tail[t++] == '0';
            spec.width = readNumber(tail, t);
            if (t < tail.size() && tail[t] == '.') {
                ++t;
                spec.precision = static_cast<int>(readNumber(tail, t));
            }
            if (t < tail.size()) {
                // A conversion has already filled `type`, so a letter here would overwrite it;
                // "{!r:s}" is refused.
                if (spec.type != 0) interpreter.fail("a format field cannot take both a conversion and a type");
                spec.type = tail[t++];
            }
            // Whatever the fixed order did not consume is an error, such as the second letter in
            // "5dd".
            if (t < tail.size()) interpreter.fail("invalid format spec '" + text + "'");
        }
        out += formattedField(interpreter, *value, spec, '<');
        interpreter.checkSize(out.size());
    }
    return out;
}

}  // namespace jinja
