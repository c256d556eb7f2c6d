/*
 * The sensor framework and camera OS wrapper as vdec_snr_drv sees them.
 *
 * Both are other kernel modules; their functions are resolved when this
 * module is loaded.  The records are the framework's: on the 32-bit board
 * every byte offset below is fixed (and checked at compile time), on 64-bit
 * builds the same declarations hold wider pointers.
 *
 * Words are 32 bits, little-endian.  Fields named framework_* or reserved_*
 * belong to the framework: the module never writes them.
 */
#ifndef SENSOR_FRAMEWORK_H
#define SENSOR_FRAMEWORK_H

#include <linux/types.h>
#include <linux/stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SensorHandle;

/* I2C bus settings of one pad; only the framework's I2C operations read them. */
struct SensorI2CConfig {
	u32 data_format;	/* 0 */
	u32 mode;		/* 4 */
	u32 speed;		/* 8 */
	u16 slave_address;	/* 12: 8-bit bus address */
	u16 reserved;		/* 14 */
};

/*
 * The framework's I2C operations.  Each takes the table's own address first
 * and returns 0 on success.
 */
struct SensorI2COps {
	int (*reserved_slot0)(struct SensorI2COps *ops);
	int (*reserved_slot1)(struct SensorI2COps *ops);
	int (*reserved_slot2)(struct SensorI2COps *ops);
	int (*reserved_slot3)(struct SensorI2COps *ops);
	int (*reserved_slot4)(struct SensorI2COps *ops);
	int (*write_reg)(struct SensorI2COps *ops, struct SensorI2CConfig *cfg,
			 u16 reg, u16 value);			/* slot 5 */
	int (*read_reg)(struct SensorI2COps *ops, struct SensorI2CConfig *cfg,
			u16 reg, u16 *value);			/* slot 6 */
};

/*
 * The framework's pad interface operations: control lines, clock and bus.
 * Each takes the pad number first; the module does not examine results.
 */
struct SensorIFOps {
	int (*reserved_slot0)(u32 pad);
	int (*reserved_slot1)(u32 pad);
	int (*set_power_down)(u32 pad, int level);		/* slot 2 */
	int (*set_reset)(u32 pad, int level);			/* slot 3 */
	int (*set_mclk)(u32 pad, int on, u32 mclk_id);		/* slot 4 */
	int (*reserved_slot5)(u32 pad);
	int (*reserved_slot6)(u32 pad);
	int (*configure_bus)(u32 pad, u32 bus_mode, u32 lane_count);	/* slot 7 */
	int (*set_bus_clock)(u32 pad, int clock);		/* slot 8 */
	int (*enable_data_lanes)(u32 pad, u16 lane_count, int enable); /* slot 9 */
	int (*set_bus_options)(u32 pad, u32 options, u32 arg1, u32 arg2); /* slot 10 */
};

#define SENSOR_VIDEO_RES_TEXT_LEN	32
#define SENSOR_RES_TABLE_LEN		12
#define SENSOR_MODEL_NAME_LEN		36

/* One video resolution that the sensor offers (64 bytes). */
struct SensorVideoRes {
	u32 width;		/* 0 */
	u32 height;		/* 4 */
	u32 max_fps;		/* 8 */
	u32 min_fps;		/* 12 */
	u32 crop_x;		/* 16 */
	u32 crop_y;		/* 20 */
	u32 output_width;	/* 24 */
	u32 output_height;	/* 28 */
	char text[SENSOR_VIDEO_RES_TEXT_LEN];	/* 32: e.g. "1920x1080" */
};

/* Source detection result, filled by the sensor for the framework (24 bytes). */
struct SensorSrcAttr {
	u32 status;		/* 0: SENSOR_SRC_* */
	u32 reserved[2];	/* 4: never written by the sensor */
	u32 width;		/* 12: pixels */
	u32 height;		/* 16: lines */
	u32 fps;		/* 20: frames per second */
};

