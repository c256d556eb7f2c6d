/*
 * Loads one kernel module, once: load_module FILE [PARAMETERS...].
 * busybox insmod retries a failed load, which runs the module's init twice;
 * the boot test needs exactly one call.  Prints "load: <errno name>" on
 * failure and exits 1.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	char params[1024] = "";
	size_t used = 0;
	int fd;

	if (argc < 2) {
		fprintf(stderr, "usage: load_module FILE [PARAMETERS...]\n");
		return 2;
	}
	for (int i = 2; i < argc; i++) {
		int n = snprintf(params + used, sizeof(params) - used, "%s%s",
				 used ? " " : "", argv[i]);
		if (n < 0 || (size_t)n >= sizeof(params) - used) {
			fprintf(stderr, "load_module: parameters too long\n");
			return 2;
		}
		used += (size_t)n;
	}
	fd = open(argv[1], O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		printf("load: %s\n", strerrorname_np(errno));
		return 1;
	}
	if (syscall(SYS_finit_module, fd, params, 0) != 0) {
		printf("load: %s\n", strerrorname_np(errno));
		return 1;
	}
	return 0;
}
