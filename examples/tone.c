/*
 * A client of KMXService: plays a sine tone into one channel through libKMX.
 *
 *   kmx_tone [CHANNEL [SECONDS [HZ]]]     defaults: channel 0, 1 s, 440 Hz
 *
 * Built from the installed files alone:
 *   cc tone.c $(pkg-config --cflags --libs kmx) -lm -o kmx_tone
 * It follows the play sequence that kmx.h describes, and exits 0 once the
 * service has played the whole tone, 1 when a call failed, 2 for bad arguments.
 */
#include <kmx.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define RATE 44100          /* libKMX converts to the service's rate */
#define BLOCK_FRAMES 1024

static int fail(const char *call)
{
    /* libKMX has said why on stderr already. */
    fprintf(stderr, "kmx_tone: %s failed\n", call);
    return 1;
}

int main(int argc, char **argv)
{
    int channel = argc > 1 ? atoi(argv[1]) : 0;
    double seconds = argc > 2 ? atof(argv[2]) : 1.0;
    double hz = argc > 3 ? atof(argv[3]) : 440.0;
    if (channel < 0 || channel > 3 || seconds <= 0 || seconds > 60 || hz <= 0 || hz >= RATE / 2) {
        fprintf(stderr, "usage: kmx_tone [CHANNEL(0-3) [SECONDS(up to 60) [HZ]]]\n");
        return 2;
    }

    if (KMX_Init() != 0)
        return fail("KMX_Init");
    if (KMX_SetStatus(channel, KMX_STATUS_PLAYING) != 0) {
        KMX_Uninit();
        return fail("KMX_SetStatus(Playing)");
    }

    const long frames = (long)(seconds * RATE);
    const double step = 2.0 * 3.14159265358979323846 * hz / RATE;
    int16_t block[BLOCK_FRAMES];
    long done = 0;
    while (done < frames) {
        int n = frames - done < BLOCK_FRAMES ? (int)(frames - done) : BLOCK_FRAMES;
        for (int i = 0; i < n; ++i)
            block[i] = (int16_t)lrint(16384.0 * sin(step * (double)(done + i)));
        /* Waits while the channel is full: the service's playback paces us. */
        if (KMX_WritePCM(channel, 1, KMX_FORMAT_S16, RATE, block, n * (int32_t)sizeof block[0]) != 0) {
            KMX_SetStatus(channel, KMX_STATUS_IDLE);
            KMX_Uninit();
            return fail("KMX_WritePCM");
        }
        done += n;
        /* Another process may stop the channel (KMXTool stop). */
        int32_t status = KMX_GetStatus(channel);
        if (status == KMX_STATUS_STOPPING || status == KMX_STATUS_IDLE)
            break;
    }

    /* The end: the service plays out what the channel holds, then stores Idle. */
    int result = 0;
    if (KMX_SetStatus(channel, KMX_STATUS_STOPPING) != 0)
        result = fail("KMX_SetStatus(Stopping)");
    if (KMX_WaitStatus(channel, KMX_STATUS_IDLE) != 0)
        result = fail("KMX_WaitStatus(Idle)");
    if (KMX_SetStatus(channel, KMX_STATUS_IDLE) != 0)
        result = fail("KMX_SetStatus(Idle)");
    KMX_Uninit();
    if (result == 0)
        printf("kmx_tone: played %.2f s of %.0f Hz into channel %d\n", (double)done / RATE, hz, channel);
    return result;
}
