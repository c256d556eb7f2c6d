// A host application that loads libKMX at run time, uses it, unloads it, and
// then takes a real SIGBUS of its own. Usage: dlclose_host LIBKMX default|own
//   default: no SIGBUS handler of its own: it must die of SIGBUS
//   own:     its handler, installed before libKMX was loaded, must run (exit 42)
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

void OwnHandler(int)
{
    static const char line[] = "dlclose_host: its own SIGBUS handler ran\n";
    ssize_t ignored = write(STDOUT_FILENO, line, sizeof line - 1);
    (void)ignored;
    _exit(42);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    if (std::strcmp(argv[2], "own") == 0) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = OwnHandler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, nullptr);
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "dlclose_host: %s\n", dlerror());
        return 3;
    }
    auto init = reinterpret_cast<int32_t (*)()>(dlsym(library, "KMX_Init"));
    auto uninit = reinterpret_cast<int32_t (*)()>(dlsym(library, "KMX_Uninit"));
    if (init == nullptr || uninit == nullptr || init() != 0) {
        std::fprintf(stderr, "dlclose_host: KMX_Init failed\n");
        return 4;
    }
    uninit();
    dlclose(library);
    std::printf("dlclose_host: unloaded\n");
    std::fflush(stdout);

    // A mapping of its own, cut short under it: the access raises SIGBUS.
    const int fd = memfd_create("dlclose-host", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 4096) != 0)
        return 5;
    auto *bytes = static_cast<volatile char *>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (bytes == MAP_FAILED || ftruncate(fd, 0) != 0)
        return 6;
    const char value = bytes[0];
    std::printf("dlclose_host: read %d from a cut mapping\n", value);
    return 7;
}
