// The notification facility and both kinds of tray icon against real desktop services: a
// notification daemon, and stand-in services of this test on a private session bus.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/page_scripts.hpp"
#include "shell/gtk/desktop_notifications.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/gtk_tray.hpp"

namespace pelmora::shell::gtk {
namespace {

using namespace std::chrono_literals;

// Used as the app name, the tooltip and part of a menu label, and compared unchanged after the
// trip through the bus or GTK.
const std::string kProductName = "\xD8\xA8\xD9\x84\xD9\x85\xD9\x88\xD8\xB1\xD8\xA7";
const std::string kOpenLabel = "\xD9\x81\xD8\xAA\xD8\xAD " + kProductName;
const std::string kQuitLabel = "\xD8\xAE\xD8\xB1\xD9\x88\xD8\xAC \xD9\x86\xD9\x87\xD8\xA7\xD8\xA6\xD9\x8A";
// Names the folder under XDG_RUNTIME_DIR that the indicator test creates and inspects.
constexpr char kIdentifier[] = "org.example.pelmora-test";

// Runs once for the whole test binary: it points XDG_RUNTIME_DIR at a fresh folder before GTK
// starts, and at the end removes that folder with all it holds.
class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The indicator's image goes under the runtime folder: keep it inside this run.
    char pattern[] = "/tmp/pelmora-runtime-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtime_dir = pattern;
    g_setenv("XDG_RUNTIME_DIR", pattern, TRUE);
    // gtk_init_check returns false instead of aborting when GTK cannot start, so the assertion
    // reports the failure.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override {
    std::error_code ignored;
    // Errors are ignored so that teardown never fails the run.
    std::filesystem::remove_all(runtime_dir, ignored);
  }
  static inline std::string runtime_dir;
};
// Registering during static initialisation makes gtest run the environment before any test.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// Checks done about every 5 ms and turns this thread's default main context once without blocking,
// so GTK and GDBus callbacks keep running. Returns false once seconds have passed; 30 puts the
// deadline 30,000,000 microseconds ahead.
bool wait_until(const std::function<bool()>& done, double seconds) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(5000);
  }
  return true;
}

// Runs `work` on a thread of its own while this thread's main loop keeps turning, so services
// exported by this process can answer it.
template <typename Work>
auto off_main(Work work) -> decltype(work()) {
  auto result = std::async(std::launch::async, std::move(work));
  // The wait gives up after 30 s; get() then blocks until the work finishes anyway.
  wait_until([&] { return result.wait_for(0s) == std::future_status::ready; }, 30);
  return result.get();
}

GObjectPtr<GDBusConnection> new_session_connection() {
  const GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  return GObjectPtr<GDBusConnection>(
      g_dbus_connection_new_for_address_sync(address.get(),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, nullptr));
}

