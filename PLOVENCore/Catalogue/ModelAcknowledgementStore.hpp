#pragma once

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Catalogue/ModelAcknowledgementRecord.hpp"

#include <array>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// Why an acknowledgement was not recorded; no sentence of its own.
class ModelAcknowledgementError : public std::runtime_error {
public:
    enum class Code { consentRequired, invalidRecord, recordAlreadyExists };

    static constexpr std::string_view domain = "PLOVENCore.ModelAcknowledgementError";

    explicit ModelAcknowledgementError(Code code);
    Code code() const { return code_; }

    friend bool operator==(const ModelAcknowledgementError& a, const ModelAcknowledgementError& b) {
        return a.code_ == b.code_;
    }

private:
    Code code_;
};

template <>
struct EnumNames<ModelAcknowledgementError::Code> {
    static constexpr std::array<std::string_view, 3> names{"consentRequired", "invalidRecord", "recordAlreadyExists"};
};

// Writes and reads licence acknowledgements under "<root>/ModelAcknowledgements/<modelID>/", one
// file per record named by its id in lower case. Records are never changed or deleted. Operations
// run one at a time; separate stores on one root still never overwrite each other's records.
class ModelAcknowledgementStore {
public:
    explicit ModelAcknowledgementStore(const std::filesystem::path& rootURL);
    virtual ~ModelAcknowledgementStore() = default;

    // The SHA-256 of the compact JSON text of the seven terms, keys in sorted order, solidus
    // escaped; 64 lower-case hexadecimal digits.
    static std::string termsDigest(const CuratedModel& model, std::string_view acknowledgementVersion);

    // Throws `ModelAcknowledgementError`, the file system's `std::system_error` or the writer's error.
    virtual ModelAcknowledgementRecord record(const CuratedModel& model, const std::string& acknowledgementVersion,
                                              const std::string& applicationVersion,
                                              const std::string& applicationBuild,
                                              const ModelAcknowledgementConsent& consent, Date acknowledgedAt,
                                              const UUID& recordID);

    // Every record of every model, in the code-point order of their relative paths; the first file
    // that cannot be read or decoded fails the whole call.
    virtual std::vector<ModelAcknowledgementRecord> records();

    const std::filesystem::path& rootURL() const { return rootURL_; }

private:
    std::filesystem::path recordsFolder() const;

    std::filesystem::path rootURL_;
    std::mutex mutex_;
};

}  // namespace ploven
