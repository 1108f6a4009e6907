// Fuzzes the safetensors reader: the file's length prefix, its JSON header and the byte ranges it
// names. Documented error: SafetensorsError. Every tensor of a file that loads is read in full.

#include "tools/Fuzz/FuzzHarness.hpp"

#include "Libraries/Tensor/Safetensors.hpp"

namespace {

// The length prefix set to the end of the first JSON value after it, so that a mutated header is
// still read as one.
std::string framedSafetensors(std::string file) {
    if (file.size() < 8) return file;
    std::size_t end = file.size();
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 8; i < file.size(); ++i) {
        const char c = file[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth <= 0) {
            end = i + 1;
            break;
        }
    }
    std::uint64_t length = end - 8;
    for (int i = 0; i < 8; ++i, length >>= 8) file[static_cast<std::size_t>(i)] = static_cast<char>(length & 0xff);
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    ploven::fuzz::FuzzReader reader;
    reader.name = "safetensors";
    reader.dictionary = {"{", "}", "[", "]", ",", ":", "\"", "\"dtype\":", "\"shape\":", "\"data_offsets\":",
                         "\"__metadata__\":", "\"format\":\"pt\"", "\"BOOL\"", "\"U8\"", "\"I8\"", "\"U16\"", "\"I16\"",
                         "\"U32\"", "\"I32\"", "\"U64\"", "\"I64\"", "\"F16\"", "\"BF16\"", "\"F32\"", "\"F64\"",
                         "\"F8_E4M3\"", "[]", "[0,0]", "[0]", "[1,2]", "{\"a\":{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[0,4]}",
                         "-1", "1.5", "1e3", "null", "\\u0000", std::string(8, '\0'), std::string(8, '\xff')};
    reader.frame = framedSafetensors;
    reader.run = [](std::string_view input, const ploven::fuzz::FuzzScratch& scratch) {
        try {
            const tensor::SafetensorsContents contents = tensor::loadSafetensors(scratch.write("input.safetensors", input));
            for (const auto& [name, array] : contents.arrays) array.eval();
            return true;
        } catch (const tensor::SafetensorsError&) {
            return false;
        }
    };
    return ploven::fuzz::fuzzMain(argc, argv, reader);
}
