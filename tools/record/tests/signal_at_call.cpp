// SPDX-License-Identifier: MIT
// Preloaded in front of uhf-reader-record to send it a signal at a chosen point, the same
// one on every run, however loaded the machine:
//
//   UHF_SIGNAL=N              the signal the process sends itself
//   UHF_SIGNAL_AT_CALL=K      just before the Kth call, counted from the process's start,
//                             of the library functions below; the process's children
//                             count none
//   UHF_SIGNAL_AFTER_REAP=R   just after the Rth wait that reaps a child
//   UHF_SIGNAL_NOTES=F        F gets a line for each fork ("fork at call 40"), each child
//                             reaped ("reap 1: process 123"), each signal sent
//                             ("sent at open, 12") and each kill() of a process
//                             already reaped ("signalled process 123, which was reaped"):
//                             a run without a signal says which calls and reaps there are
//
//   UHF_SIGNAL_IN=NAME        only in the program of that name (uhf-reader-record), so
//                             that a command in front of it (nohup) passes them on
//
// The variables are taken out of the environment at load, so the programs the process
// starts carry the library but do nothing with it.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

int g_signal = 0;
long g_atCall = 0;
int g_afterReap = 0;
char g_notes[4096] = {};
std::atomic<long> g_calls{0};
std::atomic<bool> g_counting{false};

// The processes reaped so far.
pid_t g_reaped[64] = {};
std::atomic<int> g_reapedCount{0};

// The next definition of `name`, looked up once into `cache`. No function-local static
// with a guard: a sanitizer's runtime calls sigaction while it sets itself up, before
// its guard interceptors work.
template <typename Function>
Function next(const char* name, std::atomic<void*>& cache)
{
    void* address = cache.load();
    if (address == nullptr) {
        address = dlsym(RTLD_NEXT, name);
        cache.store(address);
    }
    return reinterpret_cast<Function>(address);
}

std::atomic<void*> g_open{nullptr};
std::atomic<void*> g_write{nullptr};
std::atomic<void*> g_close{nullptr};
std::atomic<void*> g_kill{nullptr};

