// SPDX-License-Identifier: GPL-2.0
/*
 * The trace of one callback: every framework call it makes, as short words
 * separated by spaces ("w81=01", "r00=44", "if3(0,1)", "s5", "print").
 * Only the task that exercises a pad adds to it; other calls are ignored.
 */
#include <linux/kernel.h>	/* scnprintf, vscnprintf, va_list */
#include <linux/sched.h>	/* current */
#include <linux/types.h>

#include "standin.h"

/* Room for the register table with retries, within one log line. */
static char trace[900];
static size_t trace_len;
static bool trace_full;

void trace_start(void)
{
	trace[0] = '\0';
	trace_len = 0;
	trace_full = false;
}

void trace_add(const char *fmt, ...)
{
	char word[48];
	va_list args;
	size_t len;

	if (snrfw_exercising != current)
		return;
	va_start(args, fmt);
	len = vscnprintf(word, sizeof(word), fmt, args);
	va_end(args);
	if (trace_full || trace_len + len + 2 >= sizeof(trace) - 4) {
		if (!trace_full)
			trace_len += scnprintf(trace + trace_len, sizeof(trace) - trace_len, " ...");
		trace_full = true;
		return;
	}
	trace_len += scnprintf(trace + trace_len, sizeof(trace) - trace_len, "%s%s",
			       trace_len ? " " : "", word);
}

const char *trace_text(void)
{
	return trace_len ? trace : "-";
}
