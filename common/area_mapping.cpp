/*
 * Opens, creates, maps and unlinks the shared audio area, and lets a process survive another one
 * cutting the object short. MapAreaDescriptor enters each new mapping in a guard slot. A SIGBUS
 * inside a guarded mapping makes the handler put private zeros at the same addresses and mark the
 * slot lost, which IsAreaMappingLost reports. UnmapAudioArea frees the slot. The functions that
 * open by name and map close their descriptor afterwards, since a mapping outlives it.
 */
#include "area_mapping.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

// ---- the SIGBUS guard ----
// A few slots, written under a mutex by mapping calls and read lock-free by
// the handler: `start` is stored last when a slot is filled and cleared first
// when it is emptied.
constexpr int kGuardSlots = 8;

// A `start` of 0 marks a free slot; the other two fields count only while it is non-zero.
struct GuardSlot {
    uintptr_t start;
    uintptr_t length;
    int lost;
};

GuardSlot guardSlots[kGuardSlots];
std::mutex guardLock;
struct sigaction previousBusAction;
bool handlerInstalled = false;

// Mappings cover whole pages, so a fault may lie past the area's last byte: with 4096-byte pages,
// 17408 becomes 20480.
uintptr_t PageRounded(uintptr_t length)
{
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return (length + page - 1) / page * page;
}

void PassOn(int signalNumber, siginfo_t *info, void *context)
{
    const struct sigaction &previous = previousBusAction;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signalNumber, info, context);
        return;
    }
    // SIG_IGN is handled like SIG_DFL here, by falling through to the default action.
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signalNumber);
        return;
    }
    // As without us: the faulting access runs again and ends the process.
    signal(SIGBUS, SIG_DFL);
}

// Takes no lock, because the interrupted thread may itself hold guardLock. errno is restored so
// that the interrupted code does not see mmap's value.
void OnBusError(int signalNumber, siginfo_t *info, void *context)
{
    const int savedErrno = errno;
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (GuardSlot &slot : guardSlots) {
        const uintptr_t start = __atomic_load_n(&slot.start, __ATOMIC_ACQUIRE);
        // Subtracting avoids overflow in start + length. With a length of 20480, offset 20479 is
        // inside and 20480 is not.
        if (start == 0 || address < start || address - start >= slot.length)
            continue;
        // The object was cut short: the same addresses now hold private
        // zeros, and the access that faulted runs again over them.
        void *replaced = mmap(reinterpret_cast<void *>(start), slot.length, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (replaced == MAP_FAILED)
            break;
        __atomic_store_n(&slot.lost, 1, __ATOMIC_RELEASE);
        errno = savedErrno;
        return;
    }
    errno = savedErrno;
    PassOn(signalNumber, info, context);
}

// The handler is installed once only: a second sigaction would save OnBusError as the previous
// action, and PassOn would call it endlessly. When all eight slots are taken, the area stays
// mapped but unguarded.
void Guard(AudioArea *area)
{
    std::lock_guard guard(guardLock);
    if (!handlerInstalled) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGBUS, &action, &previousBusAction) == 0)
            handlerInstalled = true;
    }
    for (GuardSlot &slot : guardSlots) {
        if (__atomic_load_n(&slot.start, __ATOMIC_RELAXED) != 0)
            continue;
        // Length and flag go in before the release store of `start`, so a handler that sees the
        // address sees them too.
        slot.length = PageRounded(kAreaSize);
        __atomic_store_n(&slot.lost, 0, __ATOMIC_RELAXED);
        __atomic_store_n(&slot.start, reinterpret_cast<uintptr_t>(area), __ATOMIC_RELEASE);
        return;
    }
}

GuardSlot *SlotOf(const AudioArea *area)
{
    for (GuardSlot &slot : guardSlots)
        if (__atomic_load_n(&slot.start, __ATOMIC_ACQUIRE) == reinterpret_cast<uintptr_t>(area))
            return &slot;
    return nullptr;
}

