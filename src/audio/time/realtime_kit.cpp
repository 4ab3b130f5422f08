#include "audio/time/realtime_kit.h"

#include <dbus/dbus.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace audio {
namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
constexpr int kTimeoutMs = 1000;
// Where libdbus itself looks for the system bus when DBUS_SYSTEM_BUS_ADDRESS is not set.
constexpr const char* kSystemBus = "unix:path=/var/run/dbus/system_bus_socket";

struct ConnectionCloser {
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// A DBusError that frees itself; `reason()` is its message once set.
struct Error {
    DBusError error;
    Error() { dbus_error_init(&error); }
    ~Error() { dbus_error_free(&error); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    std::string reason() const { return error.message ? error.message : "no reason given"; }
};

// A private connection of our own: nothing else in the process (Qt's own bus use among it) shares
// or sees it.
Connection openSystemBus(std::string& why) {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    Error error;
    Connection connection(dbus_connection_open_private(address && *address ? address : kSystemBus, &error.error));
    if (!connection) {
        why = "no system bus (" + error.reason() + ")";
        return nullptr;
    }
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    if (!dbus_bus_register(connection.get(), &error.error)) {
        why = "the system bus would not take us (" + error.reason() + ")";
        return nullptr;
    }
    return connection;
}

Message call(DBusConnection* connection, DBusMessage* request, std::string& why) {
    Error error;
    Message reply(dbus_connection_send_with_reply_and_block(connection, request, kTimeoutMs, &error.error));
    if (!reply) why = error.reason();
    return reply;
}

// One of the kit's integer properties; nothing when it cannot be read.
std::optional<int64_t> property(DBusConnection* connection, const char* name) {
    Message request(dbus_message_new_method_call(kService, kPath, "org.freedesktop.DBus.Properties", "Get"));
    if (!request) return std::nullopt;
    const char* interface = kService;
    if (!dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                                  DBUS_TYPE_INVALID))
        return std::nullopt;
    std::string why;
    Message reply = call(connection, request.get(), why);
    if (!reply) return std::nullopt;
    DBusMessageIter outer;
    DBusMessageIter inner;
    if (!dbus_message_iter_init(reply.get(), &outer) || dbus_message_iter_get_arg_type(&outer) != DBUS_TYPE_VARIANT)
        return std::nullopt;
    dbus_message_iter_recurse(&outer, &inner);
    switch (dbus_message_iter_get_arg_type(&inner)) {
        case DBUS_TYPE_INT32: {
            dbus_int32_t value = 0;
            dbus_message_iter_get_basic(&inner, &value);
            return value;
        }
        case DBUS_TYPE_INT64: {
            dbus_int64_t value = 0;
            dbus_message_iter_get_basic(&inner, &value);
            return value;
        }
        default: return std::nullopt;
    }
}

// The kit refuses a process that could hold a core at real-time priority for longer than its
// RTTimeUSecMax without blocking; lowering RLIMIT_RTTIME (soft and hard) to that is what it asks.
// Our threads block in every period, far below it.
bool limitRealtimeRun(int64_t maxUsec, std::string& why) {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) {
        why = "RLIMIT_RTTIME cannot be read";
        return false;
    }
    const auto most = static_cast<rlim_t>(maxUsec);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= most) return true;
    limit.rlim_max = most;
    limit.rlim_cur = std::min(limit.rlim_cur, most);
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0) {
        why = "RLIMIT_RTTIME cannot be lowered";
        return false;
    }
    return true;
}

}  // namespace

KitAnswer askRealtimeKit(pid_t tid, int priority) {
    // libdbus made ready for several threads once, before any connection: left to itself it makes
    // its global locks in whichever asking thread comes first, unseen by the others. Every later
    // caller waits here for the first, and so sees the locks it made.
    static const bool threadsReady = dbus_threads_init_default() != FALSE;
    (void)threadsReady;
    KitAnswer answer;
    Connection connection = openSystemBus(answer.why);
    if (!connection) return answer;
    const auto most = property(connection.get(), "MaxRealtimePriority");
    if (!most) {
        answer.why = "no real-time kit on the system bus";
        return answer;
    }
    if (*most < 1) {
        answer.why = "the real-time kit grants no real-time priority";
        return answer;
    }
    if (const auto rttime = property(connection.get(), "RTTimeUSecMax");
        rttime && !limitRealtimeRun(*rttime, answer.why))
        return answer;
    const auto granted = static_cast<dbus_uint32_t>(std::clamp<int64_t>(priority, 1, *most));
    Message request(dbus_message_new_method_call(kService, kPath, kService, "MakeThreadRealtime"));
    const dbus_uint64_t thread = static_cast<dbus_uint64_t>(tid);
    if (!request || !dbus_message_append_args(request.get(), DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &granted,
                                              DBUS_TYPE_INVALID)) {
        answer.why = "out of memory";
        return answer;
    }
    Message reply = call(connection.get(), request.get(), answer.why);
    if (!reply) {
        answer.why = "the real-time kit refused (" + answer.why + ")";
        return answer;
    }
    answer.granted = true;
    answer.priority = static_cast<int>(granted);
    answer.why.clear();
    return answer;
}

}  // namespace audio