bool name_has_owner(const char* name) {
  // Asks the bus daemon directly; a failed or timed-out call counts as no owner.
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

// A service of the test on the session bus: `name` on a connection of its own, one object at
// `path`. Calls are answered on a thread of its own, or never when it is frozen. Answers and
// property values may be floating: GDBus takes them.
class StandIn {
 public:
  using Method = std::function<GVariant*(const std::string& method, GVariant* parameters, const std::string& sender)>;
  using Property = std::function<GVariant*(const std::string& property)>;

  StandIn(const char* name, const char* path, const char* xml, Method method, Property property = {},
          bool frozen = false)
      : method_(std::move(method)), property_(std::move(property)) {
    context_.reset(g_main_context_new());
    node_.reset(g_dbus_node_info_new_for_xml(xml, nullptr));
    connection_ = new_session_connection();
    // There is no set_property handler, which fits the read-only properties declared here.
    static const GDBusInterfaceVTable vtable = {&StandIn::on_method, &StandIn::on_get_property, nullptr, {}};
    // Calls are dispatched to the context that is the thread's default at registration.
    g_main_context_push_thread_default(context_.get());
    registration_ = g_dbus_connection_register_object(connection_.get(), path, node_->interfaces[0], &vtable, this,
                                                      nullptr, nullptr);
    g_main_context_pop_thread_default(context_.get());
    if (!frozen) {
      loop_.reset(g_main_loop_new(context_.get(), FALSE));
      thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_.get());
        g_main_loop_run(loop_.get());
        g_main_context_pop_thread_default(context_.get());
      });
    }
    // The name is requested only after the object is registered and the loop has started, so a
    // client that sees the name finds the object ready.
    const GVariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    guint32 answer = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &answer);
    // Only an answer of 1 means the name is owned; a failed call leaves answer at 0.
    owns_name_ = answer == 1;
  }

  ~StandIn() {
    // The object is unregistered and the connection closed before the loop quits, so no new call
    // is dispatched while the thread winds down.
    g_dbus_connection_unregister_object(connection_.get(), registration_);
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    if (loop_) {
      g_main_loop_quit(loop_.get());
      thread_.join();
    }
  }

  bool owns_name() const { return owns_name_; }

 private:
  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    // A null answer from method_ becomes a D-Bus error named after the method; any other answer is
    // returned to the caller.
    GVariant* reply = static_cast<StandIn*>(self)->method_(method, parameters, sender);
    if (reply) {
      g_dbus_method_invocation_return_value(invocation, reply);
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Refused", method);
    }
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError**, gpointer self) {
    auto* stand_in = static_cast<StandIn*>(self);
    // Without a property callback, every property read returns null.
    return stand_in->property_ ? stand_in->property_(property) : nullptr;
  }

  Method method_;
  Property property_;
  // Released in this order after the loop's thread has ended: connection, node, loop, context.
  GLibPtr<GMainContext, g_main_context_unref> context_;
  GLibPtr<GMainLoop, g_main_loop_unref> loop_;
  GLibPtr<GDBusNodeInfo, g_dbus_node_info_unref> node_;
  GObjectPtr<GDBusConnection> connection_;
  guint registration_ = 0;
  std::thread thread_;
  bool owns_name_ = false;
};

// Declares only GetCapabilities and Notify: Notify takes its eight inputs and returns the id.
constexpr char kNotificationsXml[] = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
</interface></node>)";

// Gives the facility the test's product name, the calling thread as main_thread, and a chosen
// service and answer timeout.
std::shared_ptr<DesktopNotifications> notifications_on(std::string service, std::chrono::milliseconds timeout = 3s) {
  DesktopNotifications::Settings settings;
  settings.app_name = kProductName;
  settings.desktop_entry = "com.lumtaro84.pelmora";
  settings.main_thread = std::this_thread::get_id();
  settings.answer_timeout = timeout;
  settings.service = std::move(service);
  return std::make_shared<DesktopNotifications>(std::move(settings));
}

// From a worker thread, as the program's callers do.
std::expected<void, Error> show_from_worker(const std::shared_ptr<DesktopNotifications>& sink, NotificationData data) {
  // The lambda captures by reference, which is sound because get() waits for it while sink and
  // data are alive.
  return std::async(std::launch::async, [&] { return sink->show(data); }).get();
}

// Closes every shown notification, waits 0.3 s for them to reach the daemon's history, and parses
// the history as JSON. Parsing without exceptions yields a discarded value for missing or
// malformed output.
nlohmann::json daemon_history() {
  GCharPtr printed;
  g_spawn_command_line_sync("dunstctl close-all", nullptr, nullptr, nullptr, nullptr);
  g_usleep(300000);  // closed notifications move into the history
  g_spawn_command_line_sync("dunstctl history", out(printed), nullptr, nullptr, nullptr);
  return nlohmann::json::parse(printed ? printed.get() : "", nullptr, false);
}

