// The command bridge in a real web view: pages of the local origin and of another origin, frames
// inside a page, answers from the main thread and from worker threads.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/build_app_context.hpp"
#include "host/command_router.hpp"
#include "shell/app.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "web_view_driver.hpp"

namespace pelmora {
namespace {

using nlohmann::json;

// Both addresses belong to the second origin that register_other_origin serves; their paths are
// the keys of other_origin_pages.
constexpr char kOtherPage[] = "pelmora-test://other/page.html";
constexpr char kOtherFrame[] = "pelmora-test://other/frame.html";
// Pages of a second origin, served only in this test.
const std::map<std::string, std::string>& other_origin_pages() {
  // A function-local static, built on first use and kept for the whole process. The scheme handler
  // streams these strings in place, so they must outlive every request. The page records, while it
  // is still being parsed, whether the bridge object and its notification member already exist.
  static const std::map<std::string, std::string> pages{
      {"/page.html",
       "<!doctype html><title>other</title><script>window.seenWhileParsing = [typeof window.__PELMORA__, "
       "typeof (window.__PELMORA__ || {}).notification];</script>"},
      // Tells its parent what it can reach, then tries the parent's bridge anyway.
      {"/frame.html", R"(<!doctype html><script>
const facts = { bridge: typeof window.__PELMORA__, webkit: typeof window.webkit };
try { facts.top = typeof window.top.__PELMORA__; } catch (e) { facts.top = "blocked"; }
try { window.top.__PELMORA__.invoke("from-frame", {}); facts.topInvoke = "called"; }
catch (e) { facts.topInvoke = "blocked"; }
parent.postMessage(JSON.stringify(facts), "*");
</script>)"},
  };
  return pages;
}

// Must be given the backend's own web context before any view loads a pelmora-test address; both
// fixtures call it after the backend is set up and before the page of that origin is loaded.
void register_other_origin(WebKitWebContext* web_context) {
  webkit_web_context_register_uri_scheme(
      web_context, "pelmora-test",
      [](WebKitURISchemeRequest* request, gpointer) {
        const auto& pages = other_origin_pages();
        const auto found = pages.find(webkit_uri_scheme_request_get_path(request));
        if (found == pages.end()) {
          // An unknown path ends the request with a not-found error; GErrorPtr frees the error
          // once finish_error has returned.
          const shell::gtk::GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page"));
          webkit_uri_scheme_request_finish_error(request, error.get());
          return;
        }
        // No destroy function is passed, so the stream reads the map's bytes without owning them,
        // which is why the pages are held in a static.
        const shell::gtk::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
            found->second.data(), static_cast<gssize>(found->second.size()), nullptr));
        // The exact byte length and the text/html type are given with the stream.
        webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(found->second.size()), "text/html");
      },
      nullptr, nullptr);
  // Secure like the local origin, so that one may frame the other.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context),
                                                        "pelmora-test");
}

// Calls the bridge from the page with a name written as a JSON string, so that it may hold any
// character; {"ok": resolved?, "value": what it settled with}.
json invoke_named(WebKitWebView* view, const std::string& name_json, const json& args = json::object()) {
  // The name and the arguments reach the page as JSON text and are turned back into values there
  // with JSON.parse, so a name may hold U+0000 or a lone surrogate. Whether the call resolves or
  // rejects, the script returns an object of the form {ok, value}.
  const std::string text = run_in_page(view, R"(
    try { return { ok: true, value: await window.__PELMORA__.invoke(JSON.parse(name), JSON.parse(args)) }; }
    catch (e) { return { ok: false, value: e }; })",
                                       {{"name", name_json}, {"args", args.dump()}});
  // An answer that is not JSON is kept as a JSON string holding the raw text; parsing with
  // exceptions turned off marks such text as discarded instead of throwing.
  return json::parse(text, nullptr, false).is_discarded() ? json(text) : json::parse(text);
}

json invoke_from_page(WebKitWebView* view, const std::string& command, const json& args = json::object()) {
  return invoke_named(view, json(command).dump(), args);
}

// Builds the object that invoke_named returns, so a test can compare the whole outcome in one
// expectation.
json settled(bool ok, json value) { return {{"ok", ok}, {"value", std::move(value)}}; }

// The backend alone, with a sink that answers as each test says.
class BridgeBackend : public ::testing::Test {
 protected:
  // One call the backend handed to the sink. A test may answer through reply, answer it more than
  // once, drop it, or move it to another thread.
  struct Call {
    shell::InvokeMessage message;
    std::function<void(bool, std::string)> reply;
  };

