#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Libraries/Tokenizers/WordCache.hpp"

namespace {

using tokenizers::WordCache;

// Distinct words of every length up to the limit, with ids that name them.
std::string wordNumber(int n) {
    std::string word = std::to_string(n);
    word.resize(static_cast<std::size_t>(n % 40) + word.size(), static_cast<char>('a' + n % 26));
    return word;
}

std::vector<int> idsOf(int n) { return std::vector<int>(static_cast<std::size_t>(n % 5) + 1, n); }

std::vector<int> lookUp(const WordCache& cache, const std::string& word, bool& found) {
    std::vector<int> ids{-7};  // found ids are appended after what is there
    found = cache.find(word, ids);
    EXPECT_EQ(ids.front(), -7);
    ids.erase(ids.begin());
    return ids;
}

TEST(WordCacheTests, GivesBackTheIdsOfEachWordThroughGrowthAndRestarts) {
    WordCache cache;
    bool found = false;
    EXPECT_TRUE(lookUp(cache, "never", found).empty());
    EXPECT_FALSE(found);

    // Far more words than the first table holds and than the budget allows, so that the table
    // grows and the cache starts again empty several times.
    constexpr int count = 300'000;
    for (int n = 0; n < count; ++n) {
        cache.insert(wordNumber(n), idsOf(n));
        ASSERT_EQ(lookUp(cache, wordNumber(n), found), idsOf(n)) << n;
        ASSERT_TRUE(found);
    }
    int kept = 0;
    for (int n = 0; n < count; ++n) {
        auto ids = lookUp(cache, wordNumber(n), found);
        if (!found) continue;
        ++kept;
        ASSERT_EQ(ids, idsOf(n)) << n;
    }
    EXPECT_GT(kept, 1000);
    EXPECT_LT(kept, count);
}

TEST(WordCacheTests, TellsApartWordsThatDifferInOneByteAndKeepsNoLongWords) {
    WordCache cache;
    bool found = false;
    // Every length that the hash reads in another way, each word with one byte changed.
    for (std::size_t length = 1; length <= 20; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            std::string word(length, 'x');
            word[at] = 'y';
            cache.insert(word, std::vector<int>{static_cast<int>(length * 100 + at)});
        }
    }
    for (std::size_t length = 1; length <= 20; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            std::string word(length, 'x');
            word[at] = 'y';
            EXPECT_EQ(lookUp(cache, word, found), std::vector<int>{static_cast<int>(length * 100 + at)}) << word;
        }
        lookUp(cache, std::string(length, 'x'), found);
        EXPECT_FALSE(found) << length;
    }

    const std::string longest(WordCache::maximumWordBytes, 'z');
    cache.insert(longest, std::vector<int>{1});
    cache.insert(longest + "z", std::vector<int>{2});
    EXPECT_EQ(lookUp(cache, longest, found), std::vector<int>{1});
    lookUp(cache, longest + "z", found);
    EXPECT_FALSE(found);
}

}  // namespace
