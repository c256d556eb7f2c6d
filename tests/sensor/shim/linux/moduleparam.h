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

struct kernel_param;

struct kernel_param_ops {
	int (*set)(const char *val, const struct kernel_param *kp);
	int (*get)(char *buffer, const struct kernel_param *kp);
};

struct kernel_param {
	const char *name;
	const struct kernel_param_ops *ops;
	void *arg;
};

#ifdef __cplusplus
extern "C" {
#endif
int param_get_int(char *buffer, const struct kernel_param *kp);
#ifdef __cplusplus
}
#endif

/* A parameter with its own set and get; its type comes from __MODULE_PARM_TYPE. */
#define module_param_cb(name, ops, arg, perm)				\
	__attribute__((constructor)) static void shim_param_##name(void)	\
	{								\
		shim_register_param_cb(#name, ops, arg, perm);		\
	}							\
	extern int shim_takes_semicolon

#define __MODULE_PARM_TYPE(name, type)					\
	__attribute__((constructor)) static void shim_param_type_##name(void) \
	{								\
		shim_register_param_type(#name, type);			\
	}							\
	extern int shim_takes_semicolon

#define MODULE_PARM_DESC(name, desc)					\
	__attribute__((constructor)) static void shim_param_desc_##name(void) \
	{								\
		shim_register_param_desc(#name, desc);			\
	}							\
	extern int shim_takes_semicolon

#endif
