/*
 * rn6752 power sequencing and register table loading.
 */
#include <linux/bug.h>		/* ARRAY_SIZE's array check, on 4.9 */
#include <linux/kernel.h>	/* ARRAY_SIZE */
#include <linux/types.h>

#include "rn6752.h"

/*
 * Register table written at pCus_init.  A page selection sets the page of
 * the entries after it (pages 0, 9, 8 and 10 in turn); entries repeat on
 * purpose and are all written in order.
 */
static const struct rn6752_reg rn6752_init_table[] = {
	{ 0x81, 0x01 },
	{ 0xDF, 0xFE },
	{ 0xF0, 0xC0 },
	RN6752_SELECT_PAGE(RN6752_PAGE_STATUS),
	{ RN6752_REG_STATUS, 0x20 },
	{ 0x06, 0x08 },
	{ 0x07, 0x63 },
	{ 0x2A, 0x01 },
	{ 0x3A, 0x20 },
	{ 0x3F, 0x10 },
	{ 0x4C, 0x37 },
	{ 0x4F, 0x03 },
	{ 0x50, 0x03 },
	{ 0x56, 0x02 },
	{ 0x5F, 0x44 },
	{ 0x63, 0xF8 },
	{ 0x59, 0x00 },
	{ 0x5A, 0x48 },
	{ 0x58, 0x01 },
	{ 0x59, 0x33 },
	{ 0x5A, 0x23 },
	{ 0x58, 0x01 },
	{ 0x51, 0xF4 },
	{ 0x52, 0x29 },
	{ 0x53, 0x15 },
	{ 0x5B, 0x01 },
	{ 0x5E, 0x0F },
	{ 0x6A, 0x87 },
	{ 0x28, 0x92 },
	{ 0x03, 0x80 },
	{ 0x04, 0x80 },
	{ 0x05, 0x04 },
	{ 0x57, 0x23 },
	{ 0x68, 0x00 },
	{ 0x1A, 0x83 },
	{ 0x81, 0x01 },
	RN6752_SELECT_PAGE(0x09),
	{ 0x00, 0x03 },
	{ 0x05, 0x31 },
	{ 0x04, 0x02 },
	RN6752_SELECT_PAGE(0x08),
	{ 0x04, 0x03 },
	{ 0x6C, 0x11 },
	{ 0x06, 0x4C },
	{ 0x21, 0x01 },
	{ 0x78, 0xC0 },
	{ 0x79, 0x03 },
	{ 0x6C, 0x01 },
	{ 0x04, 0x00 },
	RN6752_SELECT_PAGE(0x0A),
	{ 0x6C, 0x10 },
};

/* Interface values handed to the framework's bus calls at power on. */
#define RN6752_BUS_CLOCK_ON	4
#define RN6752_BUS_CLOCK_OFF	(-1)
#define RN6752_BUS_OPTIONS	0x4000

/* Line number that pCus_init's failure line has always carried. */
#define RN6752_INIT_FAIL_LINE	537

static int rn6752_inactive(u32 active_level)
{
	return active_level == 0 ? 1 : 0;
}

/*
 * Clocks and bus first, then the reset pulse, then the decoder out of
 * power-down.  The framework's results are not examined; always 0.
 */
int pCus_poweron(struct SensorHandle *handle, u32 pad)
{
	struct SensorIFOps *ops = handle->if_ops;

	ops->configure_bus(pad, handle->bus_mode, handle->lane_count);
	ops->set_bus_clock(pad, RN6752_BUS_CLOCK_ON);
	ops->enable_data_lanes(pad, (u16)(handle->lane_count & 0xFFFF), 1);
	ops->set_bus_options(pad, RN6752_BUS_OPTIONS, 0, 0);
	ops->set_mclk(pad, 1, handle->mclk_id);

	ops->set_reset(pad, (int)handle->reset_active_level);
	/* Reset held active long enough for the decoder to latch it. */
	CamOsMsSleep(5);
	ops->set_reset(pad, rn6752_inactive(handle->reset_active_level));
	/* Decoder leaves reset before power-down is released. */
	CamOsMsSleep(5);
	ops->set_power_down(pad,
			    rn6752_inactive(handle->power_down_active_level));
	/* Decoder settles after power-down before its registers are written. */
	CamOsMsSleep(5);
	return 0;
}

/* Power-down first, then the clock off.  Always 0. */
int pCus_poweroff(struct SensorHandle *handle, u32 pad)
{
	struct SensorIFOps *ops = handle->if_ops;

	ops->set_power_down(pad, (int)handle->power_down_active_level);
	/* Power-down takes effect before the clock stops. */
	CamOsMsSleep(1);
	ops->set_mclk(pad, 0, handle->mclk_id);
	ops->set_bus_clock(pad, RN6752_BUS_CLOCK_OFF);
	return 0;
}

/* Loads the register table; 0, or -1 (with a failure line) on a failed write. */
int pCus_init(struct SensorHandle *handle)
{
	int ret;

	rn6752_bus_lock();
	ret = rn6752_write_table(handle, rn6752_init_table,
				 ARRAY_SIZE(rn6752_init_table));
	rn6752_bus_unlock();
	if (ret) {
		CamOsPrintf("[%s:%d] retry FAIL!!\n", __func__,
			    RN6752_INIT_FAIL_LINE);
		return -1;
	}
	/* The decoder applies the new settings before it is used. */
	CamOsMsSleep(10);
	return 0;
}
