/*
 * The rn6752's I2C bus: every register access of the module goes through
 * rn6752_read and rn6752_write, and a page selection through
 * rn6752_select_page.
 *
 * The four sensor pads are four inputs of one decoder, and register numbers
 * mean something only within the page that register 0xFF last selected,
 * whichever pad's callback selected it.  A callback that selects a page, or
 * relies on the page selected, holds the decoder's bus lock from the
 * selection to its last access in that page, so that a callback on another
 * pad cannot switch the page in between.
 */
#include <linux/mutex.h>
#include <linux/types.h>

#include "rn6752.h"

/* Sleep between two attempts of a failed register write. */
#define RN6752_WRITE_RETRY_MS	10

/* The module drives one decoder; this lock orders its bus conversations. */
static DEFINE_MUTEX(rn6752_bus_mutex);

void rn6752_bus_lock(void)
{
	mutex_lock(&rn6752_bus_mutex);
}

void rn6752_bus_unlock(void)
{
	mutex_unlock(&rn6752_bus_mutex);
}

int rn6752_write(struct SensorHandle *handle, u16 reg, u16 value)
{
	struct SensorI2COps *i2c = handle->i2c_ops;

	return i2c->write_reg(i2c, &handle->i2c_cfg, reg, value);
}

int rn6752_read(struct SensorHandle *handle, u16 reg, u16 *value)
{
	struct SensorI2COps *i2c = handle->i2c_ops;

	return i2c->read_reg(i2c, &handle->i2c_cfg, reg, value);
}

int rn6752_select_page(struct SensorHandle *handle, u16 page)
{
	return rn6752_write(handle, RN6752_REG_PAGE, page);
}

/* Up to RN6752_WRITE_ATTEMPTS attempts; 0 at the first that succeeds, else -1. */
static int rn6752_write_with_retry(struct SensorHandle *handle,
				   const struct rn6752_reg *entry)
{
	int attempt;

	for (attempt = 1; attempt <= RN6752_WRITE_ATTEMPTS; attempt++) {
		if (rn6752_write(handle, entry->reg, entry->value) == 0)
			return 0;
		/* The bus or the decoder was busy; give it time before the next try. */
		if (attempt < RN6752_WRITE_ATTEMPTS)
			CamOsMsSleep(RN6752_WRITE_RETRY_MS);
	}
	return -1;
}

/*
 * Writes table entries in order, each with up to RN6752_WRITE_ATTEMPTS
 * attempts; a RN6752_REG_SLEEP entry sleeps value ms instead.  Returns 0, or
 * -1 at the first write that failed for good (later entries not written).
 * The table selects its own pages, so the caller holds the bus lock.
 */
int rn6752_write_table(struct SensorHandle *handle,
		       const struct rn6752_reg *table, unsigned int count)
{
	unsigned int i;

	for (i = 0; i < count; i++) {
		if (table[i].reg == RN6752_REG_SLEEP) {
			/* A pause that the table itself asks for. */
			CamOsMsSleep(table[i].value);
			continue;
		}
		if (rn6752_write_with_retry(handle, &table[i]))
			return -1;
	}
	return 0;
}
