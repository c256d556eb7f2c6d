// A recording stand-in of libKMX for the tool's unit tests: every KMX_* call
// is logged as a short text, the blocks handed to KMX_WritePCM are kept, and
// results can be scripted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FakeKmx {
    // What each call logged, in order: "Init", "Uninit", "Set(ch,status)",
    // "Get(ch)", "Wait(ch,status)", "Vol(v)", "W(ch,nChannels,code,rate,bytes)".
    std::vector<std::string> calls;
    std::vector<std::vector<uint8_t>> blocks; // bytes of every KMX_WritePCM

    int32_t status[4] = {0, 0, 0, 0}; // what Get returns; Set stores into it
    int32_t initResult = 0;
    int initFailures = 0; // the first this many Init calls return -1 (a service still starting)
    int32_t uninitResult = 0;
    int32_t setStatusResult = 0;
    int32_t waitResult = 0; // 0: the wait ends as the service would, with the status stored
    int32_t volumeResult = 0;
    int32_t getStatusResult = 0; // when not 0, Get returns it instead of the status
    int failWriteAt = -1;        // index of the write that returns -1
    int externalStatusAfterWrite = -1; // after this write, another process stores externalStatus
    int32_t externalStatus = 0;
};

// The fake's state; reset before each test.
FakeKmx &Fake();
void ResetFake();

// The log joined with spaces.
std::string CallLog();