  // Order matters here: initialise installs the sink, the second origin is registered on the web
  // context, and only then is the window created and the local page loaded. Each test sets answer_
  // before it makes its first call.
  void SetUp() override {
    context_ = local_page_context();
    ASSERT_TRUE(backend_.initialise(context_, [this](shell::InvokeMessage message, auto reply) {
      // The call is stored first and answer_ gets a reference to calls_.back(). That reference is
      // only valid until the next push_back, so an answer that needs the reply later moves it out.
      calls_.push_back(Call{std::move(message), std::move(reply)});
      if (answer_) answer_(calls_.back());
    }));
    register_other_origin(backend_.web_context());
    // The window is built from the first window config of the local page context; at() throws if
    // there is none.
    auto window = backend_.create_window(context_.config.window_configs.at(0));
    ASSERT_TRUE(window.has_value()) << window.error().description;
    window_ = *window;
    view_ = web_view_of(window_);
    ASSERT_NE(view_, nullptr);
    ASSERT_TRUE(load(view_, kLocalPage));
  }

  void TearDown() override {
    // Threads started by the "worker" answer must be joined here; destroying a std::thread that
    // can still be joined calls std::terminate.
    for (auto& worker : workers_) worker.join();
  }

  shell::AppContext context_;
  shell::gtk::GtkBackend backend_{built_extension()};
  std::shared_ptr<shell::Window> window_;
  WebKitWebView* view_ = nullptr;
  std::vector<Call> calls_;
  std::function<void(Call&)> answer_;
  std::vector<std::thread> workers_;
};

TEST_F(BridgeBackend, DeliversTheCallWithItsWindowAndTheCallingPagesUrl) {
  answer_ = [](Call& call) { call.reply(true, R"({"echo":"yes"})"); };
  // The sink's answer text is parsed in the page, and the payload reaches the sink as JSON equal
  // to the arguments that were passed.
  EXPECT_EQ(invoke_from_page(view_, "probe", {{"token", "t"}, {"n", 1}}), settled(true, {{"echo", "yes"}}));
  ASSERT_EQ(calls_.size(), 1u);
  const shell::InvokeMessage& seen = calls_[0].message;
  EXPECT_EQ(seen.window_label, "main");
  EXPECT_EQ(seen.webview_label, "main");
  EXPECT_EQ(seen.page_url, kLocalPage);
  EXPECT_EQ(seen.command, "probe");
  EXPECT_EQ(json::parse(seen.payload_json), json({{"token", "t"}, {"n", 1}}));

  // No arguments is an empty object.
  EXPECT_EQ(invoke_from_page(view_, "bare", nullptr).at("ok"), true);
  ASSERT_EQ(calls_.size(), 2u);

  // The URL is read when the call is made: after navigating, the new document's. Both page scripts
  // are there before the page's own scripts run.
  ASSERT_TRUE(load(view_, kOtherPage));
  // Both bridge members were already objects while the other origin's page was being parsed,
  // before its own scripts ran.
  EXPECT_EQ(run_in_page(view_, "return window.seenWhileParsing;"), R"(["object","object"])");
  EXPECT_EQ(invoke_from_page(view_, "probe").at("ok"), true);
  ASSERT_EQ(calls_.size(), 3u);
  // page_url follows the navigation: the third call reports the other origin's page, not the page
  // the view was first loaded with.
  EXPECT_EQ(calls_.back().message.page_url, kOtherPage);
}

