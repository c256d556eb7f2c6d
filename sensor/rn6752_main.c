/*
 * vdec_snr_drv: module entry.  Registers the rn6752 handle initialiser with
 * the sensor framework for every pad that chmap selects, and releases those
 * pads again at unload.
 */
#include <linux/errno.h>
#include <linux/init.h>
#include <linux/kernel.h>	/* kstrtoint, kstrtouint */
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

/* Bit i selects sensor pad i; higher bits are ignored, with a line. */
static int chmap;
module_param(chmap, int, 0660);
MODULE_PARM_DESC(chmap, "VIF channel mapping");

/*
 * Byte i is the I2C slave id registered for pad i.  An int, as the kernel
 * reads one, or an unsigned number up to 0xFFFFFFFF taken as the same 32
 * bits: a pad-3 id of 0x80 or more can be written as board files write it
 * (0x80000000), or as the negative int of the same bits (-2147483648).
 * The parameter file reads the int.
 */
static int i2c_slave_id;

static int rn6752_set_slave_ids(const char *val, const struct kernel_param *kp)
{
	unsigned int bits;
	int ret;

	ret = kstrtoint(val, 0, kp->arg);
	if (ret == 0)
		return 0;
	if (kstrtouint(val, 0, &bits))
		return ret;
	*(int *)kp->arg = (int)bits;
	return 0;
}

static const struct kernel_param_ops rn6752_slave_ids_ops = {
	.set = rn6752_set_slave_ids,
	.get = param_get_int,
};
module_param_cb(i2c_slave_id, &rn6752_slave_ids_ops, &i2c_slave_id, 0660);
__MODULE_PARM_TYPE(i2c_slave_id, "int");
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

#define RN6752_PAD_BITS		((1U << SENSOR_PAD_COUNT) - 1)

/*
 * Registers one selected pad; 0, or -ENOMEM when no block could be had.  A
 * pad that the framework refuses (another driver holds it) stays its
 * owner's: its block is freed and its slave id left alone.
 */
static int rn6752_register_pad(int pad)
{
	struct SensorPrivateData *block;
	int ret;

	block = CamOsMemAlloc(sizeof(*block));
	if (!block) {
		CamOsPrintf("[%s] no memory for the private data of sensor pad %d\n",
			    "rn6752_init_driver", pad);
		return -ENOMEM;
	}
	memset(block, 0, sizeof(*block));

	ret = DrvRegisterSensorDriverEx(pad, rn6752_cus_camsensor_init_handle,
					block);
	if (ret < 0) {
		CamOsPrintf("[%s] sensor pad %d refused by the framework (%d), left to its owner\n",
			    "rn6752_init_driver", pad, ret);
		CamOsMemRelease(block);
		return 0;
	}
	DrvRegisterSensorI2CSlaveID(pad, rn6752_pad_slave_id(pad));
	printk(KERN_INFO "Connect %s linear to sensor pad %d\n",
	       "rn6752_init_driver", pad);
	rn6752_pad_private[pad] = block;
	return 0;
}

static int __init rn6752_init_driver(void)
{
	u32 ignored;
	int pad;
	int ret;

	/*
	 * A refused version ends the load with -1, the framework's failure
	 * value; the kernel passes it on as -EPERM.
	 */
	if (DrvSensorHandleVer(SENSOR_HANDLE_VER_MAJOR,
			       SENSOR_HANDLE_VER_MINOR) == SENSOR_VER_REFUSED)
		return -1;
	if (DrvSensorIFVer(SENSOR_IF_VER_MAJOR,
			   SENSOR_IF_VER_MINOR) == SENSOR_VER_REFUSED)
		return -1;
	if (DrvSensorI2CVer(SENSOR_I2C_VER_MAJOR,
			    SENSOR_I2C_VER_MINOR) == SENSOR_VER_REFUSED)
		return -1;

	ignored = (u32)chmap & ~RN6752_PAD_BITS;
	if (ignored)
		CamOsPrintf("[%s] chmap bits 0x%x select no sensor pad and are ignored\n",
			    __func__, ignored);

	for (pad = 0; pad < SENSOR_PAD_COUNT; pad++) {
		if (!((u32)chmap & (1U << pad)))
			continue;
		ret = rn6752_register_pad(pad);
		if (ret)
			goto err_release;
	}
	return 0;

err_release:
	while (--pad >= 0)
		rn6752_release_pad(pad);
	return ret;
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
