/*
 * Runs gnome-keyring-daemon on a session bus private to the test process and talks to it over
 * D-Bus as a Secret Service client. sessionBus() starts dbus-daemon once and puts its address in
 * the environment. Each TestKeyring has a folder and a bus connection of its own, which last
 * across stop() and start(), so a restarted daemon gets the same data folder. Methods that read or
 * change items go through call() and throw when the daemon refuses or is not running. A TestHome
 * must exist before the constructor runs.
 */
#include "tests/support/TestKeyring.h"

#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <glib.h>

#include "tests/support/TestHome.h"

namespace brenlo::testing {

namespace {

// A desktop's own keyring uses this name on the user's bus; the private bus lets the test daemon
// own it without a clash.
constexpr const char* serviceName = "org.freedesktop.secrets";
constexpr const char* servicePath = "/org/freedesktop/secrets";
constexpr const char* serviceInterface = "org.freedesktop.Secret.Service";
constexpr const char* itemInterface = "org.freedesktop.Secret.Item";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

// Takes over `error`: the message is copied before the error is freed. A null error gives
// "unknown".
[[noreturn]] void fail(const std::string& what, GError* error) {
    std::string why = error ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error(what + ": " + why);
}

// A daemon that outlives a crashed test would hold its bus and folder forever.
void endWithParent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

GObjectPtr<GSubprocess> spawn(GSubprocessLauncher* launcher, const std::vector<std::string>& arguments) {
    // Holds pointers into `arguments`, so those strings must stay unchanged until the spawn; GLib
    // needs the null at the end.
    std::vector<const char*> argv;
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    // The setup function runs in the child between fork and exec, so the parent-death signal is
    // set for the daemon itself.
    g_subprocess_launcher_set_child_setup(launcher, endWithParent, nullptr, nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    if (!process) fail("cannot start " + arguments.at(0), error);
    return adopt(process);
}

// Waits for the exit, so the process no longer uses its files when this returns. An empty pointer
// is left alone.
void end(GObjectPtr<GSubprocess>& process) {
    if (!process) return;
    g_subprocess_send_signal(process.get(), SIGTERM);
    g_subprocess_wait(process.get(), nullptr, nullptr);
    process.reset();
}

// Copies the data into a floating variant, which the g_variant_new() call that takes it as `@ay`
// then owns.
GVariant* bytes(const std::string& data) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.data(), data.size(), 1);
}

std::vector<std::string> paths(GVariant* array) {
    std::vector<std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    // "&o" lends a pointer into the array, so each path is copied before the caller releases the
    // array.
    const char* path = nullptr;
    while (g_variant_iter_next(&iter, "&o", &path)) out.emplace_back(path);
    return out;
}

// The process's own session bus, kept to the end of the process.
GSubprocess* ownBus = nullptr;

// At exit the bus goes first, and the session connection would otherwise end the process with
// a signal when it sees its bus close.
void endOwnBus() {
    // This has to come before the bus is stopped, because g_bus_get_sync() may still need to
    // connect.
    if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(session, FALSE);
        g_object_unref(session);
    }
    g_subprocess_send_signal(ownBus, SIGTERM);
    g_subprocess_wait(ownBus, nullptr, nullptr);
}

// The address of the process's own session bus, started on first use.
const std::string& sessionBus() {
    // A static initialiser runs once, so later calls return the same address. If it throws, the
    // next call tries again.
    static const std::string address = [] {
        auto launcher = adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE));
        // The reference is released into a plain pointer because endOwnBus() needs the process at
        // exit, long after this scope.
        ownBus =
            spawn(launcher.get(), {"dbus-daemon", "--config-file=" BRENLO_SOURCE_DIR "/tests/support/dbus-session.conf",
                                   "--nofork", "--print-address=1"})
                .release();
        // dbus-daemon prints its address as one line on standard output. The read blocks until
        // that line arrives, so no separate wait for the bus is needed.
        auto lines = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(ownBus)));
        GError* error = nullptr;
        char* line = g_data_input_stream_read_line_utf8(lines.get(), nullptr, nullptr, &error);
        if (!line) fail("the test bus gave no address", error);
        std::string out = line;
        g_free(line);
        // Changes the whole process, so code under test that asks GIO for the session bus reaches
        // this one. It has to happen before the first such request, since GIO shares a live
        // session connection.
        g_setenv("DBUS_SESSION_BUS_ADDRESS", out.c_str(), TRUE);
        std::atexit(endOwnBus);
        return out;
    }();
    return address;
}

}  // namespace

