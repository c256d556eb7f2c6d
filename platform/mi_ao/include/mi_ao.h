/*
 * The SoC audio-output calls and records that KMXService uses, as the service
 * calls them. On the board they are served by the SoC's own libmi_ao; on a PC
 * by our host stand-in (platform/mi_ao/host), and in unit tests by a recording
 * fake. Only what the service relies on is declared here.
 *
 * Every call returns a 32-bit result code, 0 for success.
 */
#ifndef KMX_MI_AO_H
#define KMX_MI_AO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* SendFrame: the device cannot take the frame yet; offer the same frame again. */
#define MI_AO_ERR_BUSY 0xA005200Du

/* Refusals of the host stand-in (the service treats them all as failures). */
#define MI_AO_ERR_INVALID_DEVICE 0xA0052001u /* not device 0 / channel 0 */
#define MI_AO_ERR_ILLEGAL_PARAM 0xA0052003u  /* an attribute or volume it cannot play */
#define MI_AO_ERR_NULL_POINTER 0xA0052006u
#define MI_AO_ERR_NOT_CONFIGURED 0xA0052009u /* no valid SetPubAttr yet */
#define MI_AO_ERR_NOT_ENABLED 0xA0052010u    /* device or channel disabled */
#define MI_AO_ERR_NOT_PERMITTED 0xA0052011u  /* SetPubAttr while the device is enabled */

/* Output attributes: eleven 32-bit words (44 bytes). */
typedef struct AoPubAttr {
    uint32_t sampleRate;      /* Hz */
    uint32_t bitWidth;        /* 0: 16-bit samples */
    uint32_t workMode;        /* 0 */
    uint32_t soundMode;       /* 0: mono, 1: stereo */
    uint32_t frameCount;      /* frames the device may queue */
    uint32_t samplesPerFrame; /* points per frame */
    uint32_t word24;          /* 0 */
    uint32_t channelCount;    /* interleaved channels */
    uint32_t reserved[3];
} AoPubAttr;

/* One frame handed to SendFrame: 288 bytes, of which the service writes only
 * the data address (offset 8) and the length in bytes (offset 84). */
typedef struct AoFrame {
    uint32_t word0;
    uint32_t word4;
    const void *data;
    unsigned char gap[84 - 8 - sizeof(void *)];
    uint32_t length;
    unsigned char tail[288 - 88];
} AoFrame;

#ifdef __cplusplus
static_assert(sizeof(AoPubAttr) == 44, "AoPubAttr is 44 bytes");
static_assert(offsetof(AoPubAttr, sampleRate) == 0, "AoPubAttr layout");
static_assert(offsetof(AoPubAttr, soundMode) == 12, "AoPubAttr layout");
static_assert(offsetof(AoPubAttr, frameCount) == 16, "AoPubAttr layout");
static_assert(offsetof(AoPubAttr, samplesPerFrame) == 20, "AoPubAttr layout");
static_assert(offsetof(AoPubAttr, channelCount) == 28, "AoPubAttr layout");
static_assert(sizeof(AoFrame) == 288, "AoFrame is 288 bytes");
static_assert(offsetof(AoFrame, data) == 8, "AoFrame layout");
static_assert(offsetof(AoFrame, length) == 84, "AoFrame layout");
#else
_Static_assert(sizeof(AoPubAttr) == 44, "AoPubAttr is 44 bytes");
_Static_assert(sizeof(AoFrame) == 288, "AoFrame is 288 bytes");
_Static_assert(offsetof(AoFrame, data) == 8, "AoFrame layout");
_Static_assert(offsetof(AoFrame, length) == 84, "AoFrame layout");
#endif

/* initParam: null (the service passes 0). */
int32_t MI_AO_InitDev(void *initParam);
int32_t MI_AO_DeInitDev(void);
int32_t MI_AO_SetPubAttr(int32_t dev, const AoPubAttr *attr);
int32_t MI_AO_GetPubAttr(int32_t dev, AoPubAttr *attr);
int32_t MI_AO_Enable(int32_t dev);
int32_t MI_AO_Disable(int32_t dev);
int32_t MI_AO_EnableChn(int32_t dev, int32_t chn);
int32_t MI_AO_DisableChn(int32_t dev, int32_t chn);
/* volumeDb: the device gain in dB; fading: 0. */
int32_t MI_AO_SetVolume(int32_t dev, int32_t chn, int32_t volumeDb, int32_t fading);
int32_t MI_AO_GetVolume(int32_t dev, int32_t chn, int32_t *volumeDb);
/* timeoutMs -1: block until the device has room for the frame or refuses it. */
int32_t MI_AO_SendFrame(int32_t dev, int32_t chn, const AoFrame *frame, int32_t timeoutMs);

#ifdef __cplusplus
}
#endif

#endif /* KMX_MI_AO_H */
