#include "PLOVENCore/RuntimeContract/RuntimeXPCWire.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"

#include <algorithm>

namespace ploven {

Bytes RuntimeXPCWire::withSinkID(std::uint64_t sinkID, std::span<const std::uint8_t> data) {
    Bytes payload;
    payload.reserve(8 + data.size());
    for (int shift = 56; shift >= 0; shift -= 8) payload.push_back(static_cast<std::uint8_t>(sinkID >> shift));
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

std::optional<std::pair<std::uint64_t, Bytes>> RuntimeXPCWire::splitSinkID(std::span<const std::uint8_t> payload) {
    if (payload.size() < 8) return std::nullopt;
    std::uint64_t sinkID = 0;
    for (std::size_t i = 0; i < 8; ++i) sinkID = (sinkID << 8) | payload[i];
    return std::pair{sinkID, Bytes(payload.begin() + 8, payload.end())};
}

Bytes RuntimeXPCWire::booleanAnswer(bool value) { return Bytes{static_cast<std::uint8_t>(value ? 1 : 0)}; }

bool RuntimeXPCWire::readBooleanAnswer(const platform::IPCResult& result) {
    const auto* answer = std::get_if<platform::IPCBytes>(&result);
    return answer != nullptr && *answer == booleanAnswer(true);
}

Bytes RuntimeXPCWire::optionalData(const std::optional<Bytes>& data) {
    if (!data) return Bytes{0};
    Bytes payload(1 + data->size());
    payload[0] = 1;
    std::copy(data->begin(), data->end(), payload.begin() + 1);
    return payload;
}

std::optional<std::optional<Bytes>> RuntimeXPCWire::readOptionalData(std::span<const std::uint8_t> payload) {
    if (payload.empty() || payload[0] > 1) return std::nullopt;
    if (payload[0] == 0) {
        if (payload.size() != 1) return std::nullopt;
        return std::optional<Bytes>();
    }
    return std::optional<Bytes>(Bytes(payload.begin() + 1, payload.end()));
}

platform::IPCError RuntimeXPCWire::replyError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const RuntimeContractError& contractError) {
        return platform::IPCError(std::string(RuntimeContractError::domain), contractError.number(),
                                  contractError.what());
    } catch (const platform::IPCError& ipcError) {
        return ipcError;
    } catch (const std::exception& other) {
        return platform::IPCError(std::string(serviceErrorDomain), 1, other.what());
    } catch (...) {
        return platform::IPCError(std::string(serviceErrorDomain), 1, "The service failed with an unknown error.");
    }
}

std::exception_ptr RuntimeXPCWire::errorFromReply(const platform::IPCError& error) {
    constexpr auto caseCount = static_cast<std::int64_t>(EnumNames<RuntimeContractError::Code>::names.size());
    if (error.domain() == RuntimeContractError::domain && error.code() >= 0 && error.code() < caseCount) {
        return std::make_exception_ptr(RuntimeContractError(static_cast<RuntimeContractError::Code>(error.code())));
    }
    return std::make_exception_ptr(error);
}

}  // namespace ploven