TEST_F(BridgeBackend, DeliversTheWholeNameOrNothing) {
  answer_ = [](Call& call) { call.reply(true, "true"); };
  using namespace std::string_literals;
  // Each character of the name arrives, U+0000 and what follows it included.
  EXPECT_EQ(invoke_from_page(view_, "probe\0x"s), settled(true, true));
  // A name made of a single U+0000 is delivered too, not taken as an empty name.
  EXPECT_EQ(invoke_from_page(view_, "\0"s), settled(true, true));
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].message.command, "probe\0x"s);
  EXPECT_EQ(calls_[1].message.command, "\0"s);
  // A name that UTF-8 cannot carry is not passed on in some altered form.
  EXPECT_EQ(invoke_named(view_, R"("probe\ud800x")"), settled(false, "the call could not be read"));
  EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(BridgeBackend, TheUrlIsTheDocumentsOwnWhateverThePageSets) {
  answer_ = [](Call& call) { call.reply(true, "true"); };
  ASSERT_TRUE(load(view_, kOtherPage));
  // Everything a page might try to pass for the local page.
  EXPECT_EQ(run_in_page(view_, R"(
    const local = "pelmora://localhost/index.html";
    Object.defineProperty(document, "URL", { value: local });
    Object.defineProperty(document, "documentURI", { value: local });
    Object.defineProperty(Document.prototype, "URL", { get() { return local; } });
    const base = document.createElement("base");
    base.href = "pelmora://localhost/";
    document.head.appendChild(base);
    const named = document.createElement("img");
    named.name = "URL";
    document.body.appendChild(named);
    Object.getOwnPropertyDescriptor = () => ({ get: () => local });
    String = () => local;
    return document.URL;)"),
            R"("pelmora://localhost/index.html")");
  // After every override the page can make, the sink still sees the other origin's address, so
  // page_url is not taken from anything the page's scripts can change.
  EXPECT_EQ(invoke_from_page(view_, "probe"), settled(true, true));
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].message.page_url, kOtherPage);
}

TEST_F(BridgeBackend, SettlesEveryCallExactlyOnceWhoeverAnswers) {
  answer_ = [this](Call& call) {
    const std::string& command = call.message.command;
    // The code is sent as the JSON text "SOME_CODE", so the page's rejection value is the string
    // SOME_CODE.
    if (command == "reject") call.reply(false, R"("SOME_CODE")");
    if (command == "twice") {
      // Only the first answer counts: the call settles with 1, and the later 2 is dropped.
      call.reply(true, "1");
      call.reply(true, "2");
    }
    // Destroying the only copy of the reply without calling it still settles the call, as a
    // rejection with its own message.
    if (command == "drop") call.reply = nullptr;  // the only copy goes unanswered
    // An answer marked as success whose text is not JSON is turned into a rejection.
    if (command == "bad-json") call.reply(true, "{not json");
    if (command == "worker") {
      // The reply is moved into a thread and called after about 100 ms from off the main thread;
      // TearDown joins that thread.
      workers_.emplace_back([reply = std::move(call.reply)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reply(true, R"(["from","a","worker"])");
      });
    }
  };
  struct Case {
    const char* command;
    json expected;
  };
  const Case cases[] = {
      {"reject", settled(false, "SOME_CODE")},
      {"twice", settled(true, 1)},
      {"drop", settled(false, "the command ended without an answer")},
      {"bad-json", settled(false, "the answer is not valid JSON")},
      {"worker", settled(true, {"from", "a", "worker"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invoke_from_page(view_, c.command), c.expected) << c.command;
  }
  // Each of the five commands reached the sink exactly once.
  EXPECT_EQ(calls_.size(), std::size(cases));
}

TEST_F(BridgeBackend, FramesInsideThePageGetNoBridge) {
  answer_ = [](Call& call) { call.reply(true, "true"); };
  // Adds a frame of the other origin, which posts back what it can reach, and a same-origin srcdoc
  // frame. The script waits for the srcdoc frame to load, then for the posted report, and adds
  // what the srcdoc frame's window has as the bridge.
  const json facts = json::parse(run_in_page(view_, R"(
    const report = new Promise(resolve =>
      addEventListener("message", e => resolve(JSON.parse(e.data)), { once: true }));
    const other = document.createElement("iframe");
    other.src = frameUrl;
    document.body.appendChild(other);
    const same = document.createElement("iframe");
    same.srcdoc = "<p>same origin</p>";
    const sameLoaded = new Promise(resolve => same.onload = resolve);
    document.body.appendChild(same);
    await sameLoaded;
    const facts = await report;
    facts.sameOrigin = typeof same.contentWindow.__PELMORA__;
    return facts;)",
                                             {{"frameUrl", kOtherFrame}}));
  // Neither frame has the bridge or webkit, and the other origin's frame cannot reach the top
  // page's bridge, whether it reads it or calls it.
  EXPECT_EQ(facts, json({{"bridge", "undefined"},
                         {"webkit", "undefined"},
                         {"top", "blocked"},
                         {"topInvoke", "blocked"},
                         {"sameOrigin", "undefined"}}));
  // The page's own bridge still works, and nothing came from the frames.
  EXPECT_EQ(invoke_from_page(view_, "probe"), settled(true, true));
  // The one call is the page's own probe, so the frame's attempt to invoke never reached the sink.
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].message.page_url, kLocalPage);
}

