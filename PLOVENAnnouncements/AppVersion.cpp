/*
 * Reads dotted version texts into number components, writes them back and orders them. Parsing is
 * all or nothing: one bad component rejects the whole text.
 */
#include "PLOVENAnnouncements/AppVersion.hpp"

#include <algorithm>
#include <charconv>

namespace ploven {

std::optional<AppVersion> AppVersion::parse(std::string_view text) {
    AppVersion version;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An optional sign, then digits; a negative value is no component ("-0" is 0).
        const bool negative = !piece.empty() && piece.front() == '-';
        if (!piece.empty() && (piece.front() == '+' || negative)) piece.remove_prefix(1);
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // std::from_chars accepts a minus itself, so a second sign, as in "--1" or "+-1", has to
        // be refused here. The end test catches trailing characters ("1x"), the error test a
        // number too large for 64 bits. A trailing dot, as in "1.", leaves an empty last piece and
        // fails as well.
        if (piece.empty() || piece.front() == '-' || error != std::errc() || end != piece.data() + piece.size() ||
            (negative && value != 0)) {
            return std::nullopt;
        }
        version.components.push_back(value);
        if (version.components.size() > 4) return std::nullopt;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return version;
}

// Zeros at the end are kept, so equal versions can differ in text: "2" and "2.0".
std::string AppVersion::text() const {
    std::string joined;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) joined += '.';
        joined += std::to_string(components[i]);
    }
    return joined;
}

std::strong_ordering operator<=>(const AppVersion& a, const AppVersion& b) {
    const std::size_t count = std::max(a.components.size(), b.components.size());
    for (std::size_t i = 0; i < count; ++i) {
        // For 2 against 2.0.1 the pairs are 2 and 2, 0 and 0, then 0 and 1, so the first is lower.
        const std::int64_t left = i < a.components.size() ? a.components[i] : 0;
        const std::int64_t right = i < b.components.size() ? b.components[i] : 0;
        if (left != right) return left <=> right;
    }
    return std::strong_ordering::equal;
}

}  // namespace ploven
