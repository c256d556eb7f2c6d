/* SPDX-License-Identifier: GPL-2.0 */
/*
 * A stand-in for the sensor framework and the camera OS wrapper, for testing
 * vdec_snr_drv in a running kernel.  It owns one SensorHandle per registered
 * pad, puts a simulated rn6752 behind its I2C operations and exercises every
 * callback as soon as a pad is registered.
 *
 * Everything it observes goes to the kernel log as lines that begin with
 * "snrfw: "; a line "snrfw: FAULT ..." is a broken rule of the framework.
 */
#ifndef SNRFW_STANDIN_H
#define SNRFW_STANDIN_H

#include <linux/mutex.h>
#include <linux/printk.h>
#include <linux/types.h>

#include "sensor_framework.h"

#define snrfw_log(fmt, ...) pr_info("snrfw: " fmt "\n", ##__VA_ARGS__)
#define snrfw_fault(fmt, ...) pr_info("snrfw: FAULT " fmt "\n", ##__VA_ARGS__)

/*
 * Serialises registration, release, the block list and the trace.  The task
 * that exercises a pad holds it while the module's callbacks run, so the OS
 * wrapper calls take it only from other tasks.
 */
extern struct mutex snrfw_lock;
extern struct task_struct *snrfw_exercising;
void snrfw_lock_outer(bool *taken);
void snrfw_unlock_outer(bool taken);

/* What the stand-in's module parameters chose. */
#define SNRFW_SCRIPT_MAX 16
#define SNRFW_READ_FAILS (-1)	/* a script entry that makes the read fail */

struct snrfw_config {
	int status_script[SNRFW_SCRIPT_MAX];
	unsigned int status_script_len;
	int wfail_reg;		/* register whose writes fail, -1 none */
	int wfail_skip;		/* writes of it that succeed first */
	int wfail_count;	/* writes that fail after them, -1 all */
	int rfail_reg;		/* register whose reads fail, -1 none */
	bool status_cycle;	/* the script starts again after its end */
};
extern struct snrfw_config snrfw_config;

/* The simulated decoder of one pad: 16 register pages behind register 0xFF. */
#define RN6752_PAGE_REG 0xFF
#define RN6752_STATUS_REG 0x00
#define RN6752_PAGES 16

struct rn6752_sim {
	u8 page;
	u8 regs[RN6752_PAGES][256];
	unsigned int status_reads;	/* readings of the status register */
	unsigned int wfail_seen;	/* writes of the failing register so far */
};

void rn6752_sim_reset(struct rn6752_sim *chip);
/* Every pad behind one decoder (true) or behind its own again (false). */
void rn6752_sim_share(bool shared);
unsigned int rn6752_sim_shared_page(void);
extern struct SensorI2COps snrfw_i2c_ops;
extern struct SensorIFOps snrfw_if_ops;

/*
 * One pad: registered by the module under test, or held by another driver
 * (the held_pads parameter), which registered it before and keeps it.
 */
struct snrfw_pad {
	bool registered;
	bool other_driver;
	u32 other_slave_id;	/* the other driver's slave id for the pad */
	SensorInitHandleFn init_handle;
	struct SensorPrivateData *block;
	struct SensorHandle *handle;
	struct rn6752_sim chip;
};
extern struct snrfw_pad snrfw_pads[SENSOR_PAD_COUNT];

/* Calls, sleeps and prints made while a callback runs, as one line of text. */
void trace_start(void);
void trace_add(const char *fmt, ...) __printf(1, 2);
const char *trace_text(void);

/* Blocks from CamOsMemAlloc. */
bool blocks_is_live(const void *block, size_t *size);
void blocks_release_all(void);

/* Runs the initialiser and every callback on a freshly registered pad. */
void pad_exercise(unsigned int pad);

/* Checks of a handle after initialisation. */
void handle_fill_pattern(struct SensorHandle *handle, unsigned int pad,
			 struct SensorPrivateData *block);
void handle_log_fields(unsigned int pad, const struct SensorHandle *handle);
void handle_check_kept(unsigned int pad, const struct SensorHandle *before,
		       const struct SensorHandle *after);

#endif /* SNRFW_STANDIN_H */