TEST(DesktopNotifications, TheDaemonKeepsTitleAndBodyUnderTheProgramsName) {
  // Waits up to 60 s for a daemon to own the service name before testing against it.
  ASSERT_TRUE(wait_until([] { return name_has_owner(kNotificationService); }, 60)) << "no notification daemon";
  auto sink = notifications_on(kNotificationService);
  const std::string title = "\xD8\xB1\xD8\xB3\xD8\xA7\xD9\x84\xD8\xA9 1";  // Arabic word and a digit
  const std::string body = "\xD9\x86\xD8\xB5 second line of the notice";
  ASSERT_TRUE(show_from_worker(sink, {title, body}).has_value());
  ASSERT_TRUE(show_from_worker(sink, {std::string("title only"), std::nullopt}).has_value());

  const nlohmann::json history = daemon_history();
  ASSERT_TRUE(history.contains("data")) << history.dump();
  std::map<std::string, nlohmann::json> by_summary;
  // Entries are keyed by summary text so that their order does not matter; a later entry with the
  // same summary replaces an earlier one.
  for (const auto& entry : history["data"][0]) by_summary[entry["summary"]["data"]] = entry;
  ASSERT_TRUE(by_summary.contains(title)) << history.dump();
  EXPECT_EQ(by_summary[title]["body"]["data"], body);
  EXPECT_EQ(by_summary[title]["appname"]["data"], kProductName);
  ASSERT_TRUE(by_summary.contains("title only"));
  // A notice without body arrives with an empty body.
  EXPECT_EQ(by_summary["title only"]["body"]["data"], "");
}

struct Recorded {
  std::mutex mutex;
  std::vector<GVariantPtr> calls;
};

