/*
 * rn6752 handle initialisation: describes the decoder to the sensor
 * framework and fills the callback slots.  Also the callbacks whose answers
 * are fixed for this decoder.
 */
#include <linux/string.h>
#include <linux/types.h>

#include "rn6752.h"

#define RN6752_MODEL_NAME	"rn6752_MIPI"
#define RN6752_RES_TEXT		"1920x1080"
#define RN6752_WIDTH		1920
#define RN6752_HEIGHT		1080

_Static_assert(sizeof(RN6752_MODEL_NAME) <= SENSOR_MODEL_NAME_LEN,
	       "model name fits its field");
_Static_assert(sizeof(RN6752_RES_TEXT) <= SENSOR_VIDEO_RES_TEXT_LEN,
	       "resolution text fits its field");

/* The decoder's I2C settings; only the framework's I2C operations read them. */
#define RN6752_I2C_DATA_FORMAT	1
#define RN6752_I2C_MODE		0
#define RN6752_I2C_SPEED	20000
#define RN6752_I2C_ADDRESS	0x5A	/* 8-bit form of the 7-bit address 0x2D */

/* Control lines, both active high, and the pad's bus as power on sets it up. */
#define RN6752_RESET_ACTIVE_LEVEL	1
#define RN6752_POWER_DOWN_ACTIVE_LEVEL	1
#define RN6752_BUS_MODE		1
#define RN6752_LANE_COUNT	2
#define RN6752_MCLK_ID		0

/* Exposure limits in microseconds, gain limits in 1/1024 steps. */
#define RN6752_AE_MIN_USECS	1
#define RN6752_AE_MAX_USECS	250000
#define RN6752_AE_MIN_GAIN	1024
#define RN6752_AE_MAX_GAIN	0x2C400

static void rn6752_fill_attributes(struct SensorHandle *handle)
{
	struct SensorVideoRes *res = &handle->res_table[0];

	/*
	 * The texts are copied with their terminating zero and no more: the
	 * bytes after them stay as the framework left them.
	 */
	memcpy(handle->model_name, RN6752_MODEL_NAME, sizeof(RN6752_MODEL_NAME));

	handle->i2c_cfg.data_format = RN6752_I2C_DATA_FORMAT;
	handle->i2c_cfg.mode = RN6752_I2C_MODE;
	handle->i2c_cfg.speed = RN6752_I2C_SPEED;
	handle->i2c_cfg.slave_address = RN6752_I2C_ADDRESS;

	handle->attr_72 = 2;
	handle->attr_76 = 2;
	handle->attr_80 = 1;
	handle->attr_84 = 1;
	handle->reset_active_level = RN6752_RESET_ACTIVE_LEVEL;
	handle->power_down_active_level = RN6752_POWER_DOWN_ACTIVE_LEVEL;
	handle->attr_96 = 0;
	handle->attr_100 = 0;
	handle->attr_104 = 0;
	handle->attr_108 = 1;
	handle->attr_112 = 0;
	handle->attr_116 = 0;
	handle->bus_mode = RN6752_BUS_MODE;
	handle->attr_124 = 2;
	handle->attr_128 = 5;
	handle->attr_132 = 0;

	/* One resolution: 1920x1080 at up to 25 frames per second. */
	handle->res_count = 1;
	handle->res_current = 0;
	res->width = RN6752_WIDTH;
	res->height = RN6752_HEIGHT;
	res->max_fps = 25;
	res->min_fps = 8;
	res->crop_x = 0;
	res->crop_y = 0;
	res->output_width = RN6752_WIDTH;
	res->output_height = RN6752_HEIGHT;
	memcpy(res->text, RN6752_RES_TEXT, sizeof(RN6752_RES_TEXT));

	handle->lane_count = RN6752_LANE_COUNT;
	handle->attr_924 = 0;
	handle->attr_928 = 0;
	handle->attr_932 = 0;
	handle->attr_940 = 9;
	handle->attr_944 = 0;
	handle->mclk_id = RN6752_MCLK_ID;
	handle->attr_964 = 1024;
}

static void rn6752_fill_callbacks(struct SensorHandle *handle)
{
	handle->poweron = pCus_poweron;
	handle->poweroff = pCus_poweroff;
	handle->init = pCus_init;
	handle->release = rn6752_cus_camsensor_release_handle;
	handle->set_pattern_mode = rn6752_SetPatternMode;
	handle->get_sensor_id = pCus_GetSensorID;
	handle->get_video_res = pCus_GetVideoRes;
	handle->get_cur_video_res = pCus_GetCurVideoRes;
	handle->set_video_res = pCus_SetVideoRes;
	handle->get_orien = pCus_GetOrien;
	handle->set_orien = pCus_SetOrien;
	handle->ae_status_notify = pCus_AEStatusNotify;
	handle->get_ae_usecs = pCus_GetAEUSecs;
	handle->set_ae_usecs = pCus_SetAEUSecs;
	handle->get_ae_gain = pCus_GetAEGain;
	handle->set_ae_gain = pCus_SetAEGain;
	handle->get_ae_min_max_usecs = pCus_GetAEMinMaxUSecs;
	handle->get_ae_min_max_gain = pCus_GetAEMinMaxGain;
	handle->get_fps = pCus_GetFPS;
	handle->set_fps = pCus_SetFPS;
	handle->set_ae_gain_cal = pCus_SetAEGain_cal;
	handle->set_cali_data_gain_linearity = pCus_setCaliData_gain_linearity;
	handle->get_shutter_info = rn6752_GetShutterInfo;
	handle->get_video_res_num = pCus_GetVideoResNum;
	handle->cust_define_function = pCus_CustDefineFunction;
	handle->bt656_get_src_attr = pCus_BT656_GetSrcAttr;
}

