// Placeholder: every call succeeds and SendFrame plays at once. The host
// stand-in that behaves like the device replaces this.
#include "mi_ao.h"

extern "C" {
int32_t MI_AO_InitDev(void *) { return 0; }
int32_t MI_AO_DeInitDev(void) { return 0; }
int32_t MI_AO_SetPubAttr(int32_t, const AoPubAttr *) { return 0; }
int32_t MI_AO_GetPubAttr(int32_t, AoPubAttr *) { return 0; }
int32_t MI_AO_Enable(int32_t) { return 0; }
int32_t MI_AO_Disable(int32_t) { return 0; }
int32_t MI_AO_EnableChn(int32_t, int32_t) { return 0; }
int32_t MI_AO_DisableChn(int32_t, int32_t) { return 0; }
int32_t MI_AO_SetVolume(int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t MI_AO_GetVolume(int32_t, int32_t, int32_t *) { return 0; }
int32_t MI_AO_SendFrame(int32_t, int32_t, const AoFrame *, int32_t) { return 0; }
}
