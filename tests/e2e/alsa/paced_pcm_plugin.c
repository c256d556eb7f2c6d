/*
 * An ALSA PCM type "kmxpaced" for machines without a sound card: it takes
 * S16_LE playback at any rate from 8 kHz to 192 kHz and plays it into
 * nothing, but at the pace of a real device. The play position follows
 * CLOCK_MONOTONIC from the start, a timerfd ticking every millisecond wakes
 * blocked writers, and a position that catches up with the written frames is
 * an underrun (EPIPE), as on a card. ALSA's own "null" PCM takes everything
 * at once, which paces nothing.
 *
 *   pcm_type.kmxpaced { lib "/path/libasound_module_pcm_kmxpaced.so" }
 *   pcm.paced { type kmxpaced }
 *   pcm.unplugged { type kmxpaced; fail_after 4096 }
 *
 * fail_after N: once N frames have been written the device is gone, as a USB
 * headset pulled out mid-sound: every position read fails (ENODEV), which
 * ALSA hands the writer as an underrun that no recovery mends.
 *
 * With KMX_PACED_EVENTS=PATH in the environment, the device appends a line
 * to PATH for every start and end of sound: "on NS" when a sample above
 * -40 dBFS plays after silence, "off NS" when the last such sample before 50
 * ms of silence (or the close) has played; NS is its CLOCK_MONOTONIC time in
 * nanoseconds. So the latency of any sound server that plays into it can be
 * measured from the outside.
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <errno.h>
#include <stdio.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

struct paced_pcm {
	snd_pcm_ioplug_t io;
	int timer_fd;
	int64_t start_ns;	/* when the run began to play */
	uint64_t written;	/* frames handed over in this run */
	uint64_t fail_after;	/* 0, or the frames after which the device is gone */
	uint64_t written_ever;
	FILE *events;		/* KMX_PACED_EVENTS, or NULL */
	int sounding;		/* a sound has begun and not yet ended */
	uint64_t last_loud;	/* frame of this run that last held a loud sample */
	int onset_pending;	/* an onset at frame onset_frame waits for the start */
	uint64_t onset_frame;
};

#define LOUD 328		/* -40 dBFS */

static int64_t frame_ns(const struct paced_pcm *paced, uint64_t frame)
{
	return paced->start_ns + (int64_t)(frame * 1000000000u / paced->io.rate);
}

static void note_event(struct paced_pcm *paced, const char *what, uint64_t frame)
{
	fprintf(paced->events, "%s %lld\n", what, (long long)frame_ns(paced, frame));
	fflush(paced->events);
}

static void note_end(struct paced_pcm *paced)
{
	if (paced->sounding && !paced->onset_pending)
		note_event(paced, "off", paced->last_loud + 1);
	paced->sounding = 0;
	paced->onset_pending = 0;
}

/* The loud samples of `size` frames written from frame `first` of the run. */
static void watch_sound(struct paced_pcm *paced, const snd_pcm_channel_area_t *areas,
			snd_pcm_uframes_t offset, snd_pcm_uframes_t size, uint64_t first)
{
	const snd_pcm_ioplug_t *io = &paced->io;
	const int16_t *frames;
	snd_pcm_uframes_t i;
	unsigned int c;

	frames = (const int16_t *)((const char *)areas[0].addr + areas[0].first / 8) + offset * io->channels;
	for (i = 0; i < size; i++) {
		int loud = 0;

		for (c = 0; c < io->channels; c++) {
			int v = frames[i * io->channels + c];

			loud = loud || v > LOUD || v < -LOUD;
		}
		if (paced->sounding && !loud && first + i - paced->last_loud >= io->rate / 20)
			note_end(paced);
		if (!loud)
			continue;
		if (!paced->sounding) {
			paced->sounding = 1;
			if (io->state == SND_PCM_STATE_RUNNING) {
				note_event(paced, "on", first + i);
			} else {
				paced->onset_pending = 1;
				paced->onset_frame = first + i;
			}
		}
		paced->last_loud = first + i;
	}
}

static int64_t now_ns(void)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

static int arm_timer(struct paced_pcm *paced, long interval_ns)
{
	struct itimerspec tick = {
		.it_interval = { 0, interval_ns },
		.it_value = { 0, interval_ns },
	};

	return timerfd_settime(paced->timer_fd, 0, &tick, NULL) < 0 ? -errno : 0;
}

static int paced_start(snd_pcm_ioplug_t *io)
{
	struct paced_pcm *paced = io->private_data;

	paced->start_ns = now_ns();
	if (paced->events && paced->onset_pending) {
		paced->onset_pending = 0;
		note_event(paced, "on", paced->onset_frame);
	}
	return arm_timer(paced, 1000000);
}

static int paced_stop(snd_pcm_ioplug_t *io)
{
	return arm_timer(io->private_data, 0);
}

static int paced_prepare(snd_pcm_ioplug_t *io)
{
	struct paced_pcm *paced = io->private_data;

	if (paced->events)
		note_end(paced);
	paced->written = 0;
	return arm_timer(paced, 0);
}

