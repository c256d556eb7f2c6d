// SPDX-License-Identifier: GPL-2.0
/*
 * The camera OS wrapper's kernel side: blocks, sleeps and console text.
 * Every block is kept in a table so that a free of a block that is unknown,
 * already freed or still registered with a pad is caught, and the counts of
 * blocks allocated and freed are read-only module parameters.
 */
#include <linux/delay.h>
#include <linux/export.h>
#include <linux/kernel.h>	/* vscnprintf, va_list */
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/sched.h>	/* current */
#include <linux/slab.h>
#include <linux/stddef.h>
#include <linux/string.h>
#include <linux/types.h>

#include "standin.h"

/* Bytes a fresh block holds, so that a missing zero fill shows. */
#define BLOCK_FILL 0x5A
#define BLOCKS_MAX 64

struct block_entry {
	void *addr;
	size_t size;
};

static struct block_entry blocks[BLOCKS_MAX];

static unsigned int blocks_allocated;
static unsigned int blocks_freed;
module_param(blocks_allocated, uint, 0444);
MODULE_PARM_DESC(blocks_allocated, "blocks handed out by CamOsMemAlloc");
module_param(blocks_freed, uint, 0444);
MODULE_PARM_DESC(blocks_freed, "blocks given back through CamOsMemRelease");

static unsigned int alloc_fail;
static unsigned int alloc_calls;
module_param(alloc_fail, uint, 0444);
MODULE_PARM_DESC(alloc_fail, "CamOsMemAlloc call (counted from 1) that returns null; 0: none");

struct task_struct *snrfw_exercising;

void snrfw_lock_outer(bool *taken)
{
	*taken = snrfw_exercising != current;
	if (*taken)
		mutex_lock(&snrfw_lock);
}

void snrfw_unlock_outer(bool taken)
{
	if (taken)
		mutex_unlock(&snrfw_lock);
}

/* The entry that holds addr; with NULL, a free entry. */
static struct block_entry *find_block(const void *addr)
{
	unsigned int i;

	for (i = 0; i < BLOCKS_MAX; i++)
		if (blocks[i].addr == addr)
			return &blocks[i];
	return NULL;
}

bool blocks_is_live(const void *block, size_t *size)
{
	struct block_entry *entry = block ? find_block(block) : NULL;

	if (entry)
		*size = entry->size;
	return entry;
}

void blocks_release_all(void)
{
	unsigned int i;

	for (i = 0; i < BLOCKS_MAX; i++) {
		if (!blocks[i].addr)
			continue;
		snrfw_fault("block of %zu bytes never freed", blocks[i].size);
		kfree(blocks[i].addr);
		blocks[i].addr = NULL;
	}
}

void *CamOsMemAlloc(u32 size)
{
	struct block_entry *slot;
	void *addr = NULL;
	bool taken;

	snrfw_lock_outer(&taken);
	if (snrfw_exercising)
		snrfw_fault("CamOsMemAlloc inside a callback");
	if (++alloc_calls == alloc_fail) {
		snrfw_log("alloc %u bytes refused", size);
		goto out;
	}
	slot = find_block(NULL);
	if (!slot) {
		snrfw_fault("more than %d blocks live", BLOCKS_MAX);
		goto out;
	}
	addr = kmalloc(size ? size : 1, GFP_KERNEL);
	if (!addr)
		goto out;
	memset(addr, BLOCK_FILL, size);
	slot->addr = addr;
	slot->size = size;
	blocks_allocated++;
	snrfw_log("alloc %u bytes", size);
out:
	snrfw_unlock_outer(taken);
	return addr;
}
EXPORT_SYMBOL(CamOsMemAlloc);

static int pad_of_block(const void *block)
{
	int pad;

	for (pad = 0; pad < SENSOR_PAD_COUNT; pad++)
		if (snrfw_pads[pad].registered && snrfw_pads[pad].block == block)
			return pad;
	return -1;
}

void CamOsMemRelease(void *ptr)
{
	struct block_entry *entry;
	bool taken;
	int pad;

	snrfw_lock_outer(&taken);
	if (snrfw_exercising)
		snrfw_fault("CamOsMemRelease inside a callback");
	entry = find_block(ptr);
	if (!ptr || !entry) {
		snrfw_fault("free of a block that is not live");
		goto out;
	}
	pad = pad_of_block(ptr);
	if (pad >= 0) {
		/* The pad would go on using it: keep the block, report the fault. */
		snrfw_fault("free of the block of registered pad %d", pad);
		goto out;
	}
	snrfw_log("free %zu bytes", entry->size);
	kfree(entry->addr);
	entry->addr = NULL;
	blocks_freed++;
out:
	snrfw_unlock_outer(taken);
}
EXPORT_SYMBOL(CamOsMemRelease);

void CamOsMsSleep(u32 msecs)
{
	trace_add("s%u", msecs);
	msleep(msecs);
}
EXPORT_SYMBOL(CamOsMsSleep);

void CamOsPrintf(const char *fmt, ...)
{
	char text[256];
	bool line_end;
	va_list args;
	size_t len;

	va_start(args, fmt);
	len = vscnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	trace_add("print");
	/* One log line per call: the text's own line end becomes a mark. */
	line_end = len && text[len - 1] == '\n';
	if (line_end)
		text[len - 1] = '\0';
	snrfw_log("camos%s %s", line_end ? "" : "-no-line-end", text);
}
EXPORT_SYMBOL(CamOsPrintf);
