// setup, the tray menu handler and the close-to-tray window, on the in-memory shell.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/build_app_context.hpp"
#include "config/program_assets.hpp"
#include "host/tray_and_window.hpp"
#include "shell/app.hpp"
#include "shell/memory/memory_backend.hpp"

namespace pelmora::host {
namespace {

using shell::MemoryBackend;
using shell::MemoryWindow;
using shell::WindowEvent;

constexpr int kStillRunning = 9;  // the code a test's own exit request uses
// The expected tooltip and menu labels are exact UTF-8 byte strings that the tray spec must equal;
// the open label is its own bytes, a space and then the product name.
const std::string kProductName = "\xD8\xA8\xD9\x84\xD9\x85\xD9\x88\xD8\xB1\xD8\xA7";
const std::string kOpenLabel = "\xD9\x81\xD8\xAA\xD8\xAD " + kProductName;
const std::string kQuitLabel = "\xD8\xAE\xD8\xB1\xD9\x88\xD8\xAC \xD9\x86\xD9\x87\xD8\xA7\xD8\xA6\xD9\x8A";

// Runs the real setup against an in-memory shell backend and records setup's result and how often
// the poll loop started. Tests may change context or seams before calling run.
class TrayAndWindow : public ::testing::Test {
 protected:
  TrayAndWindow() {
    // Replaces the real poll loop with a counter, so a test can check that setup starts it exactly
    // once, or not at all when setup fails.
    seams.start_poll_loop = [this](const shell::AppHandle&) { ++loops_started; };
  }

  // Runs the program's start-up step on a memory shell, then `script` on its loop (as a user's
  // actions); answers the exit code that ended the loop.
  int run(const std::function<void(MemoryBackend&)>& script, MemoryBackend::Failures failures = {}) {
    shell::Builder builder;
    // Stores the result of setup_with for the test to inspect, so a test can see setup's error
    // even though the loop and script still run.
    builder.setup([this](const shell::AppHandle& app) -> std::expected<void, shell::Error> {
      setup_result = setup_with(app, seams);
      return {};  // what the shell does with a failure is start-up's business
    });
    // Failures make chosen backend operations fail, such as tray icon creation in the failure
    // test.
    auto backend = std::make_unique<MemoryBackend>(std::move(failures));
    // The script runs once the backend is ready, and by then setup has made the tray and windows
    // that the script drives as a user would.
    backend->after_ready([&script](MemoryBackend& memory) { script(memory); });
    // context is moved into the app, so a test that calls run more than once must rebuild context
    // before each call, as the looping tests do.
    auto app = builder.build(std::move(context), std::move(backend));
    // A build failure is recorded and run answers -1, which no test expects as an exit code.
    if (!app) ADD_FAILURE() << app.error().description;
    return app ? app->run_until_exit() : -1;
  }

