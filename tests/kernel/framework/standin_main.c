// SPDX-License-Identifier: GPL-2.0
/*
 * Module entry of the stand-in framework: its parameters, the version checks
 * and the pad registration calls.
 */
#include <linux/export.h>
#include <linux/init.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/types.h>

#include "standin.h"

// The registration calls take this mutex directly, not through snrfw_lock_outer, so a callback
// must not call them: its task already holds the mutex and would wait for itself.
DEFINE_MUTEX(snrfw_lock);

// wfail_skip and wfail_count start at 0, so wfail_reg alone makes no write fail. With wfail_skip=2
// and wfail_count=3, the first two writes of the register succeed, the third to fifth fail and
// later ones succeed again.
struct snrfw_config snrfw_config = {
	.status_script = { 0x44 },
	.status_script_len = 1,
	.wfail_reg = -1,
	.rfail_reg = -1,
};

struct snrfw_pad snrfw_pads[SENSOR_PAD_COUNT];

/* Pads that another driver registered before the module under test loads. */
static unsigned int held_pads;
module_param(held_pads, uint, 0444);
MODULE_PARM_DESC(held_pads, "bit i: pad i is held by another driver, which keeps it");

/* The slave id that the other driver gave pad. */
#define OTHER_DRIVER_SLAVE_ID(pad) (0x40 + (pad))

static int handle_ver;
static int if_ver;
static int i2c_ver;
module_param(handle_ver, int, 0444);
MODULE_PARM_DESC(handle_ver, "answer of DrvSensorHandleVer");
module_param(if_ver, int, 0444);
MODULE_PARM_DESC(if_ver, "answer of DrvSensorIFVer");
module_param(i2c_ver, int, 0444);
MODULE_PARM_DESC(i2c_ver, "answer of DrvSensorI2CVer");

// The kernel stores the number of values given in status_script_len, which replaces the default of
// 1. With status_script=0x44,-1 the first read gives 0x44 and all later ones fail; with
// status_cycle set, the two alternate.
module_param_array_named(status_script, snrfw_config.status_script, int,
			 &snrfw_config.status_script_len, 0444);
MODULE_PARM_DESC(status_script,
		 "readings of the status register, the last one repeats; -1 fails the read");
module_param_named(status_cycle, snrfw_config.status_cycle, bool, 0444);
MODULE_PARM_DESC(status_cycle, "the status script starts again after its last reading");
module_param_named(wfail_reg, snrfw_config.wfail_reg, int, 0444);
MODULE_PARM_DESC(wfail_reg, "register whose writes fail (-1: none)");
module_param_named(wfail_skip, snrfw_config.wfail_skip, int, 0444);
MODULE_PARM_DESC(wfail_skip, "writes of wfail_reg that succeed before the failures");
module_param_named(wfail_count, snrfw_config.wfail_count, int, 0444);
MODULE_PARM_DESC(wfail_count, "writes of wfail_reg that fail (-1: every one)");
module_param_named(rfail_reg, snrfw_config.rfail_reg, int, 0444);
MODULE_PARM_DESC(rfail_reg, "register whose reads fail (-1: none)");

// The version numbers are only logged, not compared; the answer comes from the module parameter
// alone.
static int check_version(const char *record, int major, int minor, int answer)
{
	snrfw_log("version %s %d.%d answer %d", record, major, minor, answer);
	return answer;
}

int DrvSensorHandleVer(int major, int minor)
{
	return check_version("handle", major, minor, handle_ver);
}
EXPORT_SYMBOL(DrvSensorHandleVer);

int DrvSensorIFVer(int major, int minor)
{
	return check_version("if", major, minor, if_ver);
}
EXPORT_SYMBOL(DrvSensorIFVer);

int DrvSensorI2CVer(int major, int minor)
{
	return check_version("i2c", major, minor, i2c_ver);
}
EXPORT_SYMBOL(DrvSensorI2CVer);

/* True when block is a live 108-byte block from CamOsMemAlloc. */
static bool check_block(unsigned int pad, const void *block)
{
	size_t size;

	if (!block) {
		snrfw_fault("pad %u registered with a null block", pad);
		return false;
	}
	// Reads the block table, so the caller must hold snrfw_lock. size is set only when the block
	// is live.
	if (!blocks_is_live(block, &size)) {
		snrfw_fault("pad %u registered with a block not from CamOsMemAlloc", pad);
		return false;
	}
	if (size != sizeof(struct SensorPrivateData)) {
		snrfw_fault("pad %u registered with a block of %zu bytes", pad, size);
		return false;
	}
	return true;
}

