/*
 * User-space stand-in: the kernel's error numbers are the C library's, which
 * come from its own linux/errno.h.
 */
#ifndef SHIM_LINUX_ERRNO_H
#define SHIM_LINUX_ERRNO_H

/* Lets this header use GCC's #include_next without a pedantic warning. */
#pragma GCC system_header

#include_next <linux/errno.h>

#endif
