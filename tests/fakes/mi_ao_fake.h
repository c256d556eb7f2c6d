// A recording fake of MI_AO for unit tests: every call is logged with its
// arguments, and SendFrame's results can be scripted. Link `mi_ao_fake`
// instead of the stand-in `mi_ao`. Thread-safe: the service's mixer thread
// may call it while the test reads the log.
#pragma once

#include "mi_ao.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mi_ao_fake {

enum class Call {
    InitDev,
    DeInitDev,
    SetPubAttr,
    GetPubAttr,
    Enable,
    Disable,
    EnableChn,
    DisableChn,
    SetVolume,
    GetVolume,
    SendFrame,
};

const char *CallName(Call call);

struct CallRecord {
    Call call = Call::InitDev;
    int32_t dev = 0;
    int32_t chn = 0;
    int32_t volumeDb = 0;  // SetVolume
    int32_t fading = 0;    // SetVolume's fourth argument
    int32_t timeoutMs = 0; // SendFrame
    const void *pointer = nullptr; // the record / init parameter / volume place passed
    std::array<unsigned char, sizeof(AoPubAttr)> attrBytes{}; // SetPubAttr: a copy of the record
    std::array<unsigned char, sizeof(AoFrame)> frameBytes{};  // SendFrame: a copy of the record
    const void *data = nullptr;   // SendFrame: frame->data
    uint32_t length = 0;          // SendFrame: frame->length
    std::vector<int16_t> samples; // SendFrame: a copy of length / 2 samples
    int32_t result = 0;           // what the fake returned
};

// Forgets the log and the script.
void Reset();
// A copy of the log, in call order.
std::vector<CallRecord> Calls();
// The names of the logged calls, in order ("SendFrame" etc.), for sequence checks.
std::vector<std::string> CallNames();
// SendFrame returns these, one per call, then 0 again.
void ScriptSendFrameResults(std::vector<int32_t> results);
// Every further call of this kind returns `result`, SendFrame's script included.
void RefuseCall(Call call, int32_t result);
// The value GetVolume writes (default -10).
void SetReportedVolume(int32_t volumeDb);

} // namespace mi_ao_fake