/*
 * Fills the handle and its private block; 0, or -1 (with a failure line)
 * when the handle or its block is missing, in which case nothing is written.
 * Running it again gives the same handle.
 */
int rn6752_cus_camsensor_init_handle(struct SensorHandle *handle)
{
	struct SensorPrivateData *priv;

	if (!handle) {
		CamOsPrintf("[%s] not enough memory!\n", __func__);
		return -1;
	}
	priv = handle->private_data;
	if (!priv) {
		CamOsPrintf("[%s] Private data is empty!\n", __func__);
		return -1;
	}

	rn6752_fill_attributes(handle);
	rn6752_fill_callbacks(handle);

	priv->frame_lines = 1364;
	priv->frame_rate = 25;
	priv->ae_notify_flag = 0;
	return 0;
}

int rn6752_cus_camsensor_release_handle(struct SensorHandle *handle)
{
	return 0;
}

int rn6752_SetPatternMode(struct SensorHandle *handle, u32 mode)
{
	return 0;
}

int pCus_GetSensorID(struct SensorHandle *handle, u32 *id)
{
	return 0;
}

/* Stores the address of entry res_idx; -1 (storing nothing) past the table. */
int pCus_GetVideoRes(struct SensorHandle *handle, u32 res_idx,
		     struct SensorVideoRes **res)
{
	if (res_idx >= handle->res_count)
		return -1;
	*res = &handle->res_table[res_idx];
	return 0;
}

/* Always stores the current index; its entry only when it is in the table. */
int pCus_GetCurVideoRes(struct SensorHandle *handle, u32 *cur_idx,
			struct SensorVideoRes **res)
{
	*cur_idx = handle->res_current;
	if (handle->res_current >= handle->res_count)
		return -1;
	*res = &handle->res_table[handle->res_current];
	return 0;
}

/* The decoder has one resolution: any request selects entry 0. */
int pCus_SetVideoRes(struct SensorHandle *handle, u32 res_idx)
{
	handle->res_current = 0;
	return 0;
}

int pCus_GetOrien(struct SensorHandle *handle, u32 *orien)
{
	return 0;
}

int pCus_SetOrien(struct SensorHandle *handle, u32 orien)
{
	return 0;
}

#define RN6752_AE_STATUS_DONE	1

int pCus_AEStatusNotify(struct SensorHandle *handle, int status)
{
	struct SensorPrivateData *priv = handle->private_data;

	if (status == RN6752_AE_STATUS_DONE && priv->ae_notify_flag)
		priv->ae_notify_flag = 0;
	return 0;
}

int pCus_GetAEUSecs(struct SensorHandle *handle, u32 *usecs)
{
	return 0;
}

int pCus_SetAEUSecs(struct SensorHandle *handle, u32 usecs)
{
	return 0;
}

int pCus_GetAEGain(struct SensorHandle *handle, u32 *gain)
{
	return 0;
}

int pCus_SetAEGain(struct SensorHandle *handle, u32 gain)
{
	return 0;
}

int pCus_GetAEMinMaxUSecs(struct SensorHandle *handle, u32 *min, u32 *max)
{
	*min = RN6752_AE_MIN_USECS;
	*max = RN6752_AE_MAX_USECS;
	return 0;
}

int pCus_GetAEMinMaxGain(struct SensorHandle *handle, u32 *min, u32 *max)
{
	*min = RN6752_AE_MIN_GAIN;
	*max = RN6752_AE_MAX_GAIN;
	return 0;
}

int pCus_GetFPS(struct SensorHandle *handle)
{
	return 0;
}

int pCus_SetFPS(struct SensorHandle *handle, u32 fps)
{
	return 0;
}

int pCus_SetAEGain_cal(struct SensorHandle *handle, u32 gain)
{
	return 0;
}

int pCus_setCaliData_gain_linearity(struct SensorHandle *handle, void *data,
				    u32 count)
{
	return 0;
}

/* Word 0 of the record is the framework's and is left alone. */
int rn6752_GetShutterInfo(struct SensorHandle *handle,
			  struct SensorShutterInfo *info)
{
	info->max_shutter = 125000000;
	info->min_shutter = 150000;
	info->shutter_step = 30000;
	return 0;
}

int pCus_GetVideoResNum(struct SensorHandle *handle, u32 *count)
{
	*count = handle->res_count;
	return 0;
}
