/*
 * User-space stand-in for the kernel's fixed-width integer types.  The C
 * library's own linux/types.h (the __u32 family) is kept visible, since
 * system headers that the tests include rely on it.
 */
#ifndef SHIM_LINUX_TYPES_H
#define SHIM_LINUX_TYPES_H

/* Lets this header use GCC's #include_next without a pedantic warning. */
#pragma GCC system_header

#if defined(__has_include_next)
#if __has_include_next(<linux/types.h>)
#include_next <linux/types.h>
#endif
#endif

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

#endif
