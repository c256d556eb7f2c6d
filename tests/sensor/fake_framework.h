// A recording fake of the sensor framework and the camera OS wrapper, with a
// simulated rn6752 behind the framework's I2C operations.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include "rn6752.h"
}

// One call into the framework or the OS wrapper, in the order made.
// Names: "HandleVer", "IFVer", "I2CVer", "Register", "SlaveID", "Release",
// "Alloc", "Free", "Sleep", "Printf", "if2" ... "if10" (interface slots),
// "write" and "read" (I2C, register and value).
struct Call {
    std::string what;
    std::vector<int64_t> args;
    bool operator==(const Call &) const = default;
};
void PrintTo(const Call &call, std::ostream *os);

struct PrintkLine {
    std::string level; // "" when printed without a level, else "6" for KERN_INFO ...
    std::string text;
    bool operator==(const PrintkLine &) const = default;
};
void PrintTo(const PrintkLine &line, std::ostream *os);

// A status register reading: a value, or a failed read.
using Reading = std::optional<uint16_t>;

// The decoder as the I2C operations see it: 256 pages of 256 registers,
// register 0xFF selecting the page.
struct SimulatedRn6752 {
    std::vector<uint16_t> registers = std::vector<uint16_t>(256 * 256);
    uint16_t page = 0;
    // Readings of register 0x00 in page 0, in order; cycled when cycleStatus.
    std::vector<Reading> statusScript;
    bool cycleStatus = false;
    size_t statusReads = 0;
    bool statusScriptOverrun = false;
    // Write attempts are numbered from 0; those in [failFrom, failFrom + failCount) fail.
    int64_t failFrom = -1;
    int64_t failCount = 0;
    int64_t writeAttempts = 0;
    std::set<uint16_t> failingReads; // registers whose reads fail (other than the status script)

    uint16_t &At(uint16_t pg, uint16_t reg) { return registers[(pg & 0xFF) * 256 + (reg & 0xFF)]; }
};

struct FakeFramework {
    std::vector<Call> calls;
    std::vector<std::string> printfLines;
    std::vector<PrintkLine> printkLines;

    int handleVerResult = 0;
    int ifVerResult = 0;
    int i2cVerResult = 0;
    int64_t allocFailAt = -1; // ordinal (from 0) of the CamOsMemAlloc that returns null
    // Pads that another driver holds: their registration answers registerRefusal.
    std::set<uint32_t> heldPads;
    int registerRefusal = -1;
    int64_t allocs = 0;
    std::set<void *> liveBlocks;

    SimulatedRn6752 chip;
    SensorI2COps i2cOps{};
    SensorIFOps ifOps{};
    // I2C calls must pass &i2cOps and this configuration; others are counted.
    const SensorI2CConfig *expectedCfg = nullptr;
    const SensorI2CConfig *otherCfg = nullptr; // a second pad's, when two pads run
    int badI2cArguments = 0;
    // For each I2C call, in order: the shim's number of the mutex hold it
    // was made in, 0 when no mutex was held.
    std::vector<unsigned long> busHolds;

    // Calls whose name is one of names, in order.
    std::vector<Call> CallsOf(std::initializer_list<const char *> names) const;
    size_t Count(const char *name) const;
};

// The one fake the framework functions talk to; Reset() before every test.
FakeFramework &Fake();
void ResetFake();

int64_t Addr(const void *p);
