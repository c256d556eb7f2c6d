/*
 * User-space stand-in, laid out as Linux 4.9 lays out <linux/kernel.h>: it
 * brings printk (through <linux/printk.h>) and defines ARRAY_SIZE, whose
 * array check needs BUILD_BUG_ON_ZERO from <linux/bug.h>, which this header
 * does not include.  A source that uses ARRAY_SIZE without including
 * <linux/bug.h> fails here as it fails on 4.9.
 */
#ifndef SHIM_LINUX_KERNEL_H
#define SHIM_LINUX_KERNEL_H

/* Lets this header use GCC's #include_next without a pedantic warning. */
#pragma GCC system_header

/* The C library's linux/kernel.h stays visible to the system headers. */
#if defined(__has_include_next)
#if __has_include_next(<linux/kernel.h>)
#include_next <linux/kernel.h>
#endif
#endif

#include <linux/printk.h>
#include <linux/stddef.h>
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif
/* As the kernel's: base 0 reads 0x and 0 prefixes, one trailing newline allowed. */
int kstrtoint(const char *s, unsigned int base, int *res);
int kstrtouint(const char *s, unsigned int base, unsigned int *res);
#ifdef __cplusplus
}
#endif

#ifndef __cplusplus
/*
 * Headers in this folder are system headers, where GCC keeps quiet about an
 * implicit declaration; 4.9 makes that an error.  Without <linux/bug.h>,
 * BUILD_BUG_ON_ZERO stays this object, and calling it fails to compile.
 */
extern struct shim_linux_bug_h_is_not_included BUILD_BUG_ON_ZERO;

/* 0, or a compile error when a is a pointer rather than an array. */
#define __must_be_array(a) \
	BUILD_BUG_ON_ZERO(__builtin_types_compatible_p(__typeof__(a), \
						       __typeof__(&(a)[0])))
#define ARRAY_SIZE(a)	(sizeof(a) / sizeof((a)[0]) + __must_be_array(a))
#endif

#endif
