// The base of every fixture that runs the real programs: no "audio-manager"
// before and after the test, a temporary directory for captures and files,
// and a volume object of the test's own (MI_AO_CONTROL, inherited by every
// process it starts), all removed afterwards, also when the test fails.
#pragma once

#include "area_client.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace e2e {

class AreaTest : public ::testing::Test {
protected:
    // `name` prefixes the directory and the volume object's name.
    explicit AreaTest(const char *name) : name_(name) {}

    void SetUp() override
    {
        RemoveArea();
        dir = MakeTempDir(name_);
        ASSERT_FALSE(dir.empty());
        controlName = std::string(name_) + "-control-" + std::to_string(getpid());
        setenv("MI_AO_CONTROL", controlName.c_str(), 1);
    }

    // Fixtures that start processes end them before calling this.
    void TearDown() override
    {
        UnmapArea(area);
        area = nullptr;
        RemoveArea();
        shm_unlink(controlName.c_str());
        RemoveTree(dir);
    }

    std::string dir;
    std::string controlName;
    AudioArea *area = nullptr; // the test's own mapping, if it made one

private:
    const char *name_;
};

} // namespace e2e