TestKeyring::TestKeyring() {
    const std::string& bus = sessionBus();
    std::string pattern = (TestHome::current().root() / "keyring-XXXXXX").string();
    if (!g_mkdtemp(pattern.data())) throw std::runtime_error("cannot make the keyring folder");
    folder_ = pattern;
    // These become the daemon's XDG folders in start().
    for (const char* sub : {"run", "data", "config"}) std::filesystem::create_directories(folder_ + "/" + sub);
    std::filesystem::permissions(folder_ + "/run", std::filesystem::perms::owner_all);

    // A connection of its own, not GIO's shared one, so the destructor can close it without
    // cutting off other code. The message bus flag makes GIO send the Hello that a bus expects
    // before other calls.
    auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(bus.c_str(), flags, nullptr, nullptr, &error);
    if (!connection) fail("cannot reach the test bus", error);
    connection_ = adopt(connection);
}

// The order matters: stop() still polls through connection_, and the folder goes last, once the
// daemon has been stopped.
TestKeyring::~TestKeyring() {
    stop();
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void TestKeyring::start(const std::string& password) {
    if (keyring_) throw std::logic_error("the test keyring runs already");
    auto launcher = adopt(g_subprocess_launcher_new(GSubprocessFlags(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
    g_subprocess_launcher_setenv(launcher.get(), "DBUS_SESSION_BUS_ADDRESS", sessionBus().c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher.get(), "XDG_RUNTIME_DIR", (folder_ + "/run").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher.get(), "XDG_DATA_HOME", (folder_ + "/data").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher.get(), "XDG_CONFIG_HOME", (folder_ + "/config").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher.get(), "HOME", folder_.c_str(), TRUE);
    // Keeps the child from picking up the control folder of a keyring that runs in the user's
    // session.
    g_subprocess_launcher_unsetenv(launcher.get(), "GNOME_KEYRING_CONTROL");
    // With --unlock the daemon reads the password from standard input up to its end, so the pipe
    // has to be closed after the write. No newline is added, so it gets exactly the bytes of
    // `password`.
    keyring_ = spawn(launcher.get(), {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"});
    GOutputStream* input = g_subprocess_get_stdin_pipe(keyring_.get());
    GError* error = nullptr;
    if (!g_output_stream_write_all(input, password.data(), password.size(), nullptr, nullptr, &error) ||
        !g_output_stream_close(input, nullptr, &error))
        fail("cannot give the test keyring its password", error);

    // A started process may not have its name on the bus yet, so this asks every 20 ms for about
    // 10 seconds. On a timeout keyring_ stays set, and stop() or the destructor still ends the
    // daemon.
    gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!serviceAnswers()) {
        if (g_get_monotonic_time() > deadline) throw std::runtime_error("the test keyring did not come up");
        g_usleep(20000);
    }
}

// Does nothing when no daemon runs. Afterwards start() may be called again; the wait for the name
// gives up after about 5 seconds without an error.
void TestKeyring::stop() {
    if (!keyring_) return;
    end(keyring_);
    // The bus releases the name once it sees the connection close.
    gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (serviceAnswers() && g_get_monotonic_time() < deadline) g_usleep(10000);
}

// Asks the bus whether the name has an owner, then asks the service for its default collection.
// Errors count as "not ready" and do not throw, so start() and stop() can poll it.
bool TestKeyring::serviceAnswers() const {
    GVariant* owned = g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", serviceName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!owned) return false;
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    g_variant_unref(owned);
    if (!has) return false;
    // The service answers once its default collection is in place, locked or not.
    GVariant* alias = g_dbus_connection_call_sync(connection_.get(), serviceName, servicePath, serviceInterface,
                                                  "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
    if (!alias) return false;
    const char* path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    // The Secret Service answers "/" when no collection has the alias.
    bool ready = std::string(path) != "/";
    g_variant_unref(alias);
    return ready;
}

// The caller must unref the reply. Floating `parameters` are consumed by the call, and a reply
// that does not match `replyType` is an error like a refusal; a null type accepts any reply.
GVariant* TestKeyring::call(const char* path, const char* interface, const char* method, GVariant* parameters,
                            const char* replyType) const {
    GError* error = nullptr;
    // With NO_AUTO_START a call without a running daemon fails, where the bus might otherwise
    // launch one that this object does not control.
    GVariant* reply = g_dbus_connection_call_sync(connection_.get(), serviceName, path, interface, method, parameters,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
    if (!reply) fail(std::string("the test keyring refused ") + method, error);
    return reply;
}

TestKeyring::Items TestKeyring::search(const std::map<std::string, std::string>& attributes) const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : attributes) g_variant_builder_add(&builder, "{ss}", name.c_str(), value.c_str());
    // g_variant_new() ends the builder and takes its content, so the builder needs no clearing.
    // The reply lists unlocked items first and locked ones second.
    GVariant* reply = call(servicePath, serviceInterface, "SearchItems", g_variant_new("(a{ss})", &builder), "(aoao)");
    GVariant* unlocked = g_variant_get_child_value(reply, 0);
    GVariant* locked = g_variant_get_child_value(reply, 1);
    Items items{paths(unlocked), paths(locked)};
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return items;
}

std::string TestKeyring::label(const std::string& item) const {
    GVariant* reply =
        call(item.c_str(), propertiesInterface, "Get", g_variant_new("(ss)", itemInterface, "Label"), "(v)");
    // Properties.Get wraps its value in a variant. Unpacking "v" gives a new reference, which
    // needs an unref beside the reply's.
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
}

void TestKeyring::setLabel(const std::string& item, const std::string& label) const {
    // The "()" reply carries nothing but is still a reference to release.
    g_variant_unref(call(item.c_str(), propertiesInterface, "Set",
                         g_variant_new("(ssv)", itemInterface, "Label", g_variant_new_string(label.c_str())), "()"));
}

std::map<std::string, std::string> TestKeyring::attributes(const std::string& item) const {
    GVariant* reply =
        call(item.c_str(), propertiesInterface, "Get", g_variant_new("(ss)", itemInterface, "Attributes"), "(v)");
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::map<std::string, std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    // Both pointers borrow from `value`, so the map copies the texts before it is released.
    const char *name = nullptr, *text = nullptr;
    while (g_variant_iter_next(&iter, "{&s&s}", &name, &text)) out[name] = text;
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
}

// With the "plain" algorithm secrets cross the bus unencrypted, so secret() and setSecret() handle
// the bytes as they are. The returned path names the session in those calls.
std::string TestKeyring::openSession() const {
    GVariant* reply = call(servicePath, serviceInterface, "OpenSession",
                           g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    GVariant* output = nullptr;
    const char* session = nullptr;
    g_variant_get(reply, "(v&o)", &output, &session);
    std::string out = session;
    g_variant_unref(output);
    g_variant_unref(reply);
    return out;
}

// Opens a new session for each read. A locked item makes GetSecret fail, which call() turns into
// an exception.
std::string TestKeyring::secret(const std::string& item) const {
    std::string session = openSession();
    GVariant* reply =
        call(item.c_str(), itemInterface, "GetSecret", g_variant_new("(o)", session.c_str()), "((oayays))");
    // The reply is a tuple around one structure of session, parameters, value and content type, so
    // the secret is child 2 of child 0.
    GVariant* structure = g_variant_get_child_value(reply, 0);
    GVariant* value = g_variant_get_child_value(structure, 2);
    gsize length = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(value, &length, 1));
    // Copied by length because a secret may contain zero bytes, and before `value`, which owns the
    // memory, is released.
    std::string out(data, length);
    g_variant_unref(value);
    g_variant_unref(structure);
    g_variant_unref(reply);
    return out;
}

void TestKeyring::setSecret(const std::string& item, const std::string& data) const {
    std::string session = openSession();
    GVariant* secret = g_variant_new("(o@ay@ays)", session.c_str(), bytes(""), bytes(data), "text/plain");
    // SetSecret takes one argument that is itself a structure, hence the one-element tuple;
    // passing `secret` directly would send its four fields as four arguments.
    g_variant_unref(call(item.c_str(), itemInterface, "SetSecret", g_variant_new_tuple(&secret, 1), "()"));
}

}  // namespace brenlo::testing
