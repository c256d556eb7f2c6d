/*
 * Plays the sensor framework and the OS wrapper for the driver and keeps a record of how they are
 * used. ResetFake builds the one shared FakeFramework and points its operation tables at the local
 * functions; a test then sets answers and failures in it, runs driver code, and reads the recorded
 * calls back. I2C writes and reads go through a simulated chip, which counts write attempts and
 * status reads and fails the ones the test chose. Callbacks may come from two threads, so the I2C
 * functions and the recorder share one recursive lock.
 */
#include "fake_framework.h"
#include "kernel_shim_registry.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include "shim/kernel_shim.h"
}

namespace {

FakeFramework *g_fake = nullptr;
// Callbacks of two pads may run at once (the race tests): one call at a time
// into the fake, as one bus carries one transfer at a time.
std::recursive_mutex g_fakeLock;

void Record(const char *what, std::vector<int64_t> args)
{
    // FakeWrite and FakeRead already hold this lock when they get here, which is why it is
    // recursive.
    std::lock_guard<std::recursive_mutex> hold(g_fakeLock);
    Fake().calls.push_back({what, std::move(args)});
}

void CheckI2cArguments(const SensorI2COps *ops, const SensorI2CConfig *cfg)
{
    FakeFramework &fake = Fake();
    // A null configuration passes only while expectedCfg is null too; the extra !cfg test keeps an
    // unset otherCfg from accepting it.
    if (ops != &fake.i2cOps || (cfg != fake.expectedCfg && (!cfg || cfg != fake.otherCfg)))
        fake.badI2cArguments++;
    fake.busHolds.push_back(ShimHoldNumber());
}

int FakeWrite(SensorI2COps *ops, SensorI2CConfig *cfg, u16 reg, u16 value)
{
    std::lock_guard<std::recursive_mutex> hold(g_fakeLock);
    CheckI2cArguments(ops, cfg);
    Record("write", {reg, value});
    SimulatedRn6752 &chip = Fake().chip;
    // A failing write uses up its number too: with failFrom 3 and failCount 2, attempts 3 and 4
    // fail and attempt 5 goes through. The defaults -1 and 0 give an empty range.
    int64_t attempt = chip.writeAttempts++;
    if (attempt >= chip.failFrom && attempt < chip.failFrom + chip.failCount)
        return -1;
    // The page switches before the store below, so the selection value itself lands in register
    // 0xFF of the new page.
    if (reg == 0xFF)
        chip.page = value;
    chip.At(chip.page, reg) = value;
    return 0;
}

int FakeRead(SensorI2COps *ops, SensorI2CConfig *cfg, u16 reg, u16 *value)
{
    std::lock_guard<std::recursive_mutex> hold(g_fakeLock);
    CheckI2cArguments(ops, cfg);
    Record("read", {reg});
    SimulatedRn6752 &chip = Fake().chip;
    // A failed read leaves rubbish behind, as a real bus may.
    if (reg == 0x00 && chip.page == 0) {
        size_t n = chip.statusReads++;
        // With three readings in a cycled script, the fifth read (n = 4) gets entry 1. The empty
        // check prevents a division by zero.
        if (chip.cycleStatus && !chip.statusScript.empty())
            n %= chip.statusScript.size();
        // Reading past the script, or with no script at all, fails and leaves a flag that a test
        // can check.
        if (n >= chip.statusScript.size()) {
            chip.statusScriptOverrun = true;
            *value = 0xDEAD;
            return -1;
        }
        if (!chip.statusScript[n]) {
            *value = 0xDEAD;
            return -1;
        }
        *value = *chip.statusScript[n];
        return 0;
    }
    // Keyed by register alone, so the read fails whatever page is selected.
    if (chip.failingReads.count(reg)) {
        *value = 0xDEAD;
        return -1;
    }
    *value = chip.At(chip.page, reg);
    return 0;
}

int If2(u32 pad, int level) { Record("if2", {pad, level}); return 0; }
int If3(u32 pad, int level) { Record("if3", {pad, level}); return 0; }
int If4(u32 pad, int on, u32 mclk) { Record("if4", {pad, on, mclk}); return 0; }
int If7(u32 pad, u32 a, u32 b) { Record("if7", {pad, a, b}); return 0; }
int If8(u32 pad, int clock) { Record("if8", {pad, clock}); return 0; }
int If9(u32 pad, u16 lanes, int enable) { Record("if9", {pad, lanes, enable}); return 0; }
int If10(u32 pad, u32 a, u32 b, u32 c) { Record("if10", {pad, a, b, c}); return 0; }
// Slots the module must never call.
int IfUnused(u32 pad) { Record("if-unused", {pad}); return 0; }
int I2cUnused(SensorI2COps *) { Record("i2c-unused", {}); return 0; }

} // namespace

