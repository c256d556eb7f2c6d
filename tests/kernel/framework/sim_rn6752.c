// SPDX-License-Identifier: GPL-2.0
/*
 * The framework's I2C and pad interface operations, with a simulated rn6752
 * behind the I2C ones.  The decoder has 16 register pages selected through
 * register 0xFF; its status register (0x00 in page 0) reads the values of the
 * status_script parameter in turn, then the last one for ever (or the script
 * again, with status_cycle).  Writes and reads
 * can be made to fail through the wfail_* and rfail_reg parameters.
 *
 * While a race runs (bus_race.c) every pad talks to one shared decoder, and
 * each transfer takes a few tens of microseconds, as a real I2C transfer
 * does, so that the two pads' callbacks interleave.
 */
#include <linux/delay.h>
#include <linux/kernel.h>	/* min */
#include <linux/mutex.h>
#include <linux/stddef.h>
#include <linux/string.h>
#include <linux/types.h>

#include "standin.h"

void rn6752_sim_reset(struct rn6752_sim *chip)
{
	memset(chip, 0, sizeof(*chip));
}

static struct rn6752_sim shared_chip;
static bool chip_shared;
/* One transfer at a time on the shared decoder's bus. */
static DEFINE_MUTEX(shared_bus);

void rn6752_sim_share(bool shared)
{
	if (shared)
		rn6752_sim_reset(&shared_chip);
	chip_shared = shared;
}

unsigned int rn6752_sim_shared_page(void)
{
	return shared_chip.page;
}

/*
 * Holds the shared bus for one transfer; false when the chips are the pads'
 * own.  The transfer's time is spent before the bus is taken, so that the
 * other pad's thread gets the bus in between, also on one CPU.
 */
static bool shared_transfer_begin(void)
{
	if (!chip_shared)
		return false;
	usleep_range(20, 40);
	mutex_lock(&shared_bus);
	return true;
}

static void shared_transfer_end(bool shared)
{
	if (shared)
		mutex_unlock(&shared_bus);
}

/* The chip of the pad whose handle holds cfg, or NULL. */
static struct rn6752_sim *chip_of(struct SensorI2COps *ops,
				  struct SensorI2CConfig *cfg)
{
	unsigned int pad;

	if (ops != &snrfw_i2c_ops)
		snrfw_fault("I2C operation called with a table that is not the handle's");
	if (chip_shared)
		return &shared_chip;
	for (pad = 0; pad < SENSOR_PAD_COUNT; pad++)
		if (snrfw_pads[pad].registered &&
		    &snrfw_pads[pad].handle->i2c_cfg == cfg)
			return &snrfw_pads[pad].chip;
	snrfw_fault("I2C operation with a configuration of no registered handle");
	return NULL;
}

static bool write_fails(struct rn6752_sim *chip, u16 reg)
{
	const struct snrfw_config *c = &snrfw_config;
	int seen;

	if (c->wfail_reg < 0 || reg != c->wfail_reg)
		return false;
	seen = chip->wfail_seen++;
	return seen >= c->wfail_skip &&
	       (c->wfail_count < 0 || seen < c->wfail_skip + c->wfail_count);
}

static int chip_write(struct SensorI2COps *ops, struct SensorI2CConfig *cfg,
		      u16 reg, u16 value)
{
	struct rn6752_sim *chip = chip_of(ops, cfg);
	bool fails;

	if (!chip)
		return -1;
	if (reg > 0xFF || value > 0xFF)
		snrfw_fault("write of 0x%x to register 0x%x beyond 8 bits", value, reg);
	fails = write_fails(chip, reg) ||
		(reg == RN6752_PAGE_REG && value >= RN6752_PAGES);
	trace_add("w%02X=%02X%s", reg, value, fails ? "!" : "");
	if (fails)
		return -1;
	if (reg == RN6752_PAGE_REG)
		chip->page = value;
	else
		chip->regs[chip->page][reg & 0xFF] = value & 0xFF;
	return 0;
}

