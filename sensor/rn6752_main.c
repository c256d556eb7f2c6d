/*
 * vdec_snr_drv: module entry.  Registers the rn6752 handle initialiser with
 * the sensor framework for every pad that chmap selects, and releases those
 * pads again at unload.
 */
#include <linux/init.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/printk.h>
#include <linux/stddef.h>
#include <linux/string.h>
#include <linux/types.h>

#include "rn6752.h"

/* Accepted for the board's loader scripts; nothing reads them. */
static char *mclk = "use default parameter";
module_param(mclk, charp, 0660);
MODULE_PARM_DESC(mclk, "Assign MCLK");

/* Bit i selects sensor pad i; higher bits are ignored. */
static int chmap;
module_param(chmap, int, 0660);
MODULE_PARM_DESC(chmap, "VIF channel mapping");

/* Byte i is the I2C slave id registered for pad i. */
static int i2c_slave_id;
module_param(i2c_slave_id, int, 0660);
MODULE_PARM_DESC(i2c_slave_id, "sensor i2c slave id");

static int hdr_lane_num = 4;
module_param(hdr_lane_num, int, 0660);
MODULE_PARM_DESC(hdr_lane_num, "sensor output lane number");

static int lane_num = 2;
module_param(lane_num, int, 0660);
MODULE_PARM_DESC(lane_num, "sensor output lane number");

/*
 * The block registered for each pad, null for pads not registered.  Unload
 * releases what this table holds, whatever chmap says by then.
 */
static struct SensorPrivateData *rn6752_pad_private[SENSOR_PAD_COUNT];

static void rn6752_release_pad(int pad)
{
	struct SensorPrivateData *block = rn6752_pad_private[pad];

	if (!block)
		return;
	/* The framework stops using the block once the pad is released. */
	DrvSensorRelease(pad);
	CamOsMemRelease(block);
	rn6752_pad_private[pad] = NULL;
}

static u32 rn6752_pad_slave_id(int pad)
{
	return ((u32)i2c_slave_id >> (8 * pad)) & 0xFF;
}

static int __init rn6752_init_driver(void)
{
	struct SensorPrivateData *block;
	int pad;

	if (DrvSensorHandleVer(SENSOR_HANDLE_VER_MAJOR,
			       SENSOR_HANDLE_VER_MINOR) == SENSOR_VER_REFUSED)
		return -1;
	if (DrvSensorIFVer(SENSOR_IF_VER_MAJOR,
			   SENSOR_IF_VER_MINOR) == SENSOR_VER_REFUSED)
		return -1;
	if (DrvSensorI2CVer(SENSOR_I2C_VER_MAJOR,
			    SENSOR_I2C_VER_MINOR) == SENSOR_VER_REFUSED)
		return -1;

	for (pad = 0; pad < SENSOR_PAD_COUNT; pad++) {
		if (!((u32)chmap & (1U << pad)))
			continue;

		block = CamOsMemAlloc(sizeof(*block));
		if (!block) {
			CamOsPrintf("[%s] no memory for the private data of sensor pad %d\n",
				    __func__, pad);
			goto err_release;
		}
		memset(block, 0, sizeof(*block));

		DrvRegisterSensorDriverEx(pad, rn6752_cus_camsensor_init_handle,
					  block);
		DrvRegisterSensorI2CSlaveID(pad, rn6752_pad_slave_id(pad));
		printk(KERN_INFO "Connect %s linear to sensor pad %d\n",
		       __func__, pad);
		rn6752_pad_private[pad] = block;
	}
	return 0;

err_release:
	while (--pad >= 0)
		rn6752_release_pad(pad);
	return -1;
}

static void __exit rn6752_exit_driver(void)
{
	int pad;

	for (pad = 0; pad < SENSOR_PAD_COUNT; pad++)
		rn6752_release_pad(pad);
}

module_init(rn6752_init_driver);
module_exit(rn6752_exit_driver);

MODULE_DESCRIPTION("Sensor_rn6752");
MODULE_LICENSE("Proprietary");