void note(const char* text)
{
    if (g_notes[0] == '\0')
        return;
    const auto open = next<int (*)(const char*, int, ...)>("open", g_open);
    const auto write = next<ssize_t (*)(int, const void*, size_t)>("write", g_write);
    const auto close = next<int (*)(int)>("close", g_close);
    const int fd = open(g_notes, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = write(fd, text, std::strlen(text));
    close(fd);
}

void sendSignal(const char* where, long number)
{
    const auto kill = next<int (*)(pid_t, int)>("kill", g_kill);
    char text[128];
    std::snprintf(text, sizeof text, "sent at %s, %ld\n", where, number);
    note(text);
    kill(getpid(), g_signal);
}

// Counts a call, and sends the signal before the chosen one; the call's number.
long counted(const char* function)
{
    if (!g_counting.load())
        return 0;
    const long number = g_calls.fetch_add(1) + 1;
    if (g_signal > 0 && number == g_atCall)
        sendSignal(function, number);
    return number;
}

// Whether this process is the program the settings are for.
bool settingsAreMine()
{
    const char* wanted = std::getenv("UHF_SIGNAL_IN");
    if (wanted == nullptr)
        return true;
    char program[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    const char* slash = length > 0 ? std::strrchr(program, '/') : nullptr;
    return slash != nullptr && std::strcmp(slash + 1, wanted) == 0;
}

__attribute__((constructor)) void readSettings()
{
    if (!settingsAreMine())
        return;
    const char* signal = std::getenv("UHF_SIGNAL");
    const char* atCall = std::getenv("UHF_SIGNAL_AT_CALL");
    const char* notes = std::getenv("UHF_SIGNAL_NOTES");
    g_signal = signal != nullptr ? std::atoi(signal) : 0;
    g_atCall = atCall != nullptr ? std::atol(atCall) : 0;
    const char* afterReap = std::getenv("UHF_SIGNAL_AFTER_REAP");
    g_afterReap = afterReap != nullptr ? std::atoi(afterReap) : 0;
    if (notes != nullptr)
        std::snprintf(g_notes, sizeof g_notes, "%s", notes);
    for (const char* name : {"UHF_SIGNAL", "UHF_SIGNAL_AT_CALL", "UHF_SIGNAL_AFTER_REAP", "UHF_SIGNAL_NOTES", "UHF_SIGNAL_IN"})
        unsetenv(name);
    g_counting.store(g_notes[0] != '\0');
}

void reaped(pid_t pid)
{
    if (!g_counting.load())
        return;
    const int at = g_reapedCount.fetch_add(1);
    if (at < static_cast<int>(sizeof g_reaped / sizeof g_reaped[0]))
        g_reaped[at] = pid;
    char text[128];
    std::snprintf(text, sizeof text, "reap %d: process %d\n", at + 1, static_cast<int>(pid));
    note(text);
    if (g_signal > 0 && at + 1 == g_afterReap)
        sendSignal("the reaping of a child", at + 1);
}

bool wasReaped(pid_t pid)
{
    const int count = g_reapedCount.load();
    for (int i = 0; i < count && i < static_cast<int>(sizeof g_reaped / sizeof g_reaped[0]); ++i)
        if (g_reaped[i] == pid)
            return true;
    return false;
}

}  // namespace

// The calls of start-up that are counted: each counts, then goes on to the next definition.
#define UHF_COUNTED(Result, name, Parameters, Arguments)                  \
    extern "C" Result name Parameters                                      \
    {                                                                      \
        static std::atomic<void*> cache{nullptr};                          \
        const auto definition = next<Result(*) Parameters>(#name, cache);  \
        counted(#name);                                                    \
        return definition Arguments;                                       \
    }

UHF_COUNTED(int, access, (const char* path, int mode), (path, mode))
UHF_COUNTED(char*, getcwd, (char* buffer, size_t size), (buffer, size))
UHF_COUNTED(ssize_t, read, (int fd, void* buffer, size_t size), (fd, buffer, size))
UHF_COUNTED(ssize_t, pread, (int fd, void* buffer, size_t size, off_t at), (fd, buffer, size, at))
UHF_COUNTED(ssize_t, pread64, (int fd, void* buffer, size_t size, off_t at), (fd, buffer, size, at))
UHF_COUNTED(ssize_t, write, (int fd, const void* buffer, size_t size), (fd, buffer, size))
UHF_COUNTED(int, close, (int fd), (fd))
UHF_COUNTED(int, pipe2, (int* fds, int flags), (fds, flags))
UHF_COUNTED(int, mkostemp, (char* pattern, int flags), (pattern, flags))
UHF_COUNTED(int, mkostemp64, (char* pattern, int flags), (pattern, flags))
UHF_COUNTED(int, unlink, (const char* path), (path))
UHF_COUNTED(int, flock, (int fd, int operation), (fd, operation))
UHF_COUNTED(int, sigaction, (int signal, const struct sigaction* action, struct sigaction* was), (signal, action, was))
UHF_COUNTED(int, stat, (const char* path, struct stat* status), (path, status))
UHF_COUNTED(int, lstat, (const char* path, struct stat* status), (path, status))
UHF_COUNTED(int, fstat, (int fd, struct stat* status), (fd, status))

// open and openat take their mode only with O_CREAT or O_TMPFILE.
#define UHF_COUNTED_OPEN(name)                                                             \
    extern "C" int name(const char* path, int flags, ...)                                  \
    {                                                                                      \
        static std::atomic<void*> cache{nullptr};                                          \
        const auto definition = next<int (*)(const char*, int, ...)>(#name, cache);        \
        mode_t mode = 0;                                                                   \
        if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {                  \
            va_list arguments;                                                             \
            va_start(arguments, flags);                                                    \
            mode = static_cast<mode_t>(va_arg(arguments, int));                            \
            va_end(arguments);                                                             \
        }                                                                                  \
        counted(#name);                                                                    \
        return definition(path, flags, mode);                                              \
    }
UHF_COUNTED_OPEN(open)
UHF_COUNTED_OPEN(open64)

#define UHF_COUNTED_OPENAT(name)                                                           \
    extern "C" int name(int folder, const char* path, int flags, ...)                      \
    {                                                                                      \
        static std::atomic<void*> cache{nullptr};                                          \
        const auto definition = next<int (*)(int, const char*, int, ...)>(#name, cache);   \
        mode_t mode = 0;                                                                   \
        if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {                  \
            va_list arguments;                                                             \
            va_start(arguments, flags);                                                    \
            mode = static_cast<mode_t>(va_arg(arguments, int));                            \
            va_end(arguments);                                                             \
        }                                                                                  \
        counted(#name);                                                                    \
        return definition(folder, path, flags, mode);                                      \
    }
UHF_COUNTED_OPENAT(openat)
UHF_COUNTED_OPENAT(openat64)

// A child counts nothing, and notes nothing.
extern "C" pid_t fork()
{
    static std::atomic<void*> cache{nullptr};
    const auto definition = next<pid_t (*)()>("fork", cache);
    if (const long number = counted("fork"); number > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "fork at call %ld\n", number);
        note(text);
    }
    const pid_t child = definition();
    if (child == 0)
        g_counting.store(false);
    return child;
}

extern "C" pid_t waitpid(pid_t pid, int* status, int options)
{
    static std::atomic<void*> cache{nullptr};
    const auto definition = next<pid_t (*)(pid_t, int*, int)>("waitpid", cache);
    int got = 0;
    const pid_t ended = definition(pid, &got, options);
    if (status != nullptr)
        *status = got;
    if (ended > 0 && (WIFEXITED(got) || WIFSIGNALED(got)))
        reaped(ended);
    return ended;
}

extern "C" int waitid(idtype_t type, id_t id, siginfo_t* info, int options)
{
    static std::atomic<void*> cache{nullptr};
    const auto definition = next<int (*)(idtype_t, id_t, siginfo_t*, int)>("waitid", cache);
    const int result = definition(type, id, info, options);
    if (result == 0 && info != nullptr && info->si_pid > 0 && (options & WNOWAIT) == 0 &&
        (info->si_code == CLD_EXITED || info->si_code == CLD_KILLED || info->si_code == CLD_DUMPED))
        reaped(info->si_pid);
    return result;
}

extern "C" int kill(pid_t pid, int signal)
{
    const auto definition = next<int (*)(pid_t, int)>("kill", g_kill);
    if (pid > 0 && g_counting.load() && wasReaped(pid)) {
        char text[128];
        std::snprintf(text, sizeof text, "signalled process %d, which was reaped\n", static_cast<int>(pid));
        note(text);
    }
    return definition(pid, signal);
}