TEST(DesktopNotifications, SendsTheFreedesktopCallAndEscapesMarkupOnlyForServicesThatReadIt) {
  const struct {
    const char* service;
    std::vector<const char*> capabilities;
    const char* body_sent;
  } cases[] = {
      {"org.example.PlainNotifications", {"body", "actions"}, "1 < 2 & <b>x</b>"},
      {"org.example.MarkupNotifications", {"body", "body-markup"}, "1 &lt; 2 &amp; &lt;b&gt;x&lt;/b&gt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    Recorded recorded;
    StandIn daemon(c.service, "/org/freedesktop/Notifications", kNotificationsXml,
                   [&](const std::string& method, GVariant* parameters, const std::string&) -> GVariant* {
                     if (method == "GetCapabilities") {
                       // The ^as format needs a null-terminated array, hence the pushed null.
                       std::vector<const char*> list = c.capabilities;
                       list.push_back(nullptr);
                       return g_variant_new("(^as)", list.data());
                     }
                     std::lock_guard lock(recorded.mutex);
                     recorded.calls.push_back(retain(parameters));
                     // Every Notify gets id 7 back.
                     return g_variant_new("(u)", 7u);
                   });
    ASSERT_TRUE(daemon.owns_name());
    auto sink = notifications_on(c.service);
    ASSERT_TRUE(show_from_worker(sink, {std::string("Title <i>"), std::string("1 < 2 & <b>x</b>")}).has_value());
    // A notice with neither title nor body still sends a call, with empty strings.
    ASSERT_TRUE(show_from_worker(sink, {std::nullopt, std::nullopt}).has_value());

    std::lock_guard lock(recorded.mutex);
    ASSERT_EQ(recorded.calls.size(), 2u);
    const gchar* app_name = nullptr;
    // Starts away from the expected 0, so the check below depends on the decoded value.
    guint32 replaces = 99;
    const gchar* icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    GVariant* actions_out = nullptr;
    GVariant* hints_out = nullptr;
    gint32 expire = 0;
    // The &s strings borrow from the recorded variant, which recorded.calls keeps alive; @as and
    // @a{sv} hand out new references, which the pointers below take over.
    g_variant_get(recorded.calls[0].get(), "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary, &body,
                  &actions_out, &hints_out, &expire);
    GVariantPtr actions(actions_out);
    GVariantPtr hints(hints_out);
    EXPECT_EQ(app_name, kProductName);
    EXPECT_EQ(replaces, 0u);
    EXPECT_STREQ(icon, "");
    EXPECT_STREQ(summary, "Title <i>");  // summaries are never markup
    EXPECT_STREQ(body, c.body_sent);
    EXPECT_EQ(g_variant_n_children(actions.get()), 0u);
    ASSERT_EQ(g_variant_n_children(hints.get()), 1u);
    const gchar* entry = nullptr;
    ASSERT_TRUE(g_variant_lookup(hints.get(), "desktop-entry", "&s", &entry));
    EXPECT_STREQ(entry, "com.lumtaro84.pelmora");
    // -1 leaves it to the service to decide how long the notice shows.
    EXPECT_EQ(expire, -1);

    g_variant_get(recorded.calls[1].get(), "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary, &body,
                  &actions_out, &hints_out, &expire);
    // Resetting the pointers releases the first call's arrays and takes over those of the second.
    actions.reset(actions_out);
    hints.reset(hints_out);
    EXPECT_STREQ(summary, "");
    EXPECT_STREQ(body, "");
  }
}

TEST(DesktopNotifications, AServiceThatNeverAnswersHoldsAWorkerOnlyUntilTheTimeoutAndTheMainThreadNotAtAll) {
  // The last argument freezes it: the name is owned, but no call is ever answered.
  StandIn frozen(
      "org.example.FrozenNotifications", "/org/freedesktop/Notifications", kNotificationsXml,
      [](const std::string&, GVariant*, const std::string&) -> GVariant* { return nullptr; }, {}, true);
  ASSERT_TRUE(frozen.owns_name());
  auto sink = notifications_on("org.example.FrozenNotifications", 3s);

  auto started = std::chrono::steady_clock::now();
  // From a worker, show waits for the answer; it ends with an error at the 3 s limit given to the
  // facility.
  const auto from_worker = show_from_worker(sink, {std::string("t"), std::string("b")});
  const auto worker_waited = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(from_worker.has_value());
  // The bus's own limit would be 25 s.
  EXPECT_LT(worker_waited, 15s);

  started = std::chrono::steady_clock::now();
  EXPECT_TRUE(sink->show({std::string("t"), std::string("b")}).has_value());  // handed on, not awaited
  // Awaiting the answer would take the whole 3 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
}

// Evaluates the facility's page script after `prelude`, then `probe`; answers the probe's text,
// or the first exception.
std::string run_script(const char* prelude, const char* probe) {
  // A fresh JavaScriptCore context for each call, so one run leaves nothing for the next.
  const GObjectPtr<JSCContext> context(jsc_context_new());
  std::string outcome;
  const std::string_view script = config::notification_script();
  // A length of -1 means the text is null-terminated; the page script is passed with its size
  // instead.
  for (const auto& [code, length] :
       {std::pair{prelude, gssize{-1}}, std::pair{script.data(), static_cast<gssize>(script.size())},
        std::pair{probe, gssize{-1}}}) {
    const GObjectPtr<JSCValue> value(jsc_context_evaluate(context.get(), code, length));
    // Evaluation stops at the first exception, whose message becomes the outcome; later pieces do
    // not run.
    if (JSCException* exception = jsc_context_get_exception(context.get())) {
      outcome = std::string("exception: ") + jsc_exception_get_message(exception);
      break;
    }
    const GCharPtr text(jsc_value_to_string(value.get()));
    // Each piece overwrites outcome, so without an exception the probe's value is what is
    // returned.
    outcome = text ? text.get() : "";
  }
  return outcome;
}

TEST(NotificationScript, AttachesToTheBridgeObjectAndCallsThePluginsCommands) {
  // The fake bridge records each command with its arguments and resolves to null.
  const char* bridge = R"(var window = globalThis; var calls = [];
    window.__PELMORA__ = { invoke: function (command, args) { calls.push([command, args]); return Promise.resolve(null); } };)";
  // A string argument becomes the title, and a call with no argument sends an empty options
  // object.
  EXPECT_EQ(run_script(bridge, R"(var n = window.__PELMORA__.notification;
    [typeof n.isPermissionGranted(), typeof n.requestPermission().then];
    n.sendNotification({ title: "t", body: "b" }); n.sendNotification("only a title"); n.sendNotification();
    JSON.stringify(calls))"),
            R"([["plugin:notification|is_permission_granted",{}],["plugin:notification|request_permission",{}],)"
            R"(["plugin:notification|notify",{"options":{"title":"t","body":"b"}}],)"
            R"(["plugin:notification|notify",{"options":{"title":"only a title"}}],)"
            R"(["plugin:notification|notify",{"options":{}}]])");
}

