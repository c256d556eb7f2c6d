// The audio output's library: on the board the SoC's libmi_ao, on a PC the
// stand-in. Loaded at the first KMX_SetVolume rather than linked, so that
// libKMX's clients need neither it nor its own libraries to link.
#pragma once

#include "mi_ao.h"

using SetVolumeCall = decltype(&MI_AO_SetVolume);

// MI_AO_SetVolume of the loaded library; null, with a line, when the library
// cannot be loaded or lacks the call. Kept loaded for the process's life.
SetVolumeCall LoadSetVolume();
