#pragma once

// Orders names as the file manager sorts them: by the user's locale (ICU's default), letter case
// ignored, runs of digits by their value ("Voice 2" before "Voice 10"). Any thread, one object each.

#include <unicode/coll.h>

#include <memory>
#include <string>

namespace ploven {

class LocalizedStandardOrder {
public:
    LocalizedStandardOrder();
    ~LocalizedStandardOrder();
    LocalizedStandardOrder(const LocalizedStandardOrder&) = delete;
    LocalizedStandardOrder& operator=(const LocalizedStandardOrder&) = delete;

    // Negative, zero or positive; byte order where the locale has no collator.
    int compare(const std::string& a, const std::string& b) const;
    bool operator()(const std::string& a, const std::string& b) const { return compare(a, b) < 0; }

private:
    std::unique_ptr<icu::Collator> collator_;
};

}  // namespace ploven
