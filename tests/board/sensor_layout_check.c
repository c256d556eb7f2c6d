/* Compiles vdec_snr_drv's view of the sensor framework for this target, so
 * that the board build checks every offset of the framework's records for
 * the 32-bit ABI (the checks live in the header). */
#include "sensor_framework.h"
