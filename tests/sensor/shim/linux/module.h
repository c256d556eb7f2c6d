/*
 * User-space stand-in: module information is recorded, and the init and
 * exit entries become shim_module_init() and shim_module_exit().
 */
#ifndef SHIM_LINUX_MODULE_H
#define SHIM_LINUX_MODULE_H

#include <linux/init.h>
#include <linux/moduleparam.h>

#define module_init(fn)							\
	int shim_module_init(void)					\
	{								\
		return fn();						\
	}							\
	extern int shim_takes_semicolon

#define module_exit(fn)							\
	void shim_module_exit(void)					\
	{								\
		fn();							\
	}							\
	extern int shim_takes_semicolon

#define SHIM_MODINFO(tag, value)					\
	__attribute__((constructor)) static void shim_modinfo_##tag(void) \
	{								\
		shim_register_modinfo(#tag, value);			\
	}							\
	extern int shim_takes_semicolon

#define MODULE_DESCRIPTION(text)	SHIM_MODINFO(description, text)
#define MODULE_LICENSE(text)		SHIM_MODINFO(license, text)

#endif
