/*
 * rn6752 analog HD video decoder: the module's functions shared between its
 * source files, and the callbacks it puts into each pad's SensorHandle.
 */
#ifndef RN6752_H
#define RN6752_H

#include <linux/types.h>

#include "sensor_framework.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One register table entry; RN6752_REG_SLEEP as register means "sleep value ms". */
struct rn6752_reg {
	u16 reg;
	u16 value;
};

#define RN6752_REG_SLEEP	0xFFFF

/*
 * Decoder registers.  The page register is there in every page; a value
 * written to it selects the page that later register numbers fall in.
 */
#define RN6752_REG_PAGE		0xFF
#define RN6752_PAGE_STATUS	0x00	/* the page of the status register */
/* A register table entry that selects page for the entries after it. */
#define RN6752_SELECT_PAGE(page)	{ RN6752_REG_PAGE, (page) }
#define RN6752_REG_STATUS	0x00	/* detected input format, when read */
/* Registers 1 to 5 of the current page, read back by RN6752_CMD_READ_REGS. */
#define RN6752_REG_READBACK_FIRST	0x01

/* Attempts per register write before pCus_init gives up. */
#define RN6752_WRITE_ATTEMPTS	10
/* Readings that source detection makes at most before it reports no source. */
#define RN6752_SRC_MAX_READINGS	100

/* Custom commands of pCus_CustDefineFunction. */
#define RN6752_CMD_WRITE_REG	0	/* arg: u16, low byte register, high byte value */
#define RN6752_CMD_READ_REGS	1	/* arg: u8[5], receives registers 1 to 5 */
#define RN6752_READ_REGS_COUNT	5

/* Handle initialiser that the module registers for each selected pad. */
int rn6752_cus_camsensor_init_handle(struct SensorHandle *handle);

/*
 * The decoder's bus (rn6752_bus.c).  Register accesses return 0 on success.
 * The four pads share one decoder and its page register: hold the bus lock
 * from a page selection to the last access that depends on it.
 */
void rn6752_bus_lock(void);
void rn6752_bus_unlock(void);
int rn6752_write(struct SensorHandle *handle, u16 reg, u16 value);
int rn6752_read(struct SensorHandle *handle, u16 reg, u16 *value);
int rn6752_select_page(struct SensorHandle *handle, u16 page);
/*
 * Writes a register table in order, each write with retries; 0, or -1
 * after a write failed for good.  The caller holds the bus lock.
 */
int rn6752_write_table(struct SensorHandle *handle,
		       const struct rn6752_reg *table, unsigned int count);

/* Power and register loading. */
int pCus_poweron(struct SensorHandle *handle, u32 pad);
int pCus_poweroff(struct SensorHandle *handle, u32 pad);
int pCus_init(struct SensorHandle *handle);

/* Source detection and debugging commands. */
int pCus_BT656_GetSrcAttr(struct SensorHandle *handle, u32 plane,
			  struct SensorSrcAttr *attr);
int pCus_CustDefineFunction(struct SensorHandle *handle, int cmd, void *arg);

/* Callbacks with fixed answers. */
int rn6752_cus_camsensor_release_handle(struct SensorHandle *handle);
int rn6752_SetPatternMode(struct SensorHandle *handle, u32 mode);
int pCus_GetSensorID(struct SensorHandle *handle, u32 *id);
int pCus_GetVideoRes(struct SensorHandle *handle, u32 res_idx,
		     struct SensorVideoRes **res);
int pCus_GetCurVideoRes(struct SensorHandle *handle, u32 *cur_idx,
			struct SensorVideoRes **res);
int pCus_SetVideoRes(struct SensorHandle *handle, u32 res_idx);
int pCus_GetOrien(struct SensorHandle *handle, u32 *orien);
int pCus_SetOrien(struct SensorHandle *handle, u32 orien);
int pCus_AEStatusNotify(struct SensorHandle *handle, int status);
int pCus_GetAEUSecs(struct SensorHandle *handle, u32 *usecs);
int pCus_SetAEUSecs(struct SensorHandle *handle, u32 usecs);
int pCus_GetAEGain(struct SensorHandle *handle, u32 *gain);
int pCus_SetAEGain(struct SensorHandle *handle, u32 gain);
int pCus_GetAEMinMaxUSecs(struct SensorHandle *handle, u32 *min, u32 *max);
int pCus_GetAEMinMaxGain(struct SensorHandle *handle, u32 *min, u32 *max);
int pCus_GetFPS(struct SensorHandle *handle);
int pCus_SetFPS(struct SensorHandle *handle, u32 fps);
int pCus_SetAEGain_cal(struct SensorHandle *handle, u32 gain);
int pCus_setCaliData_gain_linearity(struct SensorHandle *handle, void *data,
				    u32 count);
int rn6752_GetShutterInfo(struct SensorHandle *handle,
			  struct SensorShutterInfo *info);
int pCus_GetVideoResNum(struct SensorHandle *handle, u32 *count);

#ifdef __cplusplus
}
#endif

#endif /* RN6752_H */
