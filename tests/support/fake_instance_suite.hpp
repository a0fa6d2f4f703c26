#pragma once

#include <gtest/gtest.h>

#include "support/fake_instance.hpp"

namespace korvane::testing {

/// A test suite with one fake instance for all its tests, reset and its request log cleared
/// before each: starting the server once keeps the suite fast, the reset keeps its tests apart.
class FakeInstanceSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { fake_ = new FakeInstance(); }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }
    void SetUp() override {
        fake_->reset();
        fake_->clear_log();
    }

    inline static FakeInstance* fake_ = nullptr;
};

}  // namespace korvane::testing