TEST(NotificationScript, WithoutTheBridgeObjectItDoesNothing) {
  EXPECT_EQ(run_script("var window = globalThis;", "typeof window.__PELMORA__"), "undefined");
  // With a frozen bridge object the script adds nothing and throws nothing, since an exception
  // would change the outcome text.
  EXPECT_EQ(run_script("var window = globalThis; window.__PELMORA__ = Object.freeze({ invoke: function () {} });",
                       "typeof window.__PELMORA__.notification"),
            "undefined");
}

// A tray image whose pixels differ in every channel, alpha included.
const std::vector<std::uint8_t> kPixels = {255, 0,  0,  255, 0,   255, 0,  128, 0, 0, 255, 0,
                                           10,  20, 30, 40,  200, 100, 50, 255, 1, 2, 3,   4};
// 3 by 2 pixels of four RGBA bytes each make up kPixels' 24 values.
constexpr std::uint32_t kImageWidth = 3;
constexpr std::uint32_t kImageHeight = 2;

// Collects menu ids in the order the sink is called.
struct Chosen {
  std::vector<std::string> ids;
  MenuSink sink() {
    return [this](const MenuEvent& event) { ids.push_back(event.id); };
  }
};

TraySpec tray_spec(bool with_image) {
  TraySpec wanted;
  wanted.id = "tray-7";
  wanted.tooltip = kProductName;
  wanted.menu = *new_menu(
      {*new_menu_item("open", kOpenLabel, true, std::nullopt), *new_menu_item("quit", kQuitLabel, true, std::nullopt)});
  // Without an image the spec has no icon, which the xembed test checks as an empty status icon.
  if (with_image) wanted.icon = shell::IconImage{kPixels, kImageWidth, kImageHeight};
  return wanted;
}

// Copies width times 4 bytes from each row, skipping the padding a rowstride may add. A null
// pixbuf or one without alpha yields an empty vector, which never equals kPixels.
std::vector<std::uint8_t> rgba_of(GdkPixbuf* pixbuf) {
  std::vector<std::uint8_t> rgba;
  if (!pixbuf || !gdk_pixbuf_get_has_alpha(pixbuf)) return rgba;
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
    rgba.insert(rgba.end(), pixels + y * stride, pixels + y * stride + gdk_pixbuf_get_width(pixbuf) * 4);
  }
  return rgba;
}

// Treats every child as a menu item. The list is freed, but the widgets are not, as the menu holds
// them.
std::vector<std::string> labels_of(GtkMenu* menu) {
  std::vector<std::string> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* each = children; each; each = each->next)
    labels.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(each->data)));
  g_list_free(children);
  return labels;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// GtkStatusIcon is deprecated in GTK 3, hence the silenced warnings around this test.
