#pragma once
// A test suite with the stand-in server: one server per test program, started when the suite
// starts, emptied (settings, queued answers, requests, data) before each test.
#include <gtest/gtest.h>

#include "support/devserver_process.h"

namespace wh::test {

class DevserverTest : public ::testing::Test {
  protected:
    // The server inherits this process's environment as it is when the suite starts.
    static void SetUpTestSuite() { server_ = new DevserverProcess(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server_->ok()) << server_->error().toStdString();
        ASSERT_TRUE(server_->reset());
    }

    static inline DevserverProcess* server_ = nullptr;
};

}  // namespace wh::test