#define SENSOR_SRC_NONE		1	/* no known format (or a bus failure) */
#define SENSOR_SRC_FOUND	2	/* a known format was recognised */

/* Shutter limits reported to the framework (16 bytes). */
struct SensorShutterInfo {
	u32 framework_word0;	/* 0: left as the framework set it */
	u32 max_shutter;	/* 4 */
	u32 min_shutter;	/* 8 */
	u32 shutter_step;	/* 12 */
};

/* The per-pad block that the module allocates and registers (108 bytes). */
struct SensorPrivateData {
	u8 reserved0[56];
	u32 frame_lines;	/* 56 */
	u8 reserved1[28];
	u32 frame_rate;		/* 88 */
	u8 reserved2[12];
	u8 ae_notify_flag;	/* 104 */
	u8 reserved3[3];
};

/* Handle initialiser registered per pad; 0 on success, -1 on failure. */
typedef int (*SensorInitHandleFn)(struct SensorHandle *handle);

/*
 * One pad's sensor record.  The framework owns it and sets private_data,
 * i2c_ops and if_ops before it calls the initialiser or any callback.
 */
struct SensorHandle {
	u32 framework_word0;				/* 0 */
	char model_name[SENSOR_MODEL_NAME_LEN];		/* 4 */
	struct SensorPrivateData *private_data;		/* 40 */
	u32 framework_word44;				/* 44 */
	struct SensorI2CConfig i2c_cfg;			/* 48 */
	struct SensorI2COps *i2c_ops;			/* 64 */
	struct SensorIFOps *if_ops;			/* 68 */

	/* Attribute words: fixed values for the framework. */
	u32 attr_72;
	u32 attr_76;
	u32 attr_80;
	u32 attr_84;
	u32 reset_active_level;				/* 88 */
	u32 power_down_active_level;			/* 92 */
	u32 attr_96;
	u32 attr_100;
	u32 attr_104;
	u32 attr_108;
	u32 attr_112;
	u32 attr_116;
	u32 bus_mode;		/* 120: handed to configure_bus at power on */
	u32 attr_124;
	u32 attr_128;
	u32 attr_132;
	u32 framework_word136;
	u32 framework_word140;

	u32 res_count;					/* 144 */
	u32 res_current;				/* 148 */
	struct SensorVideoRes res_table[SENSOR_RES_TABLE_LEN];	/* 152 */

	u32 lane_count;		/* 920: handed to the bus calls at power on */
	u32 attr_924;
	u32 attr_928;
	u32 attr_932;
	u32 framework_word936;
	u32 attr_940;
	u32 attr_944;
	u32 framework_word948;
	u32 framework_word952;
	u32 framework_word956;
	u32 mclk_id;		/* 960: handed to set_mclk */
	u32 attr_964;
	u32 framework_word968;

