// The alsa sink of a stand-in built without alsa-lib (KMX_MI_AO_ALSA=OFF):
// it never opens, and says why.
#include "sink.h"
#include "standard_streams.h"

#include <cstdio>

namespace {

void *OpenAbsentAlsa(const char *, const AoFormat &)
{
    StderrLine("mi_ao: this stand-in was built without its alsa sink (KMX_MI_AO_ALSA=OFF)");
    return nullptr;
}

void WriteAbsentAlsa(void *, const int16_t *, size_t) {}
void CloseAbsentAlsa(void *) {}

} // namespace

void *OpenAlsaPcm(const char *, const AoFormat &, char *why, size_t whySize)
{
    std::snprintf(why, whySize, "this stand-in was built without its alsa sink (KMX_MI_AO_ALSA=OFF)");
    return nullptr;
}

const AoSinkType kAlsaSinkType = {"alsa", AoTap::Played, nullptr, OpenAbsentAlsa, WriteAbsentAlsa, CloseAbsentAlsa, nullptr};
