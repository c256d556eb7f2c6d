// An AudioArea in ordinary memory that ends exactly where 1 MiB of
// inaccessible pages begin, with one more such page in front of its first
// page: a read or write past the area's last byte faults at once, however far
// a wrapped count sends it (a copy that runs on for gigabytes meets the guard
// first). The bytes between the guard in front and the area's first byte are
// filled with a pattern that SlackIntact checks.
#pragma once

#include "audio_area.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

class GuardedArea {
public:
    GuardedArea()
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (sizeof(AudioArea) + page_ - 1) / page_ * page_;
        total_ = page_ + usable_ + kGuardAfter;
        void *base = mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED)
            std::abort();
        base_ = static_cast<unsigned char *>(base);
        if (mprotect(base_ + page_, usable_, PROT_READ | PROT_WRITE) != 0)
            std::abort();
        unsigned char *end = base_ + page_ + usable_;
        area_ = reinterpret_cast<AudioArea *>(end - sizeof(AudioArea));
        std::memset(base_ + page_, kSlackByte, SlackSize());
        std::memset(static_cast<void *>(area_), 0, sizeof(AudioArea));
    }
    ~GuardedArea() { munmap(base_, total_); }
    GuardedArea(const GuardedArea &) = delete;
    GuardedArea &operator=(const GuardedArea &) = delete;

    AudioArea &operator*() const { return *area_; }
    AudioArea *get() const { return area_; }
    AudioArea *operator->() const { return area_; }

    // True while nothing wrote into the bytes in front of the area.
    bool SlackIntact() const
    {
        const unsigned char *slack = base_ + page_;
        for (size_t i = 0; i < SlackSize(); ++i)
            if (slack[i] != kSlackByte)
                return false;
        return true;
    }

private:
    static constexpr size_t kGuardAfter = size_t{1} << 20;
    static constexpr unsigned char kSlackByte = 0x5A;
    size_t SlackSize() const { return usable_ - sizeof(AudioArea); }

    size_t page_ = 0;
    size_t usable_ = 0;
    size_t total_ = 0;
    unsigned char *base_ = nullptr;
    AudioArea *area_ = nullptr;
};
