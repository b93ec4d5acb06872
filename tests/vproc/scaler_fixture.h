// The platform up for each test of the scaler, with no faults planned.
#pragma once

#include "scaler_client.h"

#include <fault_plan.h>

#include <gtest/gtest.h>

namespace omxtest {

struct ScalerTest : ::testing::Test {
    void SetUp() override {
        fault::clear();
        ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
    }
    void TearDown() override { OMX_Deinit(); }
};

} // namespace omxtest