TEST(StatusIconTray, CarriesTooltipPixelsAndMenu) {
  Chosen chosen;
  auto made = create_gtk_tray_icon(TrayKind::xembed, tray_spec(true), kIdentifier, chosen.sink());
  ASSERT_TRUE(made.has_value());
  auto* tray = dynamic_cast<StatusIconTray*>(made->get());
  ASSERT_NE(tray, nullptr);
  const GCharPtr tooltip(gtk_status_icon_get_tooltip_text(tray->status_icon()));
  EXPECT_STREQ(tooltip.get(), kProductName.c_str());
  EXPECT_EQ(rgba_of(gtk_status_icon_get_pixbuf(tray->status_icon())), kPixels);
  EXPECT_EQ(labels_of(tray->menu()), (std::vector<std::string>{kOpenLabel, kQuitLabel}));

  GList* items = gtk_container_get_children(GTK_CONTAINER(tray->menu()));
  // Quit is activated before open, so the ids must arrive in activation order, not menu order.
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 1)));
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 0)));
  g_list_free(items);
  EXPECT_EQ(chosen.ids, (std::vector<std::string>{"quit", "open"}));

  auto bare = create_gtk_tray_icon(TrayKind::xembed, tray_spec(false), kIdentifier, chosen.sink());
  ASSERT_TRUE(bare.has_value());
  // GTK_IMAGE_EMPTY shows that no image was set on the icon.
  EXPECT_EQ(gtk_status_icon_get_storage_type(dynamic_cast<StatusIconTray*>(bare->get())->status_icon()),
            GTK_IMAGE_EMPTY);
}

#pragma GCC diagnostic pop

constexpr char kWatcherXml[] = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>)";

// `parameters` may be floating: the call takes it.
GVariantPtr call_on(const std::string& service, const std::string& path, const char* interface, const char* method,
                    GVariant* parameters) {
  // The call runs off the main thread because the item that answers it lives on this thread's main
  // context, which off_main keeps turning. The call's own connection is closed afterwards.
  return off_main([&] {
    const GObjectPtr<GDBusConnection> bus = new_session_connection();
    GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), service.c_str(), path.c_str(), interface, method,
                                                  parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return reply;
  });
}

