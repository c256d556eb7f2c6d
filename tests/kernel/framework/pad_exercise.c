// SPDX-License-Identifier: GPL-2.0
/*
 * What the framework does with a pad as soon as it is registered: it runs
 * the initialiser (also on a null handle and on a handle without private
 * data), then every callback the initialiser put into the handle, and logs
 * "snrfw: pad P call NAME ret R trace T ..." for each.  The pad number
 * handed to the power callbacks is the pad's own.
 */
#include <linux/bug.h>		/* ARRAY_SIZE's array check, on 4.9 */
#include <linux/kernel.h>	/* ARRAY_SIZE, min, max, vscnprintf, va_list */
#include <linux/sched.h>	/* current */
#include <linux/slab.h>
#include <linux/stddef.h>
#include <linux/string.h>
#include <linux/types.h>

#include "standin.h"

/* An address the module must leave alone where it stores nothing. */
#define UNTOUCHED_RES ((struct SensorVideoRes *)0x5EED)
// Preset into output words before a call; one that the module left alone reads 12648430 in the
// log, or c0ffee where it is printed in hex.
#define UNTOUCHED_WORD 0xC0FFEEu

static void log_call(unsigned int pad, const char *name, int ret,
		     const char *fmt, ...) __printf(4, 5);

// Reads the trace at the time of logging, so each call needs its own trace_start just before it,
// or the line would also show the transfers of earlier calls. The extra text is cut at 159
// characters.
static void log_call(unsigned int pad, const char *name, int ret,
		     const char *fmt, ...)
{
	char extra[160];
	va_list args;

	va_start(args, fmt);
	vscnprintf(extra, sizeof(extra), fmt, args);
	va_end(args);
	snrfw_log("pad %u call %s ret %d trace %s%s%s", pad, name, ret,
		  trace_text(), *extra ? " " : "", extra);
}

// Compares addresses only and never follows res, so whatever pointer the module stored can be
// named.
static const char *res_name(const struct SensorHandle *h,
			    const struct SensorVideoRes *res)
{
	if (res == UNTOUCHED_RES)
		return "untouched";
	if (res == &h->res_table[0])
		return "entry0";
	return "other";
}

/* Runs the initialiser three ways; true when the handle is ready for the
 * callbacks. */
static bool exercise_init(unsigned int pad, struct SensorHandle *before)
{
	struct snrfw_pad *p = &snrfw_pads[pad];
	struct SensorHandle *h = p->handle;
	int ret;

	trace_start();
	ret = p->init_handle(NULL);
	log_call(pad, "init_null", ret, "%s", "");

	// Every byte gets a known value, but the private data pointer is null.
	handle_fill_pattern(h, pad, NULL);
	// The copy is taken after the fill, so handle_kept=1 means that the initialiser changed no
	// byte of the handle.
	memcpy(before, h, sizeof(*h));
	trace_start();
	ret = p->init_handle(h);
	log_call(pad, "init_no_private", ret, "handle_kept=%d",
		 !memcmp(before, h, sizeof(*h)));

	// Filled afresh, so that nothing the previous run may have stored passes for the work of this
	// one.
	handle_fill_pattern(h, pad, p->block);
	memcpy(before, h, sizeof(*h));
	trace_start();
	ret = p->init_handle(h);
	log_call(pad, "init_handle", ret, "%s", "");
	// After a failure the callbacks cannot be relied on to be set; pad_exercise then skips them
	// all, poweroff included.
	if (ret)
		return false;
	handle_log_fields(pad, h);
	// Needs the copy of the filled handle from before this run, so it must come ahead of the next
	// memcpy into before.
	handle_check_kept(pad, before, h);

	// From here the copy holds the initialised handle: same=1 means that a second run gives the
	// same bytes. The second run's result is only logged and does not stop the callbacks.
	memcpy(before, h, sizeof(*h));
	trace_start();
	ret = p->init_handle(h);
	log_call(pad, "init_again", ret, "same=%d", !memcmp(before, h, sizeof(*h)));
	return true;
}

