// Qt starts child processes with clone(CLONE_VM | CLONE_VFORK). This
// toolchain's ThreadSanitizer intercepts clone and runs its after-fork
// handling in the child, which shares the parent's memory and thread state:
// the parent then ignores every memory access of the thread that started the
// child and dies at its next new thread ("starting new threads after
// multi-threaded fork"). A test that started one child process was no longer
// checked at all.
//
// Preloaded ahead of the sanitizer's runtime, this hands such address-space
// sharing clones straight to the C library, so the sanitizer never sees them;
// a clone that copies the address space (a true fork) still goes through the
// sanitizer, which handles that case correctly.
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

namespace {

using CloneFn = int (*)(int (*)(void*), void*, int, void*, ...);

CloneFn libcClone()
{
    static const CloneFn fn = [] {
        void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        return libc ? reinterpret_cast<CloneFn>(dlsym(libc, "clone")) : nullptr;
    }();
    return fn;
}

CloneFn nextClone()
{
    static const CloneFn fn = reinterpret_cast<CloneFn>(dlsym(RTLD_NEXT, "clone"));
    return fn;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    // The C library reads the three optional arguments whatever the flags say.
    va_list rest;
    va_start(rest, arg);
    pid_t* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    const CloneFn target = (flags & CLONE_VM) && libcClone() ? libcClone() : nextClone();
    return target(fn, stack, flags, arg, parentTid, tls, childTid);
}
