/*
 * A client of KMXService: plays a sine tone into one channel through libKMX.
 *
 *   kmx_tone [CHANNEL [SECONDS [HZ]]]     defaults: channel 0, 1 s, 440 Hz
 *
 * Built from the installed files alone:
 *   cc tone.c $(pkg-config --cflags --libs kmx) -pthread -lm -o kmx_tone
 * It follows the play sequence that kmx.h describes, and exits 0 once the
 * service has played the whole tone, 1 when a call failed, 2 for bad
 * arguments, 130 or 143 when SIGINT or SIGTERM ended the tone early (the
 * channel is left idle all the same).
 */
#define _POSIX_C_SOURCE 200809L /* sigwait, pthread_sigmask under -std=c99 */

#include <kmx.h>

#include <math.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define RATE 44100          /* libKMX converts to the service's rate */
#define BLOCK_FRAMES 1024

static int channel;
static sigset_t endSignals;
static pthread_mutex_t endLock = PTHREAD_MUTEX_INITIALIZER;
static int endedBy; /* the signal that ended the tone, 0 when none; under endLock */

static int fail(const char *call)
{
    /* libKMX has said why on stderr already. */
    fprintf(stderr, "kmx_tone: %s failed\n", call);
    return 1;
}

/*
 * No libKMX call may be made in a signal handler, and a signal does not end a
 * write that waits on a paused or full channel: this thread takes SIGINT and
 * SIGTERM with sigwait and stores Stopping, which releases that write.
 */
static void *waitForEndSignal(void *unused)
{
    int signo = 0;
    (void)unused;
    if (sigwait(&endSignals, &signo) == 0) {
        pthread_mutex_lock(&endLock);
        endedBy = signo;
        pthread_mutex_unlock(&endLock);
        KMX_SetStatus(channel, KMX_STATUS_STOPPING);
    }
    return NULL;
}

int main(int argc, char **argv)
{
    channel = argc > 1 ? atoi(argv[1]) : 0;
    double seconds = argc > 2 ? atof(argv[2]) : 1.0;
    double hz = argc > 3 ? atof(argv[3]) : 440.0;
    if (channel < 0 || channel > 3 || seconds <= 0 || seconds > 60 || hz <= 0 || hz >= RATE / 2) {
        fprintf(stderr, "usage: kmx_tone [CHANNEL(0-3) [SECONDS(up to 60) [HZ]]]\n");
        return 2;
    }

    /* Blocked before any other thread exists, so that only sigwait takes them. */
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &endSignals, NULL);

    if (KMX_Init() != 0)
        return fail("KMX_Init");
    if (KMX_SetStatus(channel, KMX_STATUS_PLAYING) != 0) {
        KMX_Uninit();
        return fail("KMX_SetStatus(Playing)");
    }
    pthread_t signalThread;
    if (pthread_create(&signalThread, NULL, waitForEndSignal, NULL) == 0)
        pthread_detach(signalThread);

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
        /* Another process may stop the channel (KMXTool stop), or a signal did. */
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
    if (result != 0)
        return result;
    pthread_mutex_lock(&endLock);
    const int signo = endedBy;
    pthread_mutex_unlock(&endLock);
    if (signo != 0) {
        printf("kmx_tone: ended by signal %d after %.2f s\n", signo, (double)done / RATE);
        return 128 + signo;
    }
    printf("kmx_tone: played %.2f s of %.0f Hz into channel %d\n", (double)done / RATE, hz, channel);
    return 0;
}
