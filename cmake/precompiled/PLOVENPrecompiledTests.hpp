// The external headers of a test suite of several batches, compiled once: the application library's, and the
// test framework's.
#pragma once

#include <PLOVENPrecompiledExternal.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
