// Fuzzes the JSON readers of outside text: parseJSON and PLOVENFlashJSON::parse, whose documented
// errors are JSONDecodingError and PLOVENFlashError. Values that read are written back out too.

#include "tools/Fuzz/FuzzHarness.hpp"

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSON.hpp"

int main(int argc, char** argv) {
    using namespace ploven;
    fuzz::FuzzReader reader;
    reader.name = "json";
    // The NUL token is built by count because a literal would end at its first NUL and give an
    // empty token.
    reader.dictionary = {"{", "}", "[", "]", ",", ":", "\"", "\\", "\\u", "\\ud800", "\\udc00", "\\u0000", "true",
                         "false", "null", "e", "E", "e-", "E+", ".", "-", "0", "1e400", "\xf0\x9f\x98\x80", "\xed\xa0\x80",
                         "\xc0\x80", std::string(1, '\0'), "  ", "\n", "\t", "[[[[[[[[", "{\"a\":", "\"\":"};
    reader.run = [](std::string_view input, const fuzz::FuzzScratch&) {
        // Each parser has its own `try` block, so a refusal by the first still lets the second see
        // the input. The input counts as accepted, and may become a base for mutation, when either
        // one takes it.
        bool accepted = false;
        try {
            const Json value = parseJSON(input);
            (void)plainText(value);
            (void)canonicalText(value);
            // Reached only after both writers succeed, so a value that parses but cannot be
            // written does not count as accepted by this half.
            accepted = true;
        } catch (const JSONDecodingError&) {
        } catch (const JSONEncodingError&) {
        }
        try {
            (void)PLOVENFlashJSON::parse(input).json();
            accepted = true;
        } catch (const JSONDecodingError&) {
        } catch (const PLOVENFlashError&) {
        }
        return accepted;
    };
    return fuzz::fuzzMain(argc, argv, reader);
}