void PrintTo(const Call &call, std::ostream *os)
{
    *os << call.what << "(";
    for (size_t i = 0; i < call.args.size(); i++)
        *os << (i ? ", " : "") << call.args[i];
    *os << ")";
}

void PrintTo(const PrintkLine &line, std::ostream *os) { *os << "<" << line.level << ">" << line.text; }

std::vector<Call> FakeFramework::CallsOf(std::initializer_list<const char *> names) const
{
    std::vector<Call> out;
    for (const Call &call : calls)
        for (const char *name : names)
            if (call.what == name)
                out.push_back(call);
    return out;
}

size_t FakeFramework::Count(const char *name) const { return CallsOf({name}).size(); }

FakeFramework &Fake()
{
    if (!g_fake)
        ResetFake();
    return *g_fake;
}

void ResetFake()
{
    if (g_fake) {
        // Blocks that were not given back are freed here, before the set that knows them goes
        // away.
        for (void *block : g_fake->liveBlocks)
            std::free(block);
        delete g_fake;
    }
    g_fake = new FakeFramework;
    SensorI2COps &i2c = g_fake->i2cOps;
    i2c.reserved_slot0 = i2c.reserved_slot1 = i2c.reserved_slot2 = I2cUnused;
    i2c.reserved_slot3 = i2c.reserved_slot4 = I2cUnused;
    i2c.write_reg = FakeWrite;
    i2c.read_reg = FakeRead;
    SensorIFOps &ifo = g_fake->ifOps;
    ifo.reserved_slot0 = ifo.reserved_slot1 = ifo.reserved_slot5 = ifo.reserved_slot6 = IfUnused;
    ifo.set_power_down = If2;
    ifo.set_reset = If3;
    ifo.set_mclk = If4;
    ifo.configure_bus = If7;
    ifo.set_bus_clock = If8;
    ifo.enable_data_lanes = If9;
    ifo.set_bus_options = If10;
}

int64_t Addr(const void *p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

extern "C" {

int DrvSensorHandleVer(int major, int minor)
{
    Record("HandleVer", {major, minor});
    return Fake().handleVerResult;
}

int DrvSensorIFVer(int major, int minor)
{
    Record("IFVer", {major, minor});
    return Fake().ifVerResult;
}

int DrvSensorI2CVer(int major, int minor)
{
    Record("I2CVer", {major, minor});
    return Fake().i2cVerResult;
}

int DrvRegisterSensorDriverEx(u32 pad, SensorInitHandleFn init_handle, void *private_data)
{
    Record("Register", {pad, Addr(reinterpret_cast<const void *>(init_handle)), Addr(private_data)});
    return Fake().heldPads.count(pad) ? Fake().registerRefusal : 0;
}

int DrvRegisterSensorI2CSlaveID(u32 pad, u32 slave_id)
{
    Record("SlaveID", {pad, slave_id});
    return 0;
}

int DrvSensorRelease(u32 pad)
{
    Record("Release", {pad});
    return 0;
}

void *CamOsMemAlloc(u32 size)
{
    FakeFramework &fake = Fake();
    Record("Alloc", {size});
    // The attempt is recorded and counted even when it fails; allocFailAt 0 refuses the first one,
    // -1 none.
    if (fake.allocs++ == fake.allocFailAt)
        return nullptr;
    void *block = std::malloc(size);
    std::memset(block, 0xCC, size); // rubbish that the module must clear
    fake.liveBlocks.insert(block);
    return block;
}

void CamOsMemRelease(void *ptr)
{
    Record("Free", {Addr(ptr)});
    // Only a pointer still in the set is freed, so a second release of the same block is recorded
    // but does not reach free.
    if (Fake().liveBlocks.erase(ptr))
        std::free(ptr);
}

void CamOsMsSleep(u32 msecs) { Record("Sleep", {msecs}); }

void CamOsPrintf(const char *fmt, ...)
{
    char text[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    std::lock_guard<std::recursive_mutex> hold(g_fakeLock);
    Record("Printf", {});
    Fake().printfLines.push_back(text);
}

void shim_printk_sink(const char *text)
{
    std::lock_guard<std::recursive_mutex> hold(g_fakeLock);
    PrintkLine line;
    // A level prefix is the byte 1 followed by one character. It is split off into level; a lone
    // byte 1 at the end stays in the text.
    if (text[0] == '\001' && text[1] != '\0') {
        line.level = std::string(1, text[1]);
        text += 2;
    }
    line.text = text;
    Fake().printkLines.push_back(line);
}

} // extern "C"
