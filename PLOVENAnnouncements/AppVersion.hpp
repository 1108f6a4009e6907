#pragma once

// A dotted numeric version ("1.10.2") as the feed's minimum versions and the running application's
// version are written: one to four non-negative components, compared position by position with a
// missing component counting as 0 (1.2 equals 1.2.0, 1.10 is above 1.9).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct AppVersion {
    std::vector<std::int64_t> components;

    // "01.2" reads as 1.2; "", "1.2.3.4.5", "1.x", "1..2", "v1" and "-1" give no version.
    static std::optional<AppVersion> parse(std::string_view text);

    // The components joined with ".".
    std::string text() const;

    friend std::strong_ordering operator<=>(const AppVersion& a, const AppVersion& b);
    friend bool operator==(const AppVersion& a, const AppVersion& b) { return (a <=> b) == 0; }
};

}  // namespace ploven
