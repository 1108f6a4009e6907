/*
 * Pairs a refusal's message with its kind and the values behind it, so a caller can branch on
 * kind() and compare whole errors without parsing text. The constructor is private, so other code
 * starts from a static factory, one for each kind.
 */
#pragma once

// Why a hybrid checkpoint's configuration was refused; what() is the sentence callers show and log.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ploven {

class Qwen4ExpConfigurationError : public std::runtime_error {
public:
    enum class Kind {
        missingConfig,
        invalidJSON,
        unsupportedModelType,
        layerTypeCount,
        invariant,
        missingFullAttention,
        unknownLayerType,
    };

    static Qwen4ExpConfigurationError missingConfig(const std::filesystem::path& location);
    static Qwen4ExpConfigurationError invalidJSON(const std::filesystem::path& location);
    static Qwen4ExpConfigurationError unsupportedModelType(const std::string& modelType);
    static Qwen4ExpConfigurationError layerTypeCount(std::int64_t expected, std::int64_t actual);
    static Qwen4ExpConfigurationError invariant(const std::string& text);
    static Qwen4ExpConfigurationError missingFullAttention();
    static Qwen4ExpConfigurationError unknownLayerType();

    Kind kind() const { return kind_; }
    // The location of config.json (missingConfig, invalidJSON).
    const std::filesystem::path& location() const { return location_; }
    // The model type or the invariant's text.
    const std::string& text() const { return text_; }
    std::int64_t expected() const { return expected_; }
    std::int64_t actual() const { return actual_; }

    // what() takes no part: two errors are equal when the kind and the four payload fields match.
    friend bool operator==(const Qwen4ExpConfigurationError& a, const Qwen4ExpConfigurationError& b) {
        return a.kind_ == b.kind_ && a.location_ == b.location_ && a.text_ == b.text_ &&
               a.expected_ == b.expected_ && a.actual_ == b.actual_;
    }

private:
    // Sets the message and the kind alone; the path and text stay empty and the counts zero until
    // assigned after construction.
    Qwen4ExpConfigurationError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}

    Kind kind_;
    std::filesystem::path location_;
    std::string text_;
    // Zero when not assigned, which a real count may be too, so check kind() before reading the
    // pair as counts.
    std::int64_t expected_ = 0;
    std::int64_t actual_ = 0;
};

}  // namespace ploven
