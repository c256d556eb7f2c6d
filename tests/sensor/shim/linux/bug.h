/* User-space stand-in: the compile-time checks of Linux 4.9's <linux/bug.h>. */
#ifndef SHIM_LINUX_BUG_H
#define SHIM_LINUX_BUG_H

/* 0 of type size_t, or a compile error (a negative bit-field width) when e holds. */
#define BUILD_BUG_ON_ZERO(e)	(sizeof(struct { int shim_bug_on : (e) ? -1 : 1; }) * 0)
#define BUILD_BUG_ON(e)		((void)BUILD_BUG_ON_ZERO(e))

#endif