	/* Callback slots (972): the framework calls them with the handle first. */
	int (*poweron)(struct SensorHandle *handle, u32 pad);
	int (*poweroff)(struct SensorHandle *handle, u32 pad);
	int (*init)(struct SensorHandle *handle);
	int (*reserved_slot984)(struct SensorHandle *handle);
	int (*release)(struct SensorHandle *handle);
	int (*reserved_slot992)(struct SensorHandle *handle);
	int (*reserved_slot996)(struct SensorHandle *handle);
	int (*set_pattern_mode)(struct SensorHandle *handle, u32 mode);
	int (*get_sensor_id)(struct SensorHandle *handle, u32 *id);
	int (*get_video_res)(struct SensorHandle *handle, u32 res_idx,
			     struct SensorVideoRes **res);
	int (*get_cur_video_res)(struct SensorHandle *handle, u32 *cur_idx,
				 struct SensorVideoRes **res);
	int (*set_video_res)(struct SensorHandle *handle, u32 res_idx);
	int (*get_orien)(struct SensorHandle *handle, u32 *orien);
	int (*set_orien)(struct SensorHandle *handle, u32 orien);
	int (*reserved_slot1028)(struct SensorHandle *handle);
	int (*ae_status_notify)(struct SensorHandle *handle, int status);
	int (*get_ae_usecs)(struct SensorHandle *handle, u32 *usecs);
	int (*set_ae_usecs)(struct SensorHandle *handle, u32 usecs);
	int (*get_ae_gain)(struct SensorHandle *handle, u32 *gain);
	int (*set_ae_gain)(struct SensorHandle *handle, u32 gain);
	int (*get_ae_min_max_usecs)(struct SensorHandle *handle, u32 *min,
				    u32 *max);
	int (*get_ae_min_max_gain)(struct SensorHandle *handle, u32 *min,
				   u32 *max);
	int (*get_fps)(struct SensorHandle *handle);
	int (*set_fps)(struct SensorHandle *handle, u32 fps);
	int (*set_ae_gain_cal)(struct SensorHandle *handle, u32 gain);
	int (*set_cali_data_gain_linearity)(struct SensorHandle *handle,
					    void *data, u32 count);
	int (*get_shutter_info)(struct SensorHandle *handle,
				struct SensorShutterInfo *info);
	int (*get_video_res_num)(struct SensorHandle *handle, u32 *count);
	int (*cust_define_function)(struct SensorHandle *handle, int cmd,
				    void *arg);
	int (*reserved_slot1088)(struct SensorHandle *handle);
	int (*bt656_get_src_attr)(struct SensorHandle *handle, u32 plane,
				  struct SensorSrcAttr *attr);
};

/* Record versions the module fills: (major, minor). */
#define SENSOR_HANDLE_VER_MAJOR	2
#define SENSOR_HANDLE_VER_MINOR	2
#define SENSOR_IF_VER_MAJOR	2
#define SENSOR_IF_VER_MINOR	1
#define SENSOR_I2C_VER_MAJOR	1
#define SENSOR_I2C_VER_MINOR	1

/* A version check refuses with exactly this result; anything else accepts. */
#define SENSOR_VER_REFUSED	(-1)

#define SENSOR_PAD_COUNT	4

/* Framework exports.  Registration results are not examined by the module. */
int DrvSensorHandleVer(int major, int minor);
int DrvSensorIFVer(int major, int minor);
int DrvSensorI2CVer(int major, int minor);
int DrvRegisterSensorDriverEx(u32 pad, SensorInitHandleFn init_handle,
			      void *private_data);
int DrvRegisterSensorI2CSlaveID(u32 pad, u32 slave_id);
int DrvSensorRelease(u32 pad);

/* Camera OS wrapper exports (kernel side). */
void *CamOsMemAlloc(u32 size);
void CamOsMemRelease(void *ptr);
void CamOsMsSleep(u32 msecs);
void CamOsPrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

/*
 * Layout checks.  Offsets are the board's, so they are checked where
 * pointers have 32 bits; records without pointers are checked everywhere.
 */
#ifdef __cplusplus
#define SENSOR_LAYOUT_ASSERT(cond, what) static_assert(cond, what)
#else
#define SENSOR_LAYOUT_ASSERT(cond, what) _Static_assert(cond, what)
#endif

