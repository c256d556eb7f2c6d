#include "audio_output_loader.h"

#include "client_message.h"
#include "kmx.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

constexpr const char kAudioOutputLibrary[] = "libmi_ao.so";

// The library as libKMX's own search path finds it (its run path, then the
// loader's usual places), tried one directory at a time. dlopen alone would do
// the same, except where an interposed dlopen (a sanitiser's) makes the
// loader search on behalf of another object.
void *OpenFromOwnSearchPath()
{
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&KMX_SetVolume), &self) == 0 || self.dli_fname == nullptr)
        return nullptr;
    void *own = dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (own == nullptr)
        return nullptr;
    void *library = nullptr;
    Dl_serinfo size{};
    if (dlinfo(own, RTLD_DI_SERINFOSIZE, &size) == 0) {
        auto *paths = static_cast<Dl_serinfo *>(std::malloc(size.dls_size));
        if (paths != nullptr) {
            *paths = size;
            if (dlinfo(own, RTLD_DI_SERINFOSIZE, paths) == 0 && dlinfo(own, RTLD_DI_SERINFO, paths) == 0) {
                for (unsigned i = 0; i < paths->dls_cnt && library == nullptr; ++i) {
                    char path[4096];
                    std::snprintf(path, sizeof path, "%s/%s", paths->dls_serpath[i].dls_name, kAudioOutputLibrary);
                    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
                }
            }
            std::free(paths);
        }
    }
    dlclose(own);
    return library;
}

} // namespace

SetVolumeCall LoadSetVolume()
{
    static std::mutex lock;
    static SetVolumeCall call = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (call != nullptr)
        return call;
    // Kept loaded for the process's life: the call is cheap after the first.
    void *library = dlopen(kAudioOutputLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        char why[512];
        std::snprintf(why, sizeof why, "%s", dlerror());
        library = OpenFromOwnSearchPath();
        if (library == nullptr) {
            ClientLine("KMX_SetVolume: cannot load %s: %s", kAudioOutputLibrary, why);
            return nullptr;
        }
    }
    call = reinterpret_cast<SetVolumeCall>(dlsym(library, "MI_AO_SetVolume"));
    if (call == nullptr) {
        ClientLine("KMX_SetVolume: %s has no MI_AO_SetVolume", kAudioOutputLibrary);
        dlclose(library);
    }
    return call;
}
