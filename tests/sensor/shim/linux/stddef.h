/* User-space stand-in: offsetof and NULL, beside the C library's linux/stddef.h. */
#ifndef SHIM_LINUX_STDDEF_H
#define SHIM_LINUX_STDDEF_H

/* Lets this header use GCC's #include_next without a pedantic warning. */
#pragma GCC system_header

#if defined(__has_include_next)
#if __has_include_next(<linux/stddef.h>)
#include_next <linux/stddef.h>
#endif
#endif

#include <stddef.h>

#endif
