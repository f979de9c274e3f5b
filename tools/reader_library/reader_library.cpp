// SPDX-License-Identifier: MIT
#include "reader_library.h"

#include "printable.h"
#include "write_all.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace uhf::reader_library {

namespace {

constexpr char kSoname[] = "libvt310.so.1";
constexpr char kSimulatorMarker[] = "vt310_simulated_reader";

// What a handle of the loader's names: the file, and whether it defines the marker.
Library libraryOf(void* handle)
{
    Library library;
    library.found = true;
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
        map->l_name[0] != '\0')
        library.path = map->l_name;
    else
        library.path = kSoname;
    library.simulator = ::dlsym(handle, kSimulatorMarker) != nullptr;
    return library;
}

Library notFound(const char* why)
{
    Library library;
    library.error = why != nullptr ? why : "not found";
    return library;
}

bool writeAll(int fd, const std::string& text)
{
    return vt310storage::writeAll(fd, text.data(), text.size());
}

}  // namespace

Library loaded()
{
    void* handle = ::dlopen(kSoname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return notFound("this program has not loaded libvt310.so.1");
    Library library = libraryOf(handle);
    ::dlclose(handle);
    return library;
}

Library lookUp()
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return notFound(std::strerror(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        const int cause = errno;
        ::close(channel[0]);
        ::close(channel[1]);
        return notFound(std::strerror(cause));
    }
    if (child == 0) {
        // One word for what was found ("simulator", "library" or "error"), a newline,
        // then the path or the loader's words.
        ::close(channel[0]);
        std::string report;
        if (void* handle = ::dlopen(kSoname, RTLD_LAZY | RTLD_LOCAL); handle != nullptr) {
            const Library library = libraryOf(handle);
            report = std::string(library.simulator ? "simulator" : "library") + "\n" + library.path;
        } else {
            const char* error = ::dlerror();
            report = std::string("error\n") + (error != nullptr ? error : "not found");
        }
        ::_exit(writeAll(channel[1], report) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const std::size_t newline = report.find('\n');
    if (newline == std::string::npos)
        return notFound("the search for it ended before it said what it found");
    const std::string kind = report.substr(0, newline);
    const std::string rest = report.substr(newline + 1);
    if (kind == "error")
        return notFound(rest.c_str());
    Library library;
    library.found = true;
    library.path = rest;
    library.simulator = kind == "simulator";
    return library;
}

std::string describe(const Library& library)
{
    return vt310common::printable(library.path) + (library.simulator ? ", the simulated reader" : "");
}

}  // namespace uhf::reader_library
