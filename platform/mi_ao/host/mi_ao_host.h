/*
 * What the host stand-in of MI_AO offers beyond the SoC's calls: counters for
 * tests and tools. Not on the board.
 */
#ifndef KMX_MI_AO_HOST_H
#define KMX_MI_AO_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MiAoHostStats {
    uint64_t framesSent;  /* sample frames taken by SendFrame since InitDev */
    uint64_t underruns;   /* times the FIFO ran dry and was then fed again */
    uint64_t refusedSends; /* SendFrame calls refused (disabled, bad arguments) */
} MiAoHostStats;

/* Fills *stats; 0, or MI_AO_ERR_NULL_POINTER. */
int32_t MI_AO_HostGetStats(MiAoHostStats *stats);

#ifdef __cplusplus
}
#endif

#endif /* KMX_MI_AO_HOST_H */