void Unguard(AudioArea *area)
{
    std::lock_guard guard(guardLock);
    if (GuardSlot *slot = SlotOf(area))
        __atomic_store_n(&slot->start, uintptr_t{0}, __ATOMIC_RELEASE);
}

// "its size is not 17408 bytes (...)", the figure from kAreaSize.
constexpr FixedText<128> SizeRefusalText()
{
    FixedText<128> text;
    text.Append("its size is not ").Append(static_cast<unsigned long>(kAreaSize));
    text.Append(" bytes (the service has not set it up, or another process cut it)");
    return text;
}
// Static storage keeps the text valid for as long as a returned AreaMapping points at it.
constexpr FixedText<128> kSizeRefusal = SizeRefusalText();

AreaMapping Failed(const char *call, int error) { return {nullptr, call, error, nullptr}; }
AreaMapping Refused(const char *why) { return {nullptr, nullptr, 0, why}; }

} // namespace

// The descriptor stays the caller's to close, and the object must already have its full size.
AreaMapping MapAreaDescriptor(int fd)
{
    void *mem = mmap(nullptr, kAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mem == MAP_FAILED)
        return Failed("mmap", errno);
    auto *area = static_cast<AudioArea *>(mem);
    Guard(area);
    return {area, nullptr, 0, nullptr};
}

// Never creates the object. One that exists but has not been sized yet is refused by the size
// check.
AreaMapping OpenAudioArea()
{
    int fd = shm_open(kAudioAreaName, O_RDWR, 0);
    if (fd < 0)
        return Failed("shm_open", errno);
    struct stat st;
    AreaMapping mapping{};
    if (fstat(fd, &st) != 0)
        mapping = Failed("fstat", errno);
    else if (!S_ISREG(st.st_mode))
        mapping = Refused("it is not a regular shared-memory object");
    else if (st.st_size != static_cast<off_t>(kAreaSize))
        mapping = Refused(kSizeRefusal.chars);
    else
        mapping = MapAreaDescriptor(fd);
    close(fd);
    return mapping;
}

// O_EXCL shows whether this call made the object. A new one has size 0, and fchmod restores mode
// bits the umask removed. Returns -1 with errno set on failure.
int OpenOrCreateAudioArea(bool &created)
{
    created = false;
    int fd = shm_open(kAudioAreaName, O_RDWR | O_CREAT | O_EXCL, kAreaMode);
    if (fd >= 0) {
        created = true;
        (void)fchmod(fd, kAreaMode);
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    return shm_open(kAudioAreaName, O_RDWR, 0);
}

// Returns 1 if the name still leads to this very object, 0 if it is gone or names another, and -1
// on other errors.
int AreaNameNames(dev_t device, ino_t inode)
{
    struct stat st;
    if (lstat(kAreaPath, &st) != 0)
        return errno == ENOENT ? 0 : -1;
    return st.st_dev == device && st.st_ino == inode ? 1 : 0;
}

AreaMapping MapAudioArea()
{
    int fd = shm_open(kAudioAreaName, O_RDWR | O_CREAT, kAreaMode);
    if (fd < 0)
        return Failed("shm_open", errno);
    AreaMapping mapping{};
    if (ftruncate(fd, kAreaSize) != 0)
        mapping = Failed("ftruncate", errno);
    else
        mapping = MapAreaDescriptor(fd);
    close(fd);
    return mapping;
}

void UnmapAudioArea(AudioArea *area)
{
    if (area == nullptr)
        return;
    // Must precede munmap: otherwise a new mapping at these addresses could be overwritten with
    // zeros on a fault.
    Unguard(area);
    munmap(area, kAreaSize);
}

// Removes only the name; existing mappings keep working.
void UnlinkAudioArea()
{
    shm_unlink(kAudioAreaName);
}

bool IsAreaMappingLost(const AudioArea *area)
{
    const GuardSlot *slot = SlotOf(area);
    return slot != nullptr && __atomic_load_n(&slot->lost, __ATOMIC_ACQUIRE) != 0;
}
