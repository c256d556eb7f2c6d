// SPDX-License-Identifier: GPL-2.0
/*
 * Two pads' callbacks at once, as a framework with a thread per pad may run
 * them: writing "A B N" to the race parameter starts two kernel threads with
 * both pads behind one simulated decoder (as the board's pads are behind one
 * rn6752) whose transfers take a little time.  Pad A's thread loads the
 * register table N times, each load followed by a detection; pad B's thread
 * makes N detections 2 to 4 ms apart, so that they fall anywhere in pad A's
 * table, page selections included.  Each detection must find the status
 * script's format; the results are logged once both threads are done:
 *   "snrfw: race pads A and B, N rounds each"
 *   "snrfw: race pad P right R of N"  (and the first wrong round, if any)
 */
#include <linux/completion.h>
#include <linux/delay.h>
#include <linux/err.h>
#include <linux/errno.h>
#include <linux/kernel.h>	/* sscanf, scnprintf */
#include <linux/kthread.h>
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/sched.h>
#include <linux/string.h>
#include <linux/types.h>

#include "standin.h"

#define RACE_MAX_ROUNDS 10000

struct race_worker {
	unsigned int pad;
	bool loads_table;
	unsigned int rounds;
	unsigned int right;
	unsigned int wrong;
	char first_wrong[128];
	struct completion done;
};

/* What detection must report on the default status script (0x44). */
static bool right_answer(int init_ret, const struct SensorSrcAttr *attr)
{
	return init_ret == 0 && attr->status == SENSOR_SRC_FOUND &&
	       attr->width == 1920 && attr->height == 1080 && attr->fps == 25;
}

static int race_thread(void *data)
{
	struct race_worker *w = data;
	struct SensorHandle *h = snrfw_pads[w->pad].handle;
	struct SensorSrcAttr attr;
	unsigned int round;
	int init_ret;

	for (round = 0; round < w->rounds; round++) {
		memset(&attr, 0, sizeof(attr));
		init_ret = 0;
		if (w->loads_table)
			init_ret = h->init(h);
		else
			usleep_range(2000, 4000);
		h->bt656_get_src_attr(h, 0, &attr);
		if (right_answer(init_ret, &attr)) {
			w->right++;
		} else if (!w->wrong++) {
			scnprintf(w->first_wrong, sizeof(w->first_wrong),
				  "round %u init %d status=%u %ux%u@%u page_now=%u", round,
				  init_ret, attr.status, attr.width, attr.height, attr.fps,
				  rn6752_sim_shared_page());
		}
	}
	complete(&w->done);
	/* kthread_stop() collects the thread; it must still be there. */
	while (!kthread_should_stop()) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (!kthread_should_stop())
			schedule();
		__set_current_state(TASK_RUNNING);
	}
	return 0;
}

static int run_race(unsigned int pad_a, unsigned int pad_b, unsigned int rounds)
{
	struct race_worker workers[2];
	struct task_struct *tasks[2];
	unsigned int pads[2] = { pad_a, pad_b };
	unsigned int i;

	snrfw_log("race pads %u and %u, %u rounds each", pad_a, pad_b, rounds);
	rn6752_sim_share(true);
	for (i = 0; i < 2; i++) {
		memset(&workers[i], 0, sizeof(workers[i]));
		workers[i].pad = pads[i];
		workers[i].loads_table = i == 0;
		workers[i].rounds = rounds;
		init_completion(&workers[i].done);
		tasks[i] = kthread_run(race_thread, &workers[i], "snrfw_race%u", pads[i]);
		if (IS_ERR(tasks[i])) {
			snrfw_fault("no thread for the race on pad %u", pads[i]);
			tasks[i] = NULL;
			complete(&workers[i].done);
		}
	}
	for (i = 0; i < 2; i++) {
		wait_for_completion(&workers[i].done);
		if (tasks[i])
			kthread_stop(tasks[i]);
	}
	rn6752_sim_share(false);
	for (i = 0; i < 2; i++) {
		snrfw_log("race pad %u right %u of %u", pads[i], workers[i].right, rounds);
		if (workers[i].wrong)
			snrfw_log("race pad %u first wrong: %s", pads[i], workers[i].first_wrong);
	}
	return 0;
}

static int race_set(const char *val, const struct kernel_param *kp)
{
	unsigned int pad_a, pad_b, rounds;
	int ret = -EINVAL;

	if (sscanf(val, "%u %u %u", &pad_a, &pad_b, &rounds) != 3 ||
	    pad_a >= SENSOR_PAD_COUNT || pad_b >= SENSOR_PAD_COUNT || pad_a == pad_b ||
	    rounds == 0 || rounds > RACE_MAX_ROUNDS) {
		snrfw_log("race wants \"PAD PAD ROUNDS\" (two pads, 1 to %d rounds)",
			  RACE_MAX_ROUNDS);
		return -EINVAL;
	}
	mutex_lock(&snrfw_lock);
	if (!snrfw_pads[pad_a].registered || !snrfw_pads[pad_b].registered ||
	    !snrfw_pads[pad_a].handle->init || !snrfw_pads[pad_b].handle->init)
		snrfw_log("race wants two registered, initialised pads");
	else
		ret = run_race(pad_a, pad_b, rounds);
	mutex_unlock(&snrfw_lock);
	return ret;
}

static const struct kernel_param_ops race_ops = {
	.set = race_set,
};
module_param_cb(race, &race_ops, NULL, 0200);
MODULE_PARM_DESC(race, "\"A B N\": N rounds of table and detection on pads A and B at once");
