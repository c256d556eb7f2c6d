// SPDX-License-Identifier: GPL-2.0
/*
 * What a handle holds after the module's initialiser ran: the fields it
 * fills, logged for the host to compare, and the framework's own fields,
 * which must keep what the framework put there.
 */
#include <linux/bug.h>		/* ARRAY_SIZE's array check, on 4.9 */
#include <linux/kernel.h>	/* ARRAY_SIZE, scnprintf */
#include <linux/string.h>
#include <linux/types.h>

#include "standin.h"

/* Bytes of a handle before initialisation: anything the module does not
 * write keeps them. */
#define HANDLE_FILL 0xA5

// Prepares a handle with a known byte pattern, then reports what an initialiser made of it. The
// caller fills the handle, copies it, runs the initialiser, and hands the copy and the result to
// the comparison. A 32-bit field nobody wrote still holds 0xA5A5A5A5 and is logged as 2779096485,
// which tells it apart from one set to zero.
void handle_fill_pattern(struct SensorHandle *handle, unsigned int pad,
			 struct SensorPrivateData *block)
{
	// The fill comes first because it covers the whole structure and would wipe the framework's
	// own values set below.
	memset(handle, HANDLE_FILL, sizeof(*handle));
	handle->private_data = block;
	handle->i2c_ops = &snrfw_i2c_ops;
	handle->if_ops = &snrfw_if_ops;
	// The pad number in the low bits makes the word differ per pad: pad 1 gets 0xF0000001.
	handle->framework_word0 = 0xF0000000u | pad;
}

void handle_log_fields(unsigned int pad, const struct SensorHandle *h)
{
	const struct SensorVideoRes *r = &h->res_table[0];
	const struct SensorPrivateData *priv = h->private_data;
	const struct SensorI2CConfig *c = &h->i2c_cfg;

	// The precision bounds the read of the name, which may have no terminating zero.
	snrfw_log("pad %u fields model=%.*s i2c=%u,%u,%u,%u levels=%u,%u res=%u,%u",
		  pad, SENSOR_MODEL_NAME_LEN, h->model_name, c->data_format, c->mode,
		  c->speed, c->slave_address, h->reset_active_level,
		  h->power_down_active_level, h->res_count, h->res_current);
	snrfw_log("pad %u fields attr72=%u,%u,%u,%u attr96=%u,%u,%u,%u,%u,%u,%u,%u,%u,%u",
		  pad, h->attr_72, h->attr_76, h->attr_80, h->attr_84, h->attr_96,
		  h->attr_100, h->attr_104, h->attr_108, h->attr_112, h->attr_116,
		  h->bus_mode, h->attr_124, h->attr_128, h->attr_132);
	snrfw_log("pad %u fields attr920=%u,%u,%u,%u attr940=%u,%u attr960=%u,%u",
		  pad, h->lane_count, h->attr_924, h->attr_928, h->attr_932,
		  h->attr_940, h->attr_944, h->mclk_id, h->attr_964);
	snrfw_log("pad %u fields res0=%u,%u,%u,%u,%u,%u,%u,%u,%.*s", pad, r->width,
		  r->height, r->max_fps, r->min_fps, r->crop_x, r->crop_y,
		  r->output_width, r->output_height, SENSOR_VIDEO_RES_TEXT_LEN, r->text);
	// memchr_inv returns NULL when every byte matches, so priv_rest_zero is 1 only if all four
	// reserved ranges are zero.
	snrfw_log("pad %u fields priv=%u,%u,%u priv_rest_zero=%d", pad,
		  priv->frame_lines, priv->frame_rate, priv->ae_notify_flag,
		  !memchr_inv(priv->reserved0, 0, sizeof(priv->reserved0)) &&
		  !memchr_inv(priv->reserved1, 0, sizeof(priv->reserved1)) &&
		  !memchr_inv(priv->reserved2, 0, sizeof(priv->reserved2)) &&
		  !memchr_inv(priv->reserved3, 0, sizeof(priv->reserved3)));
	// %ps prints a function's symbol name without an offset, so the host can compare slots by name
	// and not by load address.
	snrfw_log("pad %u slots %ps %ps %ps %ps %ps %ps %ps %ps", pad, h->poweron,
		  h->poweroff, h->init, h->release, h->set_pattern_mode,
		  h->get_sensor_id, h->get_video_res, h->get_cur_video_res);
	snrfw_log("pad %u slots %ps %ps %ps %ps %ps %ps %ps %ps", pad,
		  h->set_video_res, h->get_orien, h->set_orien, h->ae_status_notify,
		  h->get_ae_usecs, h->set_ae_usecs, h->get_ae_gain, h->set_ae_gain);
	snrfw_log("pad %u slots %ps %ps %ps %ps %ps %ps %ps %ps %ps %ps", pad,
		  h->get_ae_min_max_usecs, h->get_ae_min_max_gain, h->get_fps,
		  h->set_fps, h->set_ae_gain_cal, h->set_cali_data_gain_linearity,
		  h->get_shutter_info, h->get_video_res_num,
		  h->cust_define_function, h->bt656_get_src_attr);
}