static void exercise_bus_callbacks(unsigned int pad, struct SensorHandle *h)
{
	// The values all differ, so the log shows which fields the callback wrote: an untouched status
	// reads 119, and untouched reserved words read aaaa5555 and 5555aaaa.
	struct SensorSrcAttr attr = {
		.status = 0x77, .reserved = { 0xAAAA5555, 0x5555AAAA },
		.width = 11, .height = 22, .fps = 33,
	};
	u8 data[8];
	u16 arg;
	int ret;

	trace_start();
	ret = h->poweron(h, pad);
	log_call(pad, "poweron", ret, "%s", "");

	trace_start();
	ret = h->init(h);
	log_call(pad, "init", ret, "%s", "");

	trace_start();
	ret = h->bt656_get_src_attr(h, 7, &attr);
	log_call(pad, "src_attr", ret, "status=%u width=%u height=%u fps=%u words4_8=%x,%x",
		 attr.status, attr.width, attr.height, attr.fps, attr.reserved[0],
		 attr.reserved[1]);

	/* Register 0x05 := 0x2A, then register 0x01 := 0x91, read back by 1. */
	arg = 0x2A05;
	trace_start();
	ret = h->cust_define_function(h, 0, &arg);
	log_call(pad, "cmd0", ret, "%s", "");
	arg = 0x9101;
	trace_start();
	ret = h->cust_define_function(h, 0, &arg);
	log_call(pad, "cmd0", ret, "%s", "");

	// Bytes that the command does not store stay ee in the 16 hex digits of the log line.
	memset(data, 0xEE, sizeof(data));
	trace_start();
	ret = h->cust_define_function(h, 1, data);
	log_call(pad, "cmd1", ret, "data=%*phN", (int)sizeof(data), data);

	// Filled again, or bytes left by command 1 would look like an answer of command 2.
	memset(data, 0xEE, sizeof(data));
	trace_start();
	ret = h->cust_define_function(h, 2, data);
	log_call(pad, "cmd2", ret, "data=%*phN", (int)sizeof(data), data);
}

static void exercise_resolution(unsigned int pad, struct SensorHandle *h)
{
	struct SensorVideoRes *res;
	u32 index, count;
	int ret;

	// The last index is the largest u32, which a signed comparison would take for -1.
	static const u32 indexes[] = { 0, 1, 0xFFFFFFFF };
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(indexes); i++) {
		// Reset in each round, so that a pointer stored for an earlier index is not logged for
		// this one.
		res = UNTOUCHED_RES;
		trace_start();
		ret = h->get_video_res(h, indexes[i], &res);
		log_call(pad, "get_video_res", ret, "index=%u res=%s", indexes[i],
			 res_name(h, res));
	}

	/* The framework's current index: the one the module set, then 3. */
	for (i = 0; i < 2; i++) {
		if (i)
			h->res_current = 3;
		res = UNTOUCHED_RES;
		index = UNTOUCHED_WORD;
		trace_start();
		ret = h->get_cur_video_res(h, &index, &res);
		log_call(pad, "get_cur_video_res", ret, "index=%u res=%s", index,
			 res_name(h, res));
	}

	// The preset 2 differs from the requested 5, so the log tells a callback that stores the index
	// (5) from one that ignores it (2).
	h->res_current = 2;
	trace_start();
	ret = h->set_video_res(h, 5);
	log_call(pad, "set_video_res", ret, "res_current=%u", h->res_current);

	count = UNTOUCHED_WORD;
	trace_start();
	ret = h->get_video_res_num(h, &count);
	log_call(pad, "get_video_res_num", ret, "count=%u", count);
}

static void exercise_fixed_answers(unsigned int pad, struct SensorHandle *h)
{
	// The members not named here start as 0, so a callback that writes nothing logs
	// words=c0ffee,0,0,0.
	struct SensorShutterInfo shutter = { .framework_word0 = UNTOUCHED_WORD };
	struct SensorPrivateData *priv = h->private_data;
	static const int notify_statuses[] = { 0, 2, 1 };
	u32 lo, hi;
	unsigned int i;
	int ret;

	for (i = 0; i < ARRAY_SIZE(notify_statuses); i++) {
		// Set before each status: flag=7 in the log means that the callback left the flag alone.
		priv->ae_notify_flag = 7;
		trace_start();
		ret = h->ae_status_notify(h, notify_statuses[i]);
		log_call(pad, "ae_status_notify", ret, "status=%d flag=%u",
			 notify_statuses[i], priv->ae_notify_flag);
	}
	// The block belongs to the module and stays in use after the exercise, so the test value must
	// not remain in it.
	priv->ae_notify_flag = 0;

	lo = hi = UNTOUCHED_WORD;
	trace_start();
	ret = h->get_ae_min_max_usecs(h, &lo, &hi);
	log_call(pad, "get_ae_min_max_usecs", ret, "min=%u max=%u", lo, hi);

	lo = hi = UNTOUCHED_WORD;
	trace_start();
	ret = h->get_ae_min_max_gain(h, &lo, &hi);
	log_call(pad, "get_ae_min_max_gain", ret, "min=%u max=%u", lo, hi);

	trace_start();
	ret = h->get_shutter_info(h, &shutter);
	log_call(pad, "get_shutter_info", ret, "words=%x,%u,%u,%u",
		 shutter.framework_word0, shutter.max_shutter,
		 shutter.min_shutter, shutter.shutter_step);
}

/* The callbacks that answer 0 and store nothing anywhere. */
static void exercise_no_effect(unsigned int pad, struct SensorHandle *h,
			       struct SensorHandle *before)
{
	struct SensorPrivateData priv_before;
	u32 out[4] = { UNTOUCHED_WORD, UNTOUCHED_WORD, UNTOUCHED_WORD, UNTOUCHED_WORD };
	int ret[13];
	bool kept;