static snd_pcm_sframes_t paced_pointer(snd_pcm_ioplug_t *io)
{
	struct paced_pcm *paced = io->private_data;
	uint64_t played;

	if (paced->fail_after && paced->written_ever >= paced->fail_after)
		return -ENODEV;
	if (io->state != SND_PCM_STATE_RUNNING && io->state != SND_PCM_STATE_DRAINING)
		return 0;
	played = (uint64_t)(now_ns() - paced->start_ns) * io->rate / 1000000000u;
	if (played >= paced->written) {
		if (paced->events)
			note_end(paced); /* what was written has played */
		if (io->state == SND_PCM_STATE_DRAINING)
			return (snd_pcm_sframes_t)(paced->written % io->buffer_size);
		snd_pcm_ioplug_set_state(io, SND_PCM_STATE_XRUN);
		return -EPIPE;
	}
	return (snd_pcm_sframes_t)(played % io->buffer_size);
}

static snd_pcm_sframes_t paced_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
					snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
	struct paced_pcm *paced = io->private_data;

	if (paced->events)
		watch_sound(paced, areas, offset, size, paced->written);
	paced->written += size;
	paced->written_ever += size;
	return (snd_pcm_sframes_t)size;
}

/* A tick: ready to be asked again how much room there is. */
static int paced_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds,
			      unsigned short *revents)
{
	struct paced_pcm *paced = io->private_data;
	uint64_t ticks;

	*revents = 0;
	if (nfds == 1 && (pfd[0].revents & POLLIN)) {
		if (read(paced->timer_fd, &ticks, sizeof ticks) < 0 && errno != EAGAIN)
			return -errno;
		*revents = POLLOUT;
	}
	return 0;
}

static int paced_close(snd_pcm_ioplug_t *io)
{
	struct paced_pcm *paced = io->private_data;

	if (paced->events) {
		note_end(paced);
		fclose(paced->events);
	}
	close(paced->timer_fd);
	free(paced);
	return 0;
}

static const snd_pcm_ioplug_callback_t paced_callbacks = {
	.start = paced_start,
	.stop = paced_stop,
	.pointer = paced_pointer,
	.transfer = paced_transfer,
	.close = paced_close,
	.prepare = paced_prepare,
	.poll_revents = paced_poll_revents,
};

static int set_constraints(snd_pcm_ioplug_t *io)
{
	static const unsigned int access[] = { SND_PCM_ACCESS_RW_INTERLEAVED };
	static const unsigned int format[] = { SND_PCM_FORMAT_S16_LE };
	int err;

	err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
	if (err >= 0)
		err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, format);
	if (err >= 0)
		err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2);
	if (err >= 0)
		err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000);
	if (err >= 0)
		err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20);
	if (err >= 0)
		err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
	return err;
}

SND_PCM_PLUGIN_DEFINE_FUNC(kmxpaced)
{
	snd_config_iterator_t i, next;
	struct paced_pcm *paced;
	long fail_after = 0;
	int err;

	(void)root;
	snd_config_for_each(i, next, conf) {
		snd_config_t *entry = snd_config_iterator_entry(i);
		const char *id;

		if (snd_config_get_id(entry, &id) < 0)
			continue;
		if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0)
			continue;
		if (strcmp(id, "fail_after") == 0) {
			if (snd_config_get_integer(entry, &fail_after) < 0 || fail_after < 0) {
				SNDERR("kmxpaced: fail_after takes a frame count");
				return -EINVAL;
			}
			continue;
		}
		SNDERR("kmxpaced takes no field %s", id);
		return -EINVAL;
	}
	if (stream != SND_PCM_STREAM_PLAYBACK) {
		SNDERR("kmxpaced plays only");
		return -EINVAL;
	}

	paced = calloc(1, sizeof *paced);
	if (!paced)
		return -ENOMEM;
	paced->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
	if (paced->timer_fd < 0) {
		err = -errno;
		free(paced);
		return err;
	}
	paced->fail_after = (uint64_t)fail_after;
	if (getenv("KMX_PACED_EVENTS"))
		paced->events = fopen(getenv("KMX_PACED_EVENTS"), "ae");
	paced->io.version = SND_PCM_IOPLUG_VERSION;
	paced->io.name = "KMX paced null output";
	paced->io.callback = &paced_callbacks;
	paced->io.private_data = paced;
	paced->io.poll_fd = paced->timer_fd;
	paced->io.poll_events = POLLIN;
	paced->io.mmap_rw = 0;
	paced->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC;

	err = snd_pcm_ioplug_create(&paced->io, name, stream, mode);
	if (err < 0) {
		close(paced->timer_fd);
		free(paced);
		return err;
	}
	err = set_constraints(&paced->io);
	if (err < 0) {
		snd_pcm_ioplug_delete(&paced->io);
		return err;
	}
	*pcmp = paced->io.pcm;
	return 0;
}

SND_PCM_PLUGIN_SYMBOL(kmxpaced)