  // Built from the program's own assets, so setup sees the real window configs and default icon.
  shell::AppContext context = config::build_app_context(config::program_assets());
  SetupSeams seams;
  int loops_started = 0;
  // Empty until setup runs; it then holds either success or setup's error.
  std::optional<std::expected<void, shell::Error>> setup_result;
};

TEST_F(TrayAndWindow, SetupBuildsTheTrayWithItsMenuAndStartsTheLoopOnce) {
  const auto default_icon = context.default_window_icon;
  ASSERT_TRUE(default_icon.has_value());
  std::shared_ptr<shell::MemoryTrayIcon> tray;
  // The script inspects the tray while the app runs and then asks to exit with kStillRunning, so
  // the loop's end code shows that nothing else ended it.
  const int code = run([&](MemoryBackend& backend) {
    ASSERT_EQ(backend.tray_icons().size(), 1u);
    tray = backend.tray_icons().front();
    EXPECT_FALSE(tray->removed());
    backend.request_exit(kStillRunning);
  });
  // Both layers must be set: setup ran, and it succeeded.
  ASSERT_TRUE(setup_result.has_value() && setup_result->has_value());
  EXPECT_EQ(code, kStillRunning);
  EXPECT_EQ(loops_started, 1);
  ASSERT_TRUE(tray);

  const shell::TraySpec& wanted = tray->wanted();
  EXPECT_EQ(wanted.tooltip, kProductName);
  EXPECT_TRUE(wanted.menu_on_left_click);
  ASSERT_TRUE(wanted.menu);
  ASSERT_EQ(wanted.menu->items.size(), 2u);
  const shell::MenuItem& open = *wanted.menu->items[0];
  const shell::MenuItem& quit = *wanted.menu->items[1];
  EXPECT_EQ(open.id, "open");
  EXPECT_EQ(open.label, kOpenLabel);
  EXPECT_EQ(quit.id, "quit");
  EXPECT_EQ(quit.label, kQuitLabel);
  // Each label must be 19 bytes long, which checks the byte strings themselves.
  EXPECT_EQ(open.label.size(), 19u);
  EXPECT_EQ(quit.label.size(), 19u);
  for (const auto* item : {&open, &quit}) {
    EXPECT_TRUE(item->enabled);
    EXPECT_FALSE(item->accelerator.has_value());
  }
  // A copy that refers to the compiled-in pixels.
  ASSERT_TRUE(wanted.icon.has_value());
  // Comparing data pointers rather than contents is what shows the spec shares the compiled-in
  // pixel buffer.
  EXPECT_EQ(wanted.icon->rgba.data(), default_icon->rgba.data());
  EXPECT_EQ(wanted.icon->rgba.size(), default_icon->rgba.size());
  EXPECT_EQ(wanted.icon->pixel_width, default_icon->pixel_width);
  // The exit-time clean-up removes the icon.
  EXPECT_TRUE(tray->removed());
}

TEST_F(TrayAndWindow, WithoutADefaultIconTheTrayIsBuiltWithoutImage) {
  // Without a default icon, setup must still succeed, and the tray is then made with no image.
  context.default_window_icon.reset();
  run([](MemoryBackend& backend) {
    ASSERT_EQ(backend.tray_icons().size(), 1u);
    EXPECT_FALSE(backend.tray_icons().front()->wanted().icon.has_value());
    backend.request_exit(kStillRunning);
  });
  ASSERT_TRUE(setup_result.has_value() && setup_result->has_value());
}

TEST_F(TrayAndWindow, CloseRequestHidesTheWindowAndOtherEventsDoNothing) {
  const int code = run([](MemoryBackend& backend) {
    auto window = backend.window("main");
    // Moves, resizes, focus changes and other events leave the window shown, since only a close
    // request is handled.
    for (auto kind : {WindowEvent::Kind::moved, WindowEvent::Kind::resized, WindowEvent::Kind::focus_changed,
                      WindowEvent::Kind::other}) {
      window->send_event(kind);
      EXPECT_TRUE(window->visible());
    }
    // A close request becomes a hide: the window survives and the tray stays, so the window can be
    // reopened from the menu.
    window->request_close();
    EXPECT_FALSE(window->destroyed());
    EXPECT_FALSE(window->visible());
    window->request_close();  // again, while hidden
    EXPECT_FALSE(window->destroyed());
    EXPECT_FALSE(backend.tray_icons().front()->removed());
    backend.request_exit(kStillRunning);
  });
  EXPECT_EQ(code, kStillRunning);  // the close requests ended nothing
}

TEST_F(TrayAndWindow, WhileNoTrayIconIsShownCloseMinimisesInstead) {
  const int code = run([](MemoryBackend& backend) {
    auto window = backend.window("main");
    auto tray = backend.tray_icons().front();
    tray->set_shown(false);  // a desktop without a tray
    // With no tray shown, a hidden window could not be reached again, so close minimises the
    // window instead and keeps it visible.
    window->request_close();
    EXPECT_FALSE(window->destroyed());
    EXPECT_TRUE(window->visible()) << "hidden, nothing could bring it back";
    EXPECT_TRUE(window->minimized());

    (void)window->unminimize();
    // Makes the next minimise fail, to show that the close is still refused.
    window->fail_operation("minimize");
    window->request_close();
    EXPECT_FALSE(window->destroyed()) << "the close is refused even when minimising fails";
    EXPECT_TRUE(window->visible());

    tray->set_shown(true);  // a tray came up later
    // Whether a tray is shown is checked at each close, not fixed at setup, so this close hides
    // the window again.
    window->request_close();
    EXPECT_FALSE(window->visible());
    backend.request_exit(kStillRunning);
  });
  EXPECT_EQ(code, kStillRunning);
}

TEST_F(TrayAndWindow, OpenShowsRestoresAndFocusesTheWindow) {
  // Each case puts the window in a different state before open is chosen, and all of them must end
  // visible, unminimised and focused.
  const struct {
    const char* name;
    std::function<void(MemoryWindow&)> before;
  } cases[] = {
      {"hidden", [](MemoryWindow& w) { w.request_close(); }},
      {"minimized", [](MemoryWindow& w) { w.minimize(); }},
      {"in the background", [](MemoryWindow& w) { w.lose_focus(); }},
      {"minimized, then hidden",
       [](MemoryWindow& w) {
         w.minimize();
         w.request_close();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous run moved context into its app, so context is rebuilt for each case.
    context = config::build_app_context(config::program_assets());
    run([&](MemoryBackend& backend) {
      auto window = backend.window("main");
      c.before(*window);
      backend.tray_icons().front()->choose("open");
      EXPECT_TRUE(window->visible());
      EXPECT_FALSE(window->minimized());
      EXPECT_TRUE(window->focused());
      backend.request_exit(kStillRunning);
    });
  }
}

TEST_F(TrayAndWindow, FailingWindowOperationsAreIgnored) {
  run([](MemoryBackend& backend) {
    auto window = backend.window("main");
    // fail_operation makes the named window operation fail, and the handlers must carry on past
    // it.
    window->fail_operation("hide");
    window->request_close();
    EXPECT_FALSE(window->destroyed()) << "the close is refused even when hiding fails";

    // With show failing, open must still unminimise and focus the window, so each step runs
    // whatever happened to the one before.
    window->fail_operation("show");
    window->minimize();
    backend.tray_icons().front()->choose("open");
    EXPECT_FALSE(window->minimized()) << "a failed show does not stop unminimize";
    EXPECT_TRUE(window->focused()) << "nor the focus";
    backend.request_exit(kStillRunning);
  });
}

TEST_F(TrayAndWindow, QuitEndsWithZeroAlsoWhileHidden) {
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden" : "visible");
    context = config::build_app_context(config::program_assets());
    std::shared_ptr<shell::MemoryTrayIcon> tray;
    const int code = run([&](MemoryBackend& backend) {
      if (hidden) backend.window("main")->request_close();
      tray = backend.tray_icons().front();
      tray->choose("quit");
      backend.request_exit(kStillRunning);  // too late: the first request decides
    });
    // Quit asks for exit code 0, and the tray icon is removed at exit whether the window was shown
    // or hidden.
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(tray->removed());
  }
}

TEST_F(TrayAndWindow, OtherMenuIdsDoNothing) {
  const int code = run([](MemoryBackend& backend) {
    auto window = backend.window("main");
    window->request_close();
    // Ids are matched exactly, so an empty id, other letter case, surrounding spaces, an embedded
    // NUL, a trailing newline and other words are all ignored and the hidden window stays hidden.
    for (const std::string& id :
         {std::string(""), std::string("Open"), std::string("open "), std::string(" open"), std::string("open\0", 5),
          std::string("QUIT"), std::string("quit\n"), std::string("exit"), std::string("close")}) {
      backend.tray_icons().front()->choose(id);
      EXPECT_FALSE(window->visible()) << "id '" << id << "'";
    }
    backend.request_exit(kStillRunning);
  });
  EXPECT_EQ(code, kStillRunning);
}

TEST_F(TrayAndWindow, WithoutTheMainWindowSetupSucceedsAndOpenDoesNothing) {
  // No window is created at start, so setup finds no main window; it must still build the tray and
  // start the loop.
  for (auto& window : context.config.window_configs) window.create_at_start = false;
  const int code = run([](MemoryBackend& backend) {
    EXPECT_EQ(backend.window("main"), nullptr);
    // Choosing open with no main window must do nothing rather than fail.
    backend.tray_icons().front()->choose("open");
    backend.request_exit(kStillRunning);
  });
  ASSERT_TRUE(setup_result.has_value() && setup_result->has_value());
  EXPECT_EQ(code, kStillRunning);
  EXPECT_EQ(loops_started, 1);
}

TEST_F(TrayAndWindow, FailureAtEachStepReleasesWhatWasMadeAndLeavesNothing) {
  // There is one step for each object setup makes or asks the backend for, and each case makes a
  // different one fail.
  enum class Step { open_item, quit_item, menu, tray };
  const struct {
    const char* name;
    Step step;
  } cases[] = {
      {"item open", Step::open_item}, {"item quit", Step::quit_item}, {"menu", Step::menu}, {"tray", Step::tray}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    context = config::build_app_context(config::program_assets());
    setup_result.reset();
    loops_started = 0;
    // Weak references to every item and menu that was made, used to show that setup released them
    // all after the failure.
    std::vector<std::weak_ptr<const void>> made;
    // This seam refuses the chosen item and otherwise delegates to shell::new_menu_item, noting
    // each success.
    seams.new_menu_item =
        [&](std::string id, std::string label, bool enabled,
            std::optional<std::string> accel) -> std::expected<std::shared_ptr<const shell::MenuItem>, shell::Error> {
      if ((id == "open" && c.step == Step::open_item) || (id == "quit" && c.step == Step::quit_item)) {
        return std::unexpected(shell::Error{"refused " + id});
      }
      auto item = shell::new_menu_item(std::move(id), std::move(label), enabled, std::move(accel));
      if (item) made.push_back(*item);
      return item;
    };
    // This seam refuses the menu in the menu case and otherwise delegates to shell::new_menu,
    // noting each success.
    seams.new_menu = [&](std::vector<std::shared_ptr<const shell::MenuItem>> items)
        -> std::expected<std::shared_ptr<const shell::Menu>, shell::Error> {
      if (c.step == Step::menu) return std::unexpected(shell::Error{"refused menu"});
      auto menu = shell::new_menu(std::move(items));
      if (menu) made.push_back(*menu);
      return menu;
    };
    MemoryBackend::Failures failures;
    // The tray step fails inside the backend rather than through a seam.
    if (c.step == Step::tray) failures.create_tray_icon = "refused tray";

    run(
        [&](MemoryBackend& backend) {
          // After a failed setup there is no tray, no live handle and no close handler, so a close
          // request destroys the window outright.
          EXPECT_TRUE(backend.tray_icons().empty());
          for (const auto& each : made) EXPECT_TRUE(each.expired()) << "a handle outlived the failed setup";
          auto window = backend.window("main");
          window->request_close();
          EXPECT_TRUE(window->destroyed()) << "no close handler may be installed";
          backend.request_exit(kStillRunning);
        },
        failures);
    // setup's error reaches the test even though the shell carried on, and the loop never started.
    ASSERT_TRUE(setup_result.has_value());
    ASSERT_FALSE(setup_result->has_value());
    // Every injected refusal starts with "refused", so this shows the error seen is the injected
    // one passed through.
    EXPECT_TRUE(setup_result->error().description.starts_with("refused"));
    EXPECT_EQ(loops_started, 0);
  }
}

}  // namespace
}  // namespace pelmora::host
