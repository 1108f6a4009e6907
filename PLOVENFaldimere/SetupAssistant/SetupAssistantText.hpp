#pragma once

#include <QString>

#include <string_view>

namespace ploven::setupAssistantText {

// The assistant's texts are UTF-8 views into its presentation types.
inline QString qt(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace ploven::setupAssistantText
