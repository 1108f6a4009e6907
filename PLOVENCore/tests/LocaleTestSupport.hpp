#pragma once

// Tests of texts in the user's current locale read them in US English.

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace ploven::testing {

// Sets the ICU default locale to US English for each test of the fixture, and back afterwards.
class USEnglishLocaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = icu::Locale::getDefault();
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(previous_, status);
    }

private:
    icu::Locale previous_;
};

}  // namespace ploven::testing