/* True when the bytes of text after its terminating zero kept the fill. */
static bool text_tail_kept(const char *text, size_t size)
{
	// Text that fills the array has no tail and counts as kept. With 3 characters in 8 bytes, the
	// zero sits at index 3 and the 4 bytes from index 4 must still be 0xA5; a strncpy-style copy
	// that pads with zeros therefore shows up as a change.
	size_t len = strnlen(text, size);

	return len == size || !memchr_inv(text + len + 1, HANDLE_FILL, size - len - 1);
}

// Relies on variables named before and after at the place of use.
#define CHANGED(field) (memcmp(&before->field, &after->field, sizeof(before->field)))

// The before copy must be taken between the fill and the initialiser. The tail checks look at
// after alone, since they compare with the fill byte itself. A write that stores the value already
// there goes unseen.
void handle_check_kept(unsigned int pad, const struct SensorHandle *before,
		       const struct SensorHandle *after)
{
	// Entry 0 of the resolution table is the module's to fill, so the comparison of the table
	// starts at entry 1 and its size is the whole table less one entry.
	struct {
		const char *name;
		bool changed;
	} kept[] = {
		{ "word0", CHANGED(framework_word0) },
		{ "private_data", CHANGED(private_data) },
		{ "word44", CHANGED(framework_word44) },
		{ "i2c_ops", CHANGED(i2c_ops) },
		{ "if_ops", CHANGED(if_ops) },
		{ "word136", CHANGED(framework_word136) || CHANGED(framework_word140) },
		{ "res_table_1_on", memcmp(&before->res_table[1], &after->res_table[1],
					   sizeof(before->res_table) - sizeof(before->res_table[0])) },
		{ "word936", CHANGED(framework_word936) },
		{ "word948", CHANGED(framework_word948) || CHANGED(framework_word952) ||
			     CHANGED(framework_word956) },
		{ "word968", CHANGED(framework_word968) },
		{ "slot984", CHANGED(reserved_slot984) },
		{ "slot992", CHANGED(reserved_slot992) || CHANGED(reserved_slot996) },
		{ "slot1028", CHANGED(reserved_slot1028) },
		{ "slot1088", CHANGED(reserved_slot1088) },
		{ "model_name_tail", !text_tail_kept(after->model_name, sizeof(after->model_name)) },
		{ "res_text_tail", !text_tail_kept(after->res_table[0].text,
						   sizeof(after->res_table[0].text)) },
	};
	char names[256] = "";
	size_t len = 0;
	unsigned int i;

	// scnprintf returns the characters actually stored, so len stays below the buffer size and the
	// remaining space cannot wrap; names that do not fit are cut off.
	for (i = 0; i < ARRAY_SIZE(kept); i++)
		if (kept[i].changed)
			len += scnprintf(names + len, sizeof(names) - len, " %s", kept[i].name);
	// The names listed after "kept" are the fields that were not kept; "kept all" means no change
	// was found.
	snrfw_log("pad %u kept%s", pad, len ? names : " all");
}
