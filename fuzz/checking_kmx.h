// A stand-in for libKMX that records what playwav asks of it, so that the
// RIFF walk fuzzer can check the calls against the file it was given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct KmxCall {
    char name; // 'I' Init, 'U' Uninit, 'W' WritePCM, 'G' GetStatus, 'S' SetStatus, 'A' WaitStatus, 'V' SetVolume
    int32_t channel;
    int32_t value; // SetStatus/WaitStatus: the status; WritePCM: the byte count
    int32_t nChannels;
    int32_t formatCode;
    int32_t sampleRate;
};

struct KmxRecording {
    std::vector<KmxCall> calls;
    std::vector<uint8_t> written; // every WritePCM block, back to back
    int32_t stopAfterWrites = -1; // GetStatus answers Stopping after this many writes (-1: never)
    int32_t writes = 0;
};

// The recording the KMX_ functions of checking_kmx.cpp fill.
KmxRecording &Recording();
void ResetRecording(int32_t stopAfterWrites);
