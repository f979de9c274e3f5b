// SPDX-License-Identifier: MIT
#include "reader_library.h"

#include "printable.h"
#include "unique_fd.h"
#include "write_all.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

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

// In a process of its own, so that the library found is not loaded into this one:
// writes one word for what was found ("simulator", "library" or "error"), a newline,
// then the path or the loader's words, and ends.
[[noreturn]] void reportWhatTheLoaderFinds(vt310storage::UniqueFd channel)
{
    std::string report;
    if (void* handle = ::dlopen(kSoname, RTLD_LAZY | RTLD_LOCAL); handle != nullptr) {
        const Library library = libraryOf(handle);
        report = std::string(library.simulator ? "simulator" : "library") + "\n" + library.path;
    } else {
        const char* error = ::dlerror();
        report = std::string("error\n") + (error != nullptr ? error : "not found");
    }
    ::_exit(writeAll(channel.get(), report) ? 0 : 1);
}

// All the reading end holds, up to its end of file or an error.
std::string readToTheEnd(const vt310storage::UniqueFd& channel)
{
    std::string report;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(channel.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return report;
        report.append(buffer, static_cast<std::size_t>(got));
    }
}

// The library that reportWhatTheLoaderFinds's report names.
Library libraryReported(const std::string& report)
{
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
    vt310storage::PipeEnds channel;
    if (!vt310storage::makePipe(channel))
        return notFound(std::strerror(errno));
    const pid_t child = ::fork();
    if (child < 0)
        return notFound(std::strerror(errno));
    if (child == 0) {
        channel.read.reset();
        reportWhatTheLoaderFinds(std::move(channel.write));
    }
    channel.write.reset();
    const std::string report = readToTheEnd(channel.read);
    channel.read.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return libraryReported(report);
}

std::string describe(const Library& library)
{
    return vt310common::printable(library.path) + (library.simulator ? ", the simulated reader" : "");
}

}  // namespace uhf::reader_library