// Checks the request, gives the pad a handle and runs the whole exercise before returning, all
// under snrfw_lock. Faults found by the exercise go to the log only; the registration still
// answers 0.
int DrvRegisterSensorDriverEx(u32 pad, SensorInitHandleFn init_handle,
			      void *private_data)
{
	struct snrfw_pad *p;

	mutex_lock(&snrfw_lock);
	snrfw_log("register pad %u init %ps", pad, init_handle);
	// Tested first, so that meeting a held pad is logged as a plain refusal and not as a FAULT.
	if (pad < SENSOR_PAD_COUNT && snrfw_pads[pad].other_driver) {
		snrfw_log("pad %u held by another driver: registration refused", pad);
		mutex_unlock(&snrfw_lock);
		return -1;
	}
	// The range test must come first, as it guards the array index. check_block logs its own
	// reason, so a bad block gives two FAULT lines.
	if (pad >= SENSOR_PAD_COUNT || snrfw_pads[pad].registered || !init_handle ||
	    !check_block(pad, private_data)) {
		snrfw_fault("registration of pad %u refused", pad);
		mutex_unlock(&snrfw_lock);
		return -1;
	}
	p = &snrfw_pads[pad];
	// The pad owns the handle until DrvSensorRelease or the module's exit frees it.
	p->handle = kzalloc(sizeof(*p->handle), GFP_KERNEL);
	if (!p->handle) {
		snrfw_fault("no memory for the handle of pad %u", pad);
		mutex_unlock(&snrfw_lock);
		return -1;
	}
	// These fields must be set before pad_exercise: the I2C operations look for a registered pad's
	// handle, and CamOsMemRelease for a registered pad's block.
	p->registered = true;
	p->init_handle = init_handle;
	p->block = private_data;
	// memchr_inv returns null when every byte is 0, which logs 1. It has to run before the
	// exercise, which writes to the block; CamOsMemAlloc hands blocks out filled with a pattern,
	// so the zeroes must come from the module.
	snrfw_log("pad %u block zeroed %d", pad,
		  !memchr_inv(private_data, 0, sizeof(struct SensorPrivateData)));
	// Back to page 0 with the counters at 0, so each registration reads the status script from its
	// start.
	rn6752_sim_reset(&p->chip);
	pad_exercise(pad);
	snrfw_log("pad %u registered", pad);
	mutex_unlock(&snrfw_lock);
	return 0;
}
EXPORT_SYMBOL(DrvRegisterSensorDriverEx);

// The id is checked and logged but not stored, and the answer is 0 even after a fault.
int DrvRegisterSensorI2CSlaveID(u32 pad, u32 slave_id)
{
	mutex_lock(&snrfw_lock);
	snrfw_log("slave id pad %u id 0x%x", pad, slave_id);
	if (pad < SENSOR_PAD_COUNT && snrfw_pads[pad].other_driver)
		snrfw_fault("slave id of pad %u, which another driver holds, overwritten", pad);
	else if (pad >= SENSOR_PAD_COUNT || !snrfw_pads[pad].registered)
		snrfw_fault("slave id for unregistered pad %u", pad);
	else if (slave_id > 0xFF)
		snrfw_fault("slave id 0x%x of pad %u beyond 8 bits", slave_id, pad);
	mutex_unlock(&snrfw_lock);
	return 0;
}
EXPORT_SYMBOL(DrvRegisterSensorI2CSlaveID);

int DrvSensorRelease(u32 pad)
{
	struct snrfw_pad *p;

	mutex_lock(&snrfw_lock);
	snrfw_log("release pad %u", pad);
	if (pad < SENSOR_PAD_COUNT && snrfw_pads[pad].other_driver) {
		snrfw_fault("release of pad %u, which another driver holds", pad);
		mutex_unlock(&snrfw_lock);
		return -1;
	}
	if (pad >= SENSOR_PAD_COUNT || !snrfw_pads[pad].registered) {
		snrfw_fault("release of unregistered pad %u", pad);
		mutex_unlock(&snrfw_lock);
		return -1;
	}
	p = &snrfw_pads[pad];
	// Only the handle is freed. The block stays the module's, which can give it back only after
	// this call, since CamOsMemRelease refuses the block of a registered pad.
	kfree(p->handle);
	// Clears registered as well, so the pad can be registered again.
	memset(p, 0, sizeof(*p));
	mutex_unlock(&snrfw_lock);
	return 0;
}
EXPORT_SYMBOL(DrvSensorRelease);

static int __init snrfw_init(void)
{
	unsigned int pad;

	snrfw_log("loaded");
	for (pad = 0; pad < SENSOR_PAD_COUNT; pad++) {
		// With held_pads=2 only bit 1 is set: pad 1 is held, with slave id 0x41.
		if (!(held_pads & (1U << pad)))
			continue;
		snrfw_pads[pad].other_driver = true;
		snrfw_pads[pad].other_slave_id = OTHER_DRIVER_SLAVE_ID(pad);
		snrfw_log("pad %u held by another driver, slave id 0x%x", pad,
			  snrfw_pads[pad].other_slave_id);
	}
	return 0;
}

static void __exit snrfw_exit(void)
{
	unsigned int pad;

	mutex_lock(&snrfw_lock);
	for (pad = 0; pad < SENSOR_PAD_COUNT; pad++) {
		if (snrfw_pads[pad].other_driver)
			snrfw_log("pad %u still another driver's, slave id 0x%x", pad,
				  snrfw_pads[pad].other_slave_id);
		if (!snrfw_pads[pad].registered)
			continue;
		// A pad still registered here was never given back through DrvSensorRelease, so its handle
		// is freed now.
		snrfw_fault("pad %u still registered at exit", pad);
		kfree(snrfw_pads[pad].handle);
	}
	// Frees every block left in the table, including those of pads that were still registered, and
	// reports a fault for each.
	blocks_release_all();
	mutex_unlock(&snrfw_lock);
	snrfw_log("unloaded");
}

module_init(snrfw_init);
module_exit(snrfw_exit);

MODULE_DESCRIPTION("Stand-in sensor framework with a simulated rn6752, for tests");
MODULE_LICENSE("GPL");
