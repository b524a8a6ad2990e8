// Screen-lock state of this process's session, as the lockers report it: logind's LockedHint over the
// system bus, and the lock state a screen saver publishes on the root window of $DISPLAY (the
// _SCREENSAVER_STATUS property: its first item is the LOCK atom while the screen is locked, BLANK
// while it is only blanked). The X server's own screen saver knows no lock: an idle display it blanked
// is not locked, and an unattended host is idle most of the time. Each probe uses its own short-lived
// bus connection and X connection, so nothing stays open between calls and a bus that is not there
// costs one failed connect. Connecting and every call have the same short time limit: a bus that
// accepts and never answers costs that limit, not the rest of the run.
#include "platform/lock_probe.hpp"
#include "platform/linux/gio_deadline.hpp"

#include "platform/linux/x11_error_trap.hpp"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <gio/gio.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ovra::platform {
namespace {

constexpr int kTimeLimitMs = 1000;
constexpr const char* kLogind = "org.freedesktop.login1";

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const noexcept {
        if (p) Free(p);
    }
};
void unref_object(GDBusConnection* c) { g_object_unref(c); }
using BusPtr = std::unique_ptr<GDBusConnection, Deleter<GDBusConnection, unref_object>>;
using VariantPtr = std::unique_ptr<GVariant, Deleter<GVariant, g_variant_unref>>;
void close_display(Display* d) { XCloseDisplay(d); }
using DisplayPtr = std::unique_ptr<Display, Deleter<Display, close_display>>;
void free_x(unsigned char* p) { XFree(p); }
using XDataPtr = std::unique_ptr<unsigned char, Deleter<unsigned char, free_x>>;

BusPtr system_bus() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (!address) return nullptr;
    GioDeadline deadline{std::chrono::milliseconds(kTimeLimitMs)};
    BusPtr bus(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, deadline.cancellable(), nullptr));
    g_free(address);
    if (bus) g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    return bus;
}

VariantPtr call(GDBusConnection* bus, const char* path, const char* iface, const char* method, GVariant* args,
                const GVariantType* reply) {
    return VariantPtr(g_dbus_connection_call_sync(bus, kLogind, path, iface, method, args, reply,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeLimitMs, nullptr,
                                                  nullptr));
}

std::optional<bool> locked_hint(GDBusConnection* bus, const char* session_path) {
    auto r = call(bus, session_path, "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"), G_VARIANT_TYPE("(v)"));
    if (!r) return std::nullopt;
    VariantPtr boxed(g_variant_get_child_value(r.get(), 0));
    VariantPtr value(g_variant_get_variant(boxed.get()));
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
    return g_variant_get_boolean(value.get()) != FALSE;
}

std::optional<bool> logind_locked() {
    auto bus = system_bus();
    if (!bus) return std::nullopt;
    // "auto" is the caller's own session; a process outside any session falls back to XDG_SESSION_ID.
    if (auto v = locked_hint(bus.get(), "/org/freedesktop/login1/session/auto")) return v;
    const char* id = std::getenv("XDG_SESSION_ID");
    if (!id || !*id) return std::nullopt;
    auto r = call(bus.get(), "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSession",
                  g_variant_new("(s)", id), G_VARIANT_TYPE("(o)"));
    if (!r) return std::nullopt;
    const gchar* path = nullptr;
    g_variant_get(r.get(), "(&o)", &path);
    return locked_hint(bus.get(), path);
}

// The screen saver's published state; nullopt when no screen saver publishes one on this display.
std::optional<bool> screen_saver_locked() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return std::nullopt;
    install_x11_error_trap();
    DisplayPtr dpy(XOpenDisplay(name));
    if (!dpy) return std::nullopt;
    const Atom status = XInternAtom(dpy.get(), "_SCREENSAVER_STATUS", True);
    if (status == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    const int read = XGetWindowProperty(dpy.get(), DefaultRootWindow(dpy.get()), status, 0, 1, False, XA_INTEGER,
                                        &type, &format, &count, &after, &raw);
    XDataPtr data(raw);
    if (read != Success || type != XA_INTEGER || format != 32 || count < 1) return std::nullopt;
    const Atom lock = XInternAtom(dpy.get(), "LOCK", True);
    // Xlib hands 32-bit items over as longs.
    return lock != None && static_cast<Atom>(reinterpret_cast<const long*>(data.get())[0]) == lock;
}

class SessionLockProbe final : public LockProbe {
public:
    bool is_secure_desktop() override {
        // Either locker may be the one that holds the screen: a screen saver that locks without telling
        // logind leaves LockedHint false.
        if (logind_locked().value_or(false)) return true;
        return screen_saver_locked().value_or(false);
    }
};

}  // namespace

std::unique_ptr<LockProbe> make_session_lock_probe() { return std::make_unique<SessionLockProbe>(); }

}  // namespace ovra::platform