	// Taken again here because exercise_resolution has changed res_current since the copy made in
	// exercise_init.
	memcpy(before, h, sizeof(*h));
	memcpy(&priv_before, h->private_data, sizeof(priv_before));
	// One trace covers all thirteen calls, so a transfer, sleep or print by any of them shows in
	// the single line below.
	trace_start();
	ret[0] = h->release(h);
	ret[1] = h->set_pattern_mode(h, 1);
	ret[2] = h->get_sensor_id(h, &out[0]);
	ret[3] = h->get_orien(h, &out[1]);
	ret[4] = h->set_orien(h, 1);
	ret[5] = h->get_ae_usecs(h, &out[2]);
	ret[6] = h->set_ae_usecs(h, 10000);
	ret[7] = h->get_ae_gain(h, &out[3]);
	ret[8] = h->set_ae_gain(h, 2048);
	ret[9] = h->get_fps(h);
	ret[10] = h->set_fps(h, 25);
	ret[11] = h->set_ae_gain_cal(h, 2048);
	// Here out is the input table; the comparison below also shows whether the callback wrote into
	// it.
	ret[12] = h->set_cali_data_gain_linearity(h, out, 1);
	kept = !memcmp(before, h, sizeof(*h)) &&
	       !memcmp(&priv_before, h->private_data, sizeof(priv_before)) &&
	       out[0] == UNTOUCHED_WORD && out[1] == UNTOUCHED_WORD &&
	       out[2] == UNTOUCHED_WORD && out[3] == UNTOUCHED_WORD;
	snrfw_log("pad %u call no_effect ret %d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d trace %s kept=%d",
		  pad, ret[0], ret[1], ret[2], ret[3], ret[4], ret[5], ret[6], ret[7],
		  ret[8], ret[9], ret[10], ret[11], ret[12], trace_text(), kept);
}

/* True when every slot the module must fill holds a function. */
static bool slots_filled(unsigned int pad, const struct SensorHandle *h)
{
	// The order gives the number in the fault message: callback 0 is poweron, 6 is get_video_res
	// and 25 is bt656_get_src_attr. A slot added to the handle is checked only once it is listed
	// here.
	const void *slots[] = {
		h->poweron, h->poweroff, h->init, h->release, h->set_pattern_mode,
		h->get_sensor_id, h->get_video_res, h->get_cur_video_res,
		h->set_video_res, h->get_orien, h->set_orien, h->ae_status_notify,
		h->get_ae_usecs, h->set_ae_usecs, h->get_ae_gain, h->set_ae_gain,
		h->get_ae_min_max_usecs, h->get_ae_min_max_gain, h->get_fps,
		h->set_fps, h->set_ae_gain_cal, h->set_cali_data_gain_linearity,
		h->get_shutter_info, h->get_video_res_num, h->cust_define_function,
		h->bt656_get_src_attr,
	};
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(slots); i++) {
		/* Null, or still the fill of handle_fill_pattern. */
		if (!slots[i] || !memchr_inv(&slots[i], 0xA5, sizeof(slots[i]))) {
			// The first bad slot ends the check, and the caller then runs no callback: a jump
			// through a null or pattern pointer would crash the kernel.
			snrfw_fault("pad %u: callback %u not filled", pad, i);
			return false;
		}
	}
	return true;
}

// Runs with snrfw_lock held by the caller. The pad must already be marked registered, with its
// handle and block set, because the I2C operations find the simulated chip through them.
void pad_exercise(unsigned int pad)
{
	struct SensorHandle *h = snrfw_pads[pad].handle;
	struct SensorHandle *before = kmalloc(sizeof(*before), GFP_KERNEL);
	int ret;

	if (!before) {
		snrfw_fault("no memory to exercise pad %u", pad);
		return;
	}
	// Makes snrfw_lock_outer skip the lock for this task, which already holds it; a wrapper call
	// from a callback would otherwise wait for itself for ever. It also lets the allocator report
	// calls made inside callbacks.
	snrfw_exercising = current;
	if (exercise_init(pad, before) && slots_filled(pad, h)) {
		exercise_bus_callbacks(pad, h);
		exercise_resolution(pad, h);
		exercise_fixed_answers(pad, h);
		exercise_no_effect(pad, h, before);
		// Powering off comes last, after every callback that may talk to the powered chip.
		trace_start();
		ret = h->poweroff(h, pad);
		log_call(pad, "poweroff", ret, "%s", "");
	}
	// Must be cleared before the lock is dropped, or later wrapper calls from this task would run
	// without the lock.
	snrfw_exercising = NULL;
	kfree(before);
	// Logged also when the initialiser failed or a slot was empty, so it marks the end of the
	// exercise, not its success.
	snrfw_log("pad %u exercised", pad);
}
