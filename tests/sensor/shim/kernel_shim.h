/*
 * User-space stand-in for the few kernel facilities that vdec_snr_drv uses.
 * Module parameters, module information and the init and exit entries are
 * recorded here so that tests can find, set and call them; printk output is
 * captured by whoever defines shim_printk_sink.
 */
#ifndef SHIM_KERNEL_SHIM_H
#define SHIM_KERNEL_SHIM_H

#ifdef __cplusplus
extern "C" {
#endif

void shim_register_param(const char *name, const char *type,
			 unsigned int perm, void *value);
void shim_register_param_desc(const char *name, const char *desc);
struct kernel_param_ops;
void shim_register_param_cb(const char *name, const struct kernel_param_ops *ops,
			    void *value, unsigned int perm);
void shim_register_param_type(const char *name, const char *type);
void shim_register_modinfo(const char *tag, const char *value);

/* The module's entries, as module_init() and module_exit() name them. */
int shim_module_init(void);
void shim_module_exit(void);

/* Receives every printk with its raw text, level prefix included. */
void shim_printk_sink(const char *text);

#ifdef __cplusplus
}
#endif

#endif