#define SENSOR_CHECK_OFFSET(type, field, off) \
	SENSOR_LAYOUT_ASSERT(offsetof(struct type, field) == (off), \
			     #type "." #field " at " #off)

SENSOR_LAYOUT_ASSERT(sizeof(struct SensorI2CConfig) == 16, "SensorI2CConfig size");
SENSOR_CHECK_OFFSET(SensorI2CConfig, speed, 8);
SENSOR_CHECK_OFFSET(SensorI2CConfig, slave_address, 12);
SENSOR_LAYOUT_ASSERT(sizeof(struct SensorVideoRes) == 64, "SensorVideoRes size");
SENSOR_CHECK_OFFSET(SensorVideoRes, output_width, 24);
SENSOR_CHECK_OFFSET(SensorVideoRes, text, 32);
SENSOR_LAYOUT_ASSERT(sizeof(struct SensorSrcAttr) == 24, "SensorSrcAttr size");
SENSOR_CHECK_OFFSET(SensorSrcAttr, width, 12);
SENSOR_CHECK_OFFSET(SensorSrcAttr, fps, 20);
SENSOR_LAYOUT_ASSERT(sizeof(struct SensorShutterInfo) == 16, "SensorShutterInfo size");
SENSOR_CHECK_OFFSET(SensorShutterInfo, max_shutter, 4);
SENSOR_LAYOUT_ASSERT(sizeof(struct SensorPrivateData) == 108, "SensorPrivateData size");
SENSOR_CHECK_OFFSET(SensorPrivateData, frame_lines, 56);
SENSOR_CHECK_OFFSET(SensorPrivateData, frame_rate, 88);
SENSOR_CHECK_OFFSET(SensorPrivateData, ae_notify_flag, 104);

#if __SIZEOF_POINTER__ == 4
SENSOR_CHECK_OFFSET(SensorI2COps, write_reg, 5 * 4);
SENSOR_CHECK_OFFSET(SensorI2COps, read_reg, 6 * 4);
SENSOR_CHECK_OFFSET(SensorIFOps, set_power_down, 2 * 4);
SENSOR_CHECK_OFFSET(SensorIFOps, set_reset, 3 * 4);
SENSOR_CHECK_OFFSET(SensorIFOps, set_mclk, 4 * 4);
SENSOR_CHECK_OFFSET(SensorIFOps, configure_bus, 7 * 4);
SENSOR_CHECK_OFFSET(SensorIFOps, set_bus_clock, 8 * 4);
SENSOR_CHECK_OFFSET(SensorIFOps, enable_data_lanes, 9 * 4);
SENSOR_CHECK_OFFSET(SensorIFOps, set_bus_options, 10 * 4);

SENSOR_CHECK_OFFSET(SensorHandle, model_name, 4);
SENSOR_CHECK_OFFSET(SensorHandle, private_data, 40);
SENSOR_CHECK_OFFSET(SensorHandle, framework_word44, 44);
SENSOR_CHECK_OFFSET(SensorHandle, i2c_cfg, 48);
SENSOR_CHECK_OFFSET(SensorHandle, i2c_ops, 64);
SENSOR_CHECK_OFFSET(SensorHandle, if_ops, 68);
SENSOR_CHECK_OFFSET(SensorHandle, attr_72, 72);
SENSOR_CHECK_OFFSET(SensorHandle, attr_76, 76);
SENSOR_CHECK_OFFSET(SensorHandle, attr_80, 80);
SENSOR_CHECK_OFFSET(SensorHandle, attr_84, 84);
SENSOR_CHECK_OFFSET(SensorHandle, reset_active_level, 88);
SENSOR_CHECK_OFFSET(SensorHandle, power_down_active_level, 92);
SENSOR_CHECK_OFFSET(SensorHandle, attr_96, 96);
SENSOR_CHECK_OFFSET(SensorHandle, attr_100, 100);
SENSOR_CHECK_OFFSET(SensorHandle, attr_104, 104);
SENSOR_CHECK_OFFSET(SensorHandle, attr_108, 108);
SENSOR_CHECK_OFFSET(SensorHandle, attr_112, 112);
SENSOR_CHECK_OFFSET(SensorHandle, attr_116, 116);
SENSOR_CHECK_OFFSET(SensorHandle, bus_mode, 120);
SENSOR_CHECK_OFFSET(SensorHandle, attr_124, 124);
SENSOR_CHECK_OFFSET(SensorHandle, attr_128, 128);
SENSOR_CHECK_OFFSET(SensorHandle, attr_132, 132);
SENSOR_CHECK_OFFSET(SensorHandle, framework_word136, 136);
SENSOR_CHECK_OFFSET(SensorHandle, res_count, 144);
SENSOR_CHECK_OFFSET(SensorHandle, res_current, 148);
SENSOR_CHECK_OFFSET(SensorHandle, res_table, 152);
SENSOR_CHECK_OFFSET(SensorHandle, lane_count, 920);
SENSOR_CHECK_OFFSET(SensorHandle, attr_924, 924);
SENSOR_CHECK_OFFSET(SensorHandle, attr_928, 928);
SENSOR_CHECK_OFFSET(SensorHandle, attr_932, 932);
SENSOR_CHECK_OFFSET(SensorHandle, framework_word936, 936);
SENSOR_CHECK_OFFSET(SensorHandle, attr_940, 940);
SENSOR_CHECK_OFFSET(SensorHandle, attr_944, 944);
SENSOR_CHECK_OFFSET(SensorHandle, framework_word948, 948);
SENSOR_CHECK_OFFSET(SensorHandle, mclk_id, 960);
SENSOR_CHECK_OFFSET(SensorHandle, attr_964, 964);
SENSOR_CHECK_OFFSET(SensorHandle, framework_word968, 968);
SENSOR_CHECK_OFFSET(SensorHandle, poweron, 972);
SENSOR_CHECK_OFFSET(SensorHandle, poweroff, 976);
SENSOR_CHECK_OFFSET(SensorHandle, init, 980);
SENSOR_CHECK_OFFSET(SensorHandle, reserved_slot984, 984);
SENSOR_CHECK_OFFSET(SensorHandle, release, 988);
SENSOR_CHECK_OFFSET(SensorHandle, reserved_slot992, 992);
SENSOR_CHECK_OFFSET(SensorHandle, reserved_slot996, 996);
SENSOR_CHECK_OFFSET(SensorHandle, set_pattern_mode, 1000);
SENSOR_CHECK_OFFSET(SensorHandle, get_sensor_id, 1004);
SENSOR_CHECK_OFFSET(SensorHandle, get_video_res, 1008);
SENSOR_CHECK_OFFSET(SensorHandle, get_cur_video_res, 1012);
SENSOR_CHECK_OFFSET(SensorHandle, set_video_res, 1016);
SENSOR_CHECK_OFFSET(SensorHandle, get_orien, 1020);
SENSOR_CHECK_OFFSET(SensorHandle, set_orien, 1024);
SENSOR_CHECK_OFFSET(SensorHandle, reserved_slot1028, 1028);
SENSOR_CHECK_OFFSET(SensorHandle, ae_status_notify, 1032);
SENSOR_CHECK_OFFSET(SensorHandle, get_ae_usecs, 1036);
SENSOR_CHECK_OFFSET(SensorHandle, set_ae_usecs, 1040);
SENSOR_CHECK_OFFSET(SensorHandle, get_ae_gain, 1044);
SENSOR_CHECK_OFFSET(SensorHandle, set_ae_gain, 1048);
SENSOR_CHECK_OFFSET(SensorHandle, get_ae_min_max_usecs, 1052);
SENSOR_CHECK_OFFSET(SensorHandle, get_ae_min_max_gain, 1056);
SENSOR_CHECK_OFFSET(SensorHandle, get_fps, 1060);
SENSOR_CHECK_OFFSET(SensorHandle, set_fps, 1064);
SENSOR_CHECK_OFFSET(SensorHandle, set_ae_gain_cal, 1068);
SENSOR_CHECK_OFFSET(SensorHandle, set_cali_data_gain_linearity, 1072);
SENSOR_CHECK_OFFSET(SensorHandle, get_shutter_info, 1076);
SENSOR_CHECK_OFFSET(SensorHandle, get_video_res_num, 1080);
SENSOR_CHECK_OFFSET(SensorHandle, cust_define_function, 1084);
SENSOR_CHECK_OFFSET(SensorHandle, reserved_slot1088, 1088);
SENSOR_CHECK_OFFSET(SensorHandle, bt656_get_src_attr, 1092);
SENSOR_LAYOUT_ASSERT(sizeof(struct SensorHandle) == 1096, "SensorHandle size");
#endif

#endif /* SENSOR_FRAMEWORK_H */