TEST(IndicatorTray, AWatcherOnTheBusGetsAnItemWithTitleImageFileAndMenu) {
  // While no watcher owns its name, the chooser falls back to xembed.
  EXPECT_EQ(choose_tray_kind(), TrayKind::xembed);

  std::mutex mutex;
  std::string item_service;
  std::string item_path;
  StandIn watcher(
      kStatusNotifierWatcher, "/StatusNotifierWatcher", kWatcherXml,
      [&](const std::string& method, GVariant* parameters, const std::string& sender) -> GVariant* {
        if (method == "RegisterStatusNotifierItem") {
          const gchar* item = nullptr;
          g_variant_get(parameters, "(&s)", &item);
          std::lock_guard lock(mutex);
          // An item that registers by object path is reached under the sender's bus name;
          // otherwise the argument is the bus name, and the path is /StatusNotifierItem.
          item_service = item[0] == '/' ? sender : item;
          item_path = item[0] == '/' ? item : "/StatusNotifierItem";
        }
        return g_variant_new("()");
      },
      [](const std::string& property) -> GVariant* {
        // The watcher reports a registered host and protocol version 0, and lists no items.
        if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (property == "ProtocolVersion") return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
      });
  ASSERT_TRUE(watcher.owns_name());
  // Once the watcher owns its name, the chooser picks a status notifier item.
  EXPECT_EQ(choose_tray_kind(), TrayKind::status_notifier_item);

  // A folder left readable by others is made private.
  const std::string folder = DesktopEnvironment::runtime_dir + "/" + kIdentifier;
  // mkdir fails if the folder exists, so this relies on the fresh runtime folder of this run.
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);

  Chosen chosen;
  auto made = create_gtk_tray_icon(TrayKind::status_notifier_item, tray_spec(true), kIdentifier, chosen.sink());
  ASSERT_TRUE(made.has_value()) << made.error().description;
  auto* tray = dynamic_cast<IndicatorTray*>(made->get());
  ASSERT_NE(tray, nullptr);
  ASSERT_TRUE(wait_until(
      [&] {
        std::lock_guard lock(mutex);
        return !item_service.empty();
      },
      30))
      << "the item never registered with the watcher";
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // Only the permission bits are compared, and they must allow the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const GVariantPtr all = call_on(item_service, item_path, "org.freedesktop.DBus.Properties", "GetAll",
                                  g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_NE(all, nullptr);
  // GetAll answers a tuple whose child 0 is the property dictionary.
  const GVariantPtr properties(g_variant_get_child_value(all.get(), 0));
  const gchar* title = nullptr;
  const gchar* theme_path = nullptr;
  const gchar* icon_name = nullptr;
  const gchar* status = nullptr;
  const gchar* menu_path = nullptr;
  ASSERT_TRUE(g_variant_lookup(properties.get(), "Title", "&s", &title));
  ASSERT_TRUE(g_variant_lookup(properties.get(), "IconThemePath", "&s", &theme_path));
  ASSERT_TRUE(g_variant_lookup(properties.get(), "IconName", "&s", &icon_name));
  ASSERT_TRUE(g_variant_lookup(properties.get(), "Status", "&s", &status));
  // Menu is an object path, hence the &o format.
  ASSERT_TRUE(g_variant_lookup(properties.get(), "Menu", "&o", &menu_path));
  EXPECT_EQ(title, kProductName);
  EXPECT_STREQ(status, "Active");
  EXPECT_EQ(theme_path, folder);
  // The image path is the theme folder, then the icon name with .png, and it must match what the
  // tray reports.
  const std::string image_file = std::string(theme_path) + "/" + icon_name + ".png";
  EXPECT_EQ(image_file, tray->image_file());
  const GObjectPtr<GdkPixbuf> image(gdk_pixbuf_new_from_file(image_file.c_str(), nullptr));
  EXPECT_EQ(rgba_of(image.get()), kPixels);

  // An empty property list asks for every property.
  const gchar* const all_properties[] = {nullptr};
  const GVariantPtr layout = call_on(item_service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                     g_variant_new("(ii^as)", 0, -1, all_properties));
  ASSERT_NE(layout, nullptr);
  // The reply holds the revision and the layout. The layout is id, properties and children, and
  // each child is boxed in a variant.
  const GVariantPtr root(g_variant_get_child_value(layout.get(), 1));
  const GVariantPtr children(g_variant_get_child_value(root.get(), 2));
  std::vector<std::string> labels;
  std::vector<gint32> ids;
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    const GVariantPtr boxed(g_variant_get_child_value(children.get(), i));
    const GVariantPtr child(g_variant_get_variant(boxed.get()));
    gint32 id = 0;
    g_variant_get_child(child.get(), 0, "i", &id);
    const GVariantPtr child_properties(g_variant_get_child_value(child.get(), 1));
    const gchar* label = "";
    g_variant_lookup(child_properties.get(), "label", "&s", &label);
    labels.emplace_back(label);
    ids.push_back(id);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{kOpenLabel, kQuitLabel}));

  // What a host sends when the user picks the second item.
  ASSERT_EQ(ids.size(), 2u);
  call_on(item_service, menu_path, "com.canonical.dbusmenu", "Event",
          g_variant_new("(isvu)", ids[1], "clicked", g_variant_new_int32(0), 0u));
  // The click reaches the sink through the main loop, which wait_until keeps turning.
  EXPECT_TRUE(wait_until([&] { return !chosen.ids.empty(); }, 30));
  EXPECT_EQ(chosen.ids, std::vector<std::string>{"quit"});

  (*made)->remove();
  // remove() must delete the image file the icon wrote.
  EXPECT_FALSE(g_file_test(image_file.c_str(), G_FILE_TEST_EXISTS)) << "the image file outlived the icon";
}

}  // namespace
}  // namespace pelmora::shell::gtk