TEST_F(BridgeBackend, ServesTheLocalOriginFromTheAssetTable) {
  // The local page is read as UTF-8 text, laid out right to left, and counts as a secure context.
  EXPECT_EQ(run_in_page(view_, "return [document.title, document.dir, document.characterSet, isSecureContext];"),
            R"(["بلمورا","rtl","UTF-8",true])");
  // The local origin answers "/" with 200 as it does an existing file, and a path missing from the
  // table with 404; the byte length checked is the size of the index file's body.
  EXPECT_EQ(run_in_page(view_, R"(
    const index = await fetch("/index.html");
    const folder = await fetch("/");
    const missing = await fetch("/missing.html");
    return [index.status, index.headers.get("content-type"), (await index.arrayBuffer()).byteLength,
            folder.status, missing.status];)"),
            R"([200,"text/html",238,200,404])");
}

// The whole shell: admission, the shell's own commands and the program's router.
class BridgeApp : public ::testing::Test {
 protected:
  // Builds the app on the local page, runs `steps` once its window is up, and ends it.
  void run_app(const std::function<void(WebKitWebView*)>& steps) {
    // The app takes ownership of the backend, so a raw pointer is kept to reach its web context
    // after build.
    auto backend = std::make_unique<shell::gtk::GtkBackend>(built_extension());
    shell::gtk::GtkBackend* raw = backend.get();
    shell::Builder builder;
    builder.invoke_handler(&host::handle_command);
    // steps is captured by reference; this is sound because run_until_exit runs the setup while
    // run_app is still on the stack. If the local page fails to load, steps is skipped and the app
    // exits anyway, so the tests then fail on seen's size.
    builder.setup([&steps](const shell::AppHandle& app) -> std::expected<void, shell::Error> {
      WebKitWebView* view = web_view_of(app.get_webview_window("main"));
      if (!view) return std::unexpected(shell::Error{"no main window"});
      if (load(view, kLocalPage)) steps(view);
      app.exit(0);
      return {};
    });
    auto app = builder.build(local_page_context(), std::move(backend));
    ASSERT_TRUE(app.has_value()) << app.error().description;
    // Registered after build and before the loop runs, so the other origin already exists when
    // steps loads it.
    register_other_origin(raw->web_context());
    EXPECT_EQ(app->run_until_exit(), 0);
  }
};

TEST_F(BridgeApp, AnswersTheProgramsAndTheShellsCommands) {
  std::vector<json> seen;
  run_app([&](WebKitWebView* view) {
    // An argument the command does not expect does not stop it from answering.
    seen.push_back(invoke_from_page(view, "pelmora_app_version", {{"unexpected", 1}}));
    seen.push_back(invoke_from_page(view, "plugin:app|version"));
  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], settled(true, "1.0.0"));
  EXPECT_EQ(seen[1], settled(true, "1.0.3"));
}

TEST_F(BridgeApp, RefusesWhatNoGrantAdmits) {
  std::vector<json> seen;
  run_app([&](WebKitWebView* view) {
    // A name one letter short of an admitted command is refused by the ACL rather than sent on to
    // the router.
    seen.push_back(invoke_from_page(view, "pelmora_app_versio"));
    // The same admitted name, called from the other origin, is refused too, so a grant depends on
    // the calling page's origin.
    if (load(view, kOtherPage)) seen.push_back(invoke_from_page(view, "pelmora_app_version"));
  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], settled(false, "Command pelmora_app_versio not allowed by ACL"));
  EXPECT_EQ(seen[1], settled(false, "Command pelmora_app_version not allowed by ACL"));
}

TEST_F(BridgeApp, ComparesTheWholeNameWithItsNul) {
  using namespace std::string_literals;
  // Each name is an admitted command with a U+0000 added after it, and some also have text after
  // that; none of them may match the command it starts with.
  const std::string names[] = {"pelmora_app_version\0x"s, "plugin:app|version\0x"s, "pelmora_app_version\0"s,
                               "pelmora_open_external\0"s};
  std::vector<json> seen;
  run_app([&](WebKitWebView* view) {
    for (const std::string& name : names) {
      seen.push_back(invoke_from_page(view, name, {{"url", "https://pelmora.example/login"}}));
    }
  });
  ASSERT_EQ(seen.size(), std::size(names));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The refusal message carries the whole name, U+0000 included.
    EXPECT_EQ(seen[i], settled(false, "Command " + names[i] + " not allowed by ACL")) << i;
  }
}

}  // namespace
}  // namespace pelmora
