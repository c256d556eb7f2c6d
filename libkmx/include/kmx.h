/*
 * libKMX: the client side of the shared audio area "audio-manager".
 * (The libKMX owner documents every call here: what it does, what it returns,
 * when it blocks.)
 */
#ifndef KMX_H
#define KMX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sample-width codes of KMX_WritePCM. */
#define KMX_FORMAT_S16 0
#define KMX_FORMAT_S32 1
#define KMX_FORMAT_S24 2
#define KMX_FORMAT_U8 3

int32_t KMX_Init(void);
int32_t KMX_Uninit(void);
int32_t KMX_WritePCM(int32_t channel, int32_t nChannels, int32_t formatCode, int32_t sampleRate,
                     const void *data, int32_t size);
int32_t KMX_GetStatus(int32_t channel);
int32_t KMX_SetStatus(int32_t channel, int32_t status);
int32_t KMX_WaitStatus(int32_t channel, int32_t status);
int32_t KMX_SetVolume(int32_t volume);

#ifdef __cplusplus
}
#endif

#endif /* KMX_H */
