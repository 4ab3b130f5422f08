/*
 * Settles the driver question in a chain: the environment gives a socket path, a short-lived
 * connection to it gives the listener's process id, and /proc gives that process's name. A step
 * that fails hands on an empty path, 0 or false, which ends as an empty driver name.
 */
#include "sound_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace audio {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // Unset and empty read the same, so an empty PULSE_SERVER falls through to the runtime
    // directories.
    return value ? value : "";
}

// The process at the other end of a connection to `path`; 0 when there is none. The connection is
// made without waiting: a server too busy to take it (its queue full) is not waited for.
pid_t listenerOf(const std::string& path) {
    sockaddr_un address{};
    // The path must leave room for its terminating null: with Linux's 108-byte sun_path, 107
    // characters fit and 108 are refused.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return 0;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return 0;
    pid_t pid = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        ucred peer{};
        socklen_t length = sizeof(peer);
        // The kernel supplies these credentials, so nothing is sent or read on the connection.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) pid = peer.pid;
    }
    close(fd);
    return pid;
}

}  // namespace

std::string pulseSocketPath() {
    const std::string server = environment("PULSE_SERVER");
    if (!server.empty()) {
        if (server.rfind("unix:", 0) == 0) return server.substr(5);
        if (server[0] == '/' && server.find_first_of(" \t") == std::string::npos) return server;
        return {};
    }
    const std::string runtime = environment("PULSE_RUNTIME_PATH");
    if (!runtime.empty()) return runtime + "/native";
    const std::string session = environment("XDG_RUNTIME_DIR");
    return session.empty() ? std::string() : session + "/pulse/native";
}

bool servedByPipeWire(const std::string& socketPath) {
    const pid_t pid = listenerOf(socketPath);
    if (pid <= 0) return false;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // The kernel cuts comm to 15 characters; "pipewire-pulse" has 14, and the prefix test accepts
    // it as well as plain "pipewire".
    return std::getline(comm, name) && name.rfind("pipewire", 0) == 0;
}

std::string preferredAudioDriver() {
    if (!environment("SDL_AUDIODRIVER").empty()) return {};
    return servedByPipeWire(pulseSocketPath()) ? "pipewire" : "";
}

}  // namespace audio
