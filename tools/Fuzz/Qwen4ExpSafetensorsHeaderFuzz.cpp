// Fuzzes the hybrid checkpoint's safetensors header reader and the uncached tensor reader behind it.
// Documented errors: Qwen4ExpSafetensorsHeaderError and Qwen4ExpUncachedTensorReaderError. Every tensor of
// a header that reads is read in full.

#include "tools/Fuzz/FuzzHarness.hpp"

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpUncachedTensorReader.hpp"

namespace {

// The length prefix set to end at the header's last closing brace, so that a mutated header is still
// read as one and what follows it as data.
std::string framedHeader(std::string file) {
    const std::size_t close = file.size() < 8 ? std::string::npos : file.rfind('}');
    if (close == std::string::npos || close < 8) return file;
    std::uint64_t length = close + 1 - 8;
    for (int i = 0; i < 8; ++i, length >>= 8) file[static_cast<std::size_t>(i)] = static_cast<char>(length & 0xff);
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    ploven::fuzz::FuzzReader reader;
    reader.name = "safetensors";
    reader.dictionary = {"{",
                         "}",
                         "[",
                         "]",
                         ",",
                         ":",
                         "\"",
                         "\"dtype\":",
                         "\"shape\":",
                         "\"data_offsets\":",
                         "\"__metadata__\":",
                         "\"BOOL\"",
                         "\"U8\"",
                         "\"I16\"",
                         "\"U32\"",
                         "\"I64\"",
                         "\"F16\"",
                         "\"BF16\"",
                         "\"F32\"",
                         "\"F64\"",
                         "\"F8_E4M3\"",
                         "[]",
                         "[0,0]",
                         "[0]",
                         "[1,2]",
                         "-1",
                         "1.5",
                         "1e3",
                         "2.0",
                         "18446744073709551615",
                         "18446744073709551616",
                         "9223372036854775808",
                         "true",
                         "null",
                         std::string(8, '\0'),
                         std::string(8, '\xff')};
    reader.frame = framedHeader;
    reader.run = [](std::string_view input, const ploven::fuzz::FuzzScratch& scratch) {
        try {
            const ploven::Qwen4ExpUncachedTensorReader tensors(scratch.write("input.safetensors", input));
            for (const auto& [name, descriptor] : tensors.header().tensors) tensors.array(name, {});
            return true;
        } catch (const ploven::Qwen4ExpSafetensorsHeaderError&) {
            return false;
        } catch (const ploven::Qwen4ExpUncachedTensorReaderError&) {
            return false;
        }
    };
    return ploven::fuzz::fuzzMain(argc, argv, reader);
}
