/* User-space stand-in: section markers have no meaning here. */
#ifndef SHIM_LINUX_INIT_H
#define SHIM_LINUX_INIT_H

#define __init
#define __exit

#endif