static int status_reading(struct rn6752_sim *chip)
{
	const struct snrfw_config *c = &snrfw_config;
	unsigned int n = chip->status_reads++;

	if (!c->status_script_len)
		return 0;
	if (c->status_cycle)
		return c->status_script[n % c->status_script_len];
	return c->status_script[min(n, c->status_script_len - 1)];
}

static int chip_read(struct SensorI2COps *ops, struct SensorI2CConfig *cfg,
		     u16 reg, u16 *value)
{
	struct rn6752_sim *chip = chip_of(ops, cfg);
	int reading;

	if (!chip)
		return -1;
	if (!value) {
		snrfw_fault("read of register 0x%x into a null address", reg);
		return -1;
	}
	if (reg == RN6752_STATUS_REG && chip->page == 0)
		reading = status_reading(chip);
	else if (reg > 0xFF)
		reading = SNRFW_READ_FAILS;
	else
		reading = chip->regs[chip->page][reg];
	if (snrfw_config.rfail_reg >= 0 && reg == snrfw_config.rfail_reg)
		reading = SNRFW_READ_FAILS;
	if (reading == SNRFW_READ_FAILS) {
		trace_add("r%02X!", reg);
		return -1;
	}
	*value = reading;
	trace_add("r%02X=%02X", reg, reading);
	return 0;
}

static int sim_write(struct SensorI2COps *ops, struct SensorI2CConfig *cfg,
		     u16 reg, u16 value)
{
	bool shared = shared_transfer_begin();
	int ret = chip_write(ops, cfg, reg, value);

	shared_transfer_end(shared);
	return ret;
}

static int sim_read(struct SensorI2COps *ops, struct SensorI2CConfig *cfg,
		    u16 reg, u16 *value)
{
	bool shared = shared_transfer_begin();
	int ret = chip_read(ops, cfg, reg, value);

	shared_transfer_end(shared);
	return ret;
}

/* Operations the module has no business calling. */
static int i2c_unused(struct SensorI2COps *ops)
{
	snrfw_fault("unused I2C operation called");
	return -1;
}

struct SensorI2COps snrfw_i2c_ops = {
	.reserved_slot0 = i2c_unused,
	.reserved_slot1 = i2c_unused,
	.reserved_slot2 = i2c_unused,
	.reserved_slot3 = i2c_unused,
	.reserved_slot4 = i2c_unused,
	.write_reg = sim_write,
	.read_reg = sim_read,
};

static int if_unused(u32 pad)
{
	snrfw_fault("unused interface operation called for pad %u", pad);
	return -1;
}

static int if_power_down(u32 pad, int level)
{
	trace_add("if2(%u,%d)", pad, level);
	return 0;
}

static int if_reset(u32 pad, int level)
{
	trace_add("if3(%u,%d)", pad, level);
	return 0;
}

static int if_mclk(u32 pad, int on, u32 mclk_id)
{
	trace_add("if4(%u,%d,%u)", pad, on, mclk_id);
	return 0;
}

static int if_configure_bus(u32 pad, u32 bus_mode, u32 lane_count)
{
	trace_add("if7(%u,%u,%u)", pad, bus_mode, lane_count);
	return 0;
}

static int if_bus_clock(u32 pad, int clock)
{
	trace_add("if8(%u,%d)", pad, clock);
	return 0;
}

static int if_data_lanes(u32 pad, u16 lane_count, int enable)
{
	trace_add("if9(%u,%u,%d)", pad, lane_count, enable);
	return 0;
}

static int if_bus_options(u32 pad, u32 options, u32 arg1, u32 arg2)
{
	trace_add("if10(%u,0x%x,%u,%u)", pad, options, arg1, arg2);
	return 0;
}

struct SensorIFOps snrfw_if_ops = {
	.reserved_slot0 = if_unused,
	.reserved_slot1 = if_unused,
	.set_power_down = if_power_down,
	.set_reset = if_reset,
	.set_mclk = if_mclk,
	.reserved_slot5 = if_unused,
	.reserved_slot6 = if_unused,
	.configure_bus = if_configure_bus,
	.set_bus_clock = if_bus_clock,
	.enable_data_lanes = if_data_lanes,
	.set_bus_options = if_bus_options,
};
