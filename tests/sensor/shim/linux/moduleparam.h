/*
 * User-space stand-in: module_param() registers the variable with its name,
 * type and permission bits, so that tests can set it before the init entry
 * runs.  The pointer helpers reject a variable of the wrong type, as the
 * kernel's parameter checks do.
 */
#ifndef SHIM_LINUX_MODULEPARAM_H
#define SHIM_LINUX_MODULEPARAM_H

#include "../kernel_shim.h"

static inline void *shim_param_ptr_int(int *value)
{
	return value;
}

static inline void *shim_param_ptr_charp(char **value)
{
	return value;
}

#define module_param(name, type, perm)					\
	__attribute__((constructor)) static void shim_param_##name(void)	\
	{								\
		shim_register_param(#name, #type, perm,			\
				    shim_param_ptr_##type(&name));	\
	}							\
	extern int shim_takes_semicolon

#define MODULE_PARM_DESC(name, desc)					\
	__attribute__((constructor)) static void shim_param_desc_##name(void) \
	{								\
		shim_register_param_desc(#name, desc);			\
	}							\
	extern int shim_takes_semicolon

#endif
