// A pad's handle as the framework hands it to the module's callbacks: the
// framework's own bytes filled with 0xA5, the fake's operation tables in
// place, and the initialiser already run.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "fake_framework.h"

class PadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetFake();
        std::memset(&handle, 0xA5, sizeof(handle));
        std::memset(&priv, 0, sizeof(priv));
        handle.private_data = &priv;
        handle.i2c_ops = &Fake().i2cOps;
        handle.if_ops = &Fake().ifOps;
        ASSERT_EQ(rn6752_cus_camsensor_init_handle(&handle), 0);
        Fake().expectedCfg = &handle.i2c_cfg;
    }
    void TearDown() override { EXPECT_EQ(Fake().badI2cArguments, 0); }

    SensorHandle handle;
    SensorPrivateData priv;
};
