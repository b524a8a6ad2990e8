// The screen-lock probe against its real sources: a stand-in logind on a private bus given as the
// system bus, and a private X server whose screen saver blanks it, with a screen saver's published
// state written on its root window as that screen saver writes it.
#include "platform/lock_probe.hpp"
#include "support/components.hpp"
#include "support/private_bus.hpp"
#include "support/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string_view>
#include <thread>

namespace ovra {
namespace {

// Runs xset through the shell against the given display, with its output discarded. A non-zero
// exit status, whether xset is missing or the display can't be reached, comes back as false, so
// callers can assert on it.
bool xset(const std::string& display, const char* args) {
    return std::system(("DISPLAY=" + display + " xset " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// Writes a screen saver's state on the root window of `display` ("LOCK", "BLANK" or "0" for none), or
// removes it (nullptr): the first of the property's items, a time and a per-screen item follow.
bool publish_screen_saver_state(const std::string& display, const char* state) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    const Atom status = XInternAtom(dpy, "_SCREENSAVER_STATUS", False);
    if (state) {
        // Xlib takes format 32 data as an array of long, even where long is 64 bits wide, so the
        // items must not become int32_t. A name is sent as its atom: "LOCK" gives {atom of LOCK,
        // 1700000000, 0}, while "0" gives a plain zero, not an atom named "0".
        const long items[3] = {std::string_view(state) == "0" ? 0L : long(XInternAtom(dpy, state, False)), 1700000000L, 0L};
        XChangeProperty(dpy, DefaultRootWindow(dpy), status, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(items), 3);
    } else {
        XDeleteProperty(dpy, DefaultRootWindow(dpy), status);
    }
    // Waits until the server has processed the change, so a probe asked right after this function
    // returns reads the new state.
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

// Serves org.freedesktop.login1 on `address`: the session object at `session_path` with LockedHint,
// and Manager.GetSession(id) answering that path for `session_id`.
class FakeLogind {
public:
    // Set by the test's thread and read by get_property on the serving thread, hence atomic.
    std::atomic<bool> locked{false};

    // Blocks until serve() has reported through the promise, so ok() is settled once construction
    // ends. On success the name request has been answered and both objects are registered.
    FakeLogind(const std::string& address, std::string session_path, std::string session_id)
        : session_path_(std::move(session_path)), session_id_(std::move(session_id)) {
        std::promise<bool> ready;
        auto started = ready.get_future();
        thread_ = std::thread([&, address] { serve(address, ready); });
        ok_ = started.get();
    }
    ~FakeLogind() {
        // The quit is queued on the serving thread's context and not called directly, so it is
        // dispatched from inside the running loop even if g_main_loop_run has not started yet.
        // When setup failed, loop_ is null and serve() ends by itself, which leaves only the join.
        if (loop_) g_main_context_invoke(context_, [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        }, loop_);
        thread_.join();
    }
    bool ok() const { return ok_; }

private:
    // The order of the interfaces matters: serve() takes Session as interfaces[0] and Manager as
    // interfaces[1].
    static constexpr const char* kXml =
        "<node><interface name='org.freedesktop.login1.Session'><property name='LockedHint' type='b' "
        "access='read'/></interface><interface name='org.freedesktop.login1.Manager'><method name='GetSession'>"
        "<arg name='id' type='s' direction='in'/><arg name='path' type='o' direction='out'/></method>"
        "</interface></node>";

    // Reads the flag afresh on each request, so a change to `locked` shows in the next property
    // read. No PropertiesChanged signal is sent, so a client that relies on a cached value would
    // not notice it.
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError**, gpointer self) {
        if (g_strcmp0(name, "LockedHint") != 0) return nullptr;
        return g_variant_new_boolean(static_cast<FakeLogind*>(self)->locked.load());
    }
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                     GDBusMethodInvocation* invocation, gpointer self) {
        auto* me = static_cast<FakeLogind*>(self);
        const gchar* id = nullptr;
        // "&s" borrows the string from params, so id must not be freed and is valid only as long
        // as params is.
        g_variant_get(params, "(&s)", &id);
        if (me->session_id_ == id)
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", me->session_path_.c_str()));
        else
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.login1.NoSuchSession", "none");
    }

    // Body of thread_: connects, exports both objects, claims the name, then runs the loop until
    // the destructor quits it. Each path fulfils `ready` exactly once; without that the
    // constructor would wait forever.
    void serve(const std::string& address, std::promise<bool>& ready) {
        context_ = g_main_context_new();
        // GDBus delivers calls on a registered object to the context that was the thread default
        // at registration. The push must therefore come before the registrations, or the callbacks
        // would go to a context that nobody runs here.
        g_main_context_push_thread_default(context_);
        // The message bus flag makes GDBus send the initial Hello, which a bus daemon demands
        // before it accepts other messages.
        auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable session_vtable = {nullptr, get_property, nullptr, {}};
        static const GDBusInterfaceVTable manager_vtable = {call, nullptr, nullptr, {}};
        bool registered = bus && info &&
                          g_dbus_connection_register_object(bus, session_path_.c_str(), info->interfaces[0],
                                                            &session_vtable, this, nullptr, nullptr) &&
                          g_dbus_connection_register_object(bus, "/org/freedesktop/login1", info->interfaces[1],
                                                            &manager_vtable, this, nullptr, nullptr);
        // The name is requested only after both objects are registered, so a client that finds the
        // name also finds the objects. The synchronous call needs no running loop, because GDBus
        // reads replies on its own worker thread.
        GVariant* owned = registered ? g_dbus_connection_call_sync(
                                           bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u),
                                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr)
                                     : nullptr;
        if (owned) {
            loop_ = g_main_loop_new(context_, FALSE);
            // Reported before the loop runs: requests that arrive in between wait in context_ and
            // are answered once it starts.
            ready.set_value(true);
            g_main_loop_run(loop_);
            g_main_loop_unref(loop_);
            g_variant_unref(owned);
        } else {
            ready.set_value(false);
        }
        if (info) g_dbus_node_info_unref(info);
        if (bus) g_object_unref(bus);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    std::string session_path_, session_id_;
    GMainContext* context_ = nullptr;
    // Written by the serving thread before it fulfils the promise, so the destructor can read it
    // after the constructor's wait. Null means that setup failed.
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    bool ok_ = false;
};

// The system bus address leads nowhere, so logind can't contribute and the answers depend on the X
// display alone. One probe serves all the steps, so it must look at the current state each time it
// is asked.
TEST(LockProbe, ABlankedScreenIsNotLockedButAScreenSaversLockIs) {
    test::PrivateXvfb x;
    OVRA_REQUIRE(!x.display().empty(), "Xvfb is not available");
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ovra-system-bus", 1);
    auto probe = platform::make_session_lock_probe();
    EXPECT_FALSE(probe->is_secure_desktop());
    // What an idle host meets after ten minutes: the X server blanks the screen, nobody locks it.
    ASSERT_TRUE(xset(x.display(), "s activate"));
    EXPECT_FALSE(probe->is_secure_desktop()) << "blanked by the X server, not locked";
    for (const char* state : {"BLANK", "0"}) {
        ASSERT_TRUE(publish_screen_saver_state(x.display(), state));
        EXPECT_FALSE(probe->is_secure_desktop()) << state;
    }
    ASSERT_TRUE(publish_screen_saver_state(x.display(), "LOCK"));
    EXPECT_TRUE(probe->is_secure_desktop());
    ASSERT_TRUE(publish_screen_saver_state(x.display(), nullptr));
    EXPECT_FALSE(probe->is_secure_desktop()) << "the screen saver has gone";
    // Puts the lock back first, so that the false answer below can only come from DISPLAY being
    // unset.
    ASSERT_TRUE(publish_screen_saver_state(x.display(), "LOCK"));
    ::unsetenv("DISPLAY");
    EXPECT_FALSE(probe->is_secure_desktop()) << "nobody to ask";
}

// Either source is enough for a locked answer. The hint is tried first while no screen saver state
// is published, then cleared, so the last expectation rests on the root window property alone.
TEST(LockProbe, LogindLockedHintOfTheOwnSession) {
    test::PrivateBus bus;
    OVRA_REQUIRE(!bus.address().empty(), "dbus-daemon is not available");
    test::PrivateXvfb x;
    OVRA_REQUIRE(!x.display().empty(), "Xvfb is not available");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    ::setenv("DISPLAY", x.display().c_str(), 1);
    FakeLogind logind(bus.address(), "/org/freedesktop/login1/session/auto", "");
    ASSERT_TRUE(logind.ok());
    auto probe = platform::make_session_lock_probe();
    EXPECT_FALSE(probe->is_secure_desktop());
    logind.locked = true;
    EXPECT_TRUE(probe->is_secure_desktop());
    logind.locked = false;
    ASSERT_TRUE(xset(x.display(), "s activate"));
    EXPECT_FALSE(probe->is_secure_desktop()) << "blanked, and nobody says locked";
    ASSERT_TRUE(publish_screen_saver_state(x.display(), "LOCK"));
    EXPECT_TRUE(probe->is_secure_desktop()) << "a screen saver that locks without telling logind";
}

// Without DISPLAY only logind can answer. The session object is not at the "auto" path, so it has
// to be found by passing XDG_SESSION_ID to GetSession: "7" returns its path, "8" gets the
// NoSuchSession error.
TEST(LockProbe, SessionFromXdgSessionIdWhenAutoIsUnknown) {
    test::PrivateBus bus;
    OVRA_REQUIRE(!bus.address().empty(), "dbus-daemon is not available");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    ::unsetenv("DISPLAY");
    FakeLogind logind(bus.address(), "/org/freedesktop/login1/session/_37", "7");
    ASSERT_TRUE(logind.ok());
    // Stays true for the whole test, so a false answer means that the session was not found, not
    // that it was unlocked.
    logind.locked = true;
    auto probe = platform::make_session_lock_probe();
    ::unsetenv("XDG_SESSION_ID");
    EXPECT_FALSE(probe->is_secure_desktop());
    ::setenv("XDG_SESSION_ID", "7", 1);
    EXPECT_TRUE(probe->is_secure_desktop());
    ::setenv("XDG_SESSION_ID", "8", 1);
    EXPECT_FALSE(probe->is_secure_desktop());
}

TEST(LockProbe, ASystemBusThatNeverAnswersCostsOnlyTheTimeLimit) {
    // A bus socket that accepts connections (the kernel's backlog does) and never says a word.
    const auto dir = std::filesystem::temp_directory_path() / ("ovra-silent-bus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "bus").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr was zeroed and at most size - 1 bytes are copied, so the path stays terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    ::unsetenv("DISPLAY");

    // The probe runs on a thread of its own, so that a probe stuck for good fails this test rather
    // than hanging it.
    std::shared_ptr<platform::LockProbe> probe = platform::make_session_lock_probe();
    std::promise<bool> answer;
    auto answered = answer.get_future();
    // The promise is moved in, so the thread refers to nothing on this stack. It is detached
    // because joining a stuck probe would bring back the hang.
    std::thread([probe, answer = std::move(answer)]() mutable { answer.set_value(probe->is_secure_desktop()); })
        .detach();
    // Sixty seconds is this test's own generous bound, not the probe's limit. The wait has to come
    // before get(), which would block without end.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "no answer from the probe";
    EXPECT_FALSE(answered.get()) << "nobody answered: not locked";
    ::close(listener);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ovra
