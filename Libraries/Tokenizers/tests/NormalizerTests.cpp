#include <gtest/gtest.h>

#include <random>

#include <utf8proc.h>

#include "Libraries/Tokenizers/Normalizer.hpp"
#include "Libraries/Tokenizers/Utf8.hpp"

namespace {

using tokenizers::Json;

std::string wholeTextForm(const std::string& text, int options) {
    utf8proc_uint8_t* result = nullptr;
    auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()), &result,
                               static_cast<utf8proc_option_t>(options));
    EXPECT_GE(length, 0) << text;
    std::string out(reinterpret_cast<char*>(result), static_cast<std::size_t>(std::max<utf8proc_ssize_t>(length, 0)));
    std::free(result);
    return out;
}

struct Form {
    const char* type;
    int options;
};

const Form forms[] = {
    {"NFC", UTF8PROC_STABLE | UTF8PROC_COMPOSE},
    {"NFD", UTF8PROC_STABLE | UTF8PROC_DECOMPOSE},
    {"NFKC", UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT},
    {"NFKD", UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT},
};

// The normalizers leave most of a text alone and hand only the parts around code points that
// may change (and the starter before them) to utf8proc; the result must be the whole text's form.
TEST(NormalizerTests, UnicodeFormsEqualTheFormOfTheWholeText) {
    const std::string cases[] = {
        "plain ascii text",
        "naïve café, résumé",            // precomposed letters that stay
        "Cafe\u0301 au lait",            // a mark that joins the letter before it
        "a\u0301\u0328 a\u0328\u0301",   // marks that reorder
        "\u1100\u1161\u11A8 \uAC00\u11A8",  // jamo that compose, a trailing consonant joining a syllable
        "한국어 텍스트",
        "\u0B47\u0B3E \u0DD9\u0DCF\u0DCA \u1025\u102E",  // starters that compose with the starter before them
        "\u212B\u2126\uF900\u0958",      // singletons and an excluded composite
        "ﬁ ① ㈱ Ａ ½",                   // compatibility forms
        "\u1100\u314F \uAC00\u3150",      // compatibility jamo that become vowels and compose
        "\u0F73 x\u0345y \u0344",         // decompositions that begin with a mark
        "か\u3099 は\u309A が",
        "価格は東京 😀👍🏽 \U0001D15E",
        "\u0301leading mark",
        "",
    };
    for (const auto& form : forms) {
        auto normalizer = tokenizers::Normalizer::fromJSON({{"type", form.type}});
        for (const auto& text : cases) EXPECT_EQ(normalizer->normalize(text), wholeTextForm(text, form.options)) << form.type << ": " << text;
    }

    // Random mixtures of the troublesome code points with plain letters.
    const char32_t pool[] = {
        'a', 'e', 'o', 'x', ' ', 0x00E9, 0x00C5, 0x0300, 0x0301, 0x0308, 0x0323, 0x0328, 0x0345, 0x0344, 0x0340,
        0x0F71, 0x0F72, 0x0F73, 0x1100, 0x1161, 0x11A8, 0xAC00, 0xAC01, 0x0B47, 0x0B3E, 0x0B57, 0x0DD9, 0x0DCF,
        0x0DCA, 0x1025, 0x102E, 0x0CC6, 0x0CC2, 0x0CD5, 0x212B, 0x2126, 0xF900, 0x0958, 0xFB01, 0x2460, 0x3231,
        0xFF21, 0x304B, 0x3099, 0x309A, 0x6771, 0x1F600, 0x1F3FD, 0x1D15E, 0x1D165, 0x11099, 0x110BA, 0x1E69,
    };
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1), size(1, 12);
    for (const auto& form : forms) {
        auto normalizer = tokenizers::Normalizer::fromJSON({{"type", form.type}});
        for (int trial = 0; trial < 2000; ++trial) {
            std::string text;
            for (std::size_t n = size(random); n > 0; --n) text = tokenizers::appendCodePoint(std::move(text), pool[pick(random)]);
            ASSERT_EQ(normalizer->normalize(text), wholeTextForm(text, form.options)) << form.type << ": " << text;
        }
    }
}

}  // namespace
