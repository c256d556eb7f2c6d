/*
 * rn6752 source detection and the raw register debugging commands.
 */
#include <linux/bug.h>		/* ARRAY_SIZE's array check, on 4.9 */
#include <linux/kernel.h>	/* ARRAY_SIZE */
#include <linux/printk.h>
#include <linux/string.h>
#include <linux/types.h>

#include "rn6752.h"

/* Codes of the status register and the formats they mean. */
struct rn6752_src_format {
	u16 code;
	u32 width;
	u32 height;
	u32 fps;
};

static const struct rn6752_src_format rn6752_src_formats[] = {
	{ 0x44, 1920, 1080, 25 },
	{ 0x45, 1920, 1080, 30 },
	{ 0x24, 1280, 720, 25 },
	{ 0x25, 1280, 720, 30 },
};

/* Sets status and, for a known code, the format; an unknown code keeps it. */
static void rn6752_decode_status(u16 code, struct SensorSrcAttr *attr)
{
	unsigned int i;

	attr->status = SENSOR_SRC_FOUND;
	for (i = 0; i < ARRAY_SIZE(rn6752_src_formats); i++) {
		if (rn6752_src_formats[i].code == code) {
			attr->width = rn6752_src_formats[i].width;
			attr->height = rn6752_src_formats[i].height;
			attr->fps = rn6752_src_formats[i].fps;
			return;
		}
	}
	attr->status = SENSOR_SRC_NONE;
}

static bool rn6752_same_source(const struct SensorSrcAttr *a,
			       const struct SensorSrcAttr *b)
{
	return a->status == b->status && a->width == b->width &&
	       a->height == b->height && a->fps == b->fps;
}

/*
 * The detection proper; the caller holds the bus lock, so that the page
 * selected stays selected for every reading.
 */
static void rn6752_detect_source(struct SensorHandle *handle,
				 struct SensorSrcAttr *attr)
{
	struct SensorSrcAttr reference;
	bool confirmed = false;
	u16 reading = 0;
	int readings;

	if (rn6752_select_page(handle, RN6752_PAGE_STATUS)) {
		attr->status = SENSOR_SRC_NONE;
		return;
	}

	memset(&reference, 0, sizeof(reference));
	/* Back-to-back readings: the status register needs no pause. */
	for (readings = 0; readings < RN6752_SRC_MAX_READINGS; readings++) {
		if (rn6752_read(handle, RN6752_REG_STATUS, &reading)) {
			attr->status = SENSOR_SRC_NONE;
			return;
		}
		rn6752_decode_status(reading, attr);
		if (!rn6752_same_source(attr, &reference)) {
			reference = *attr;
			confirmed = false;
			continue;
		}
		if (confirmed)
			return;
		confirmed = true;
	}

	attr->status = SENSOR_SRC_NONE;
	CamOsPrintf("[%s] input format not stable after %d readings\n",
		    "pCus_BT656_GetSrcAttr", RN6752_SRC_MAX_READINGS);
}

/*
 * Reads the decoder's status until three readings in a row agree, and
 * reports the format in attr (status SENSOR_SRC_FOUND with width, height and
 * frame rate, or SENSOR_SRC_NONE).  A bus failure, or no agreement within
 * RN6752_SRC_MAX_READINGS readings, reports SENSOR_SRC_NONE.  Always 0.
 */
int pCus_BT656_GetSrcAttr(struct SensorHandle *handle, u32 plane,
			  struct SensorSrcAttr *attr)
{
	rn6752_bus_lock();
	rn6752_detect_source(handle, attr);
	rn6752_bus_unlock();
	return 0;
}

/* A debugging write: its result is the caller's to check on the chip. */
static void rn6752_cmd_write_reg(struct SensorHandle *handle, const u16 *arg)
{
	u16 reg = *arg & 0xFF;
	u16 value = *arg >> 8;

	rn6752_bus_lock();
	rn6752_write(handle, reg, value);
	rn6752_bus_unlock();
}

/* Registers 1 to 5 of the page selected last, read in one conversation. */
static void rn6752_cmd_read_regs(struct SensorHandle *handle, u8 *out)
{
	u8 data[RN6752_READ_REGS_COUNT];
	unsigned int i;
	u16 value;

	rn6752_bus_lock();
	for (i = 0; i < RN6752_READ_REGS_COUNT; i++) {
		value = 0;
		/* A failed read gives 0, whatever the bus left behind. */
		if (rn6752_read(handle, (u16)(RN6752_REG_READBACK_FIRST + i),
				&value))
			value = 0;
		data[i] = (u8)(value & 0xFF);
	}
	rn6752_bus_unlock();
	printk("###data[0]=0x%x\n", data[0]);
	printk("###data[1]=0x%x\n", data[1]);
	printk("###data[2]=0x%x\n", data[2]);
	printk("###data[3]=0x%x\n", data[3]);
	printk("###data[4]=0x%x\n", data[4]);
	memcpy(out, data, sizeof(data));
}

/*
 * Debugging commands: RN6752_CMD_WRITE_REG writes one register,
 * RN6752_CMD_READ_REGS reads registers 1 to 5.  0 for those two (bus
 * failures are not reported), -1 for any other command or a null argument.
 */
int pCus_CustDefineFunction(struct SensorHandle *handle, int cmd, void *arg)
{
	printk("##############ttt\n");

	switch (cmd) {
	case RN6752_CMD_WRITE_REG:
		if (!arg)
			break;
		rn6752_cmd_write_reg(handle, arg);
		return 0;
	case RN6752_CMD_READ_REGS:
		if (!arg)
			break;
		rn6752_cmd_read_regs(handle, arg);
		return 0;
	default:
		printk("#####cmd id error\n");
		return -1;
	}
	CamOsPrintf("[%s] command %d needs an argument\n", __func__, cmd);
	return -1;
}
