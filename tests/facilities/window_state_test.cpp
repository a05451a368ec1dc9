// The window-state file (reading broken files, atomic writing) and the keeper
// that applies and collects window states through a WindowHost.

#include "platform/shell/facilities/window_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/temp_files.h"

namespace vq::shell {
namespace {

namespace fs = std::filesystem;
using vq::testing::read_file;
using vq::testing::TempFolder;

// Opens in binary mode with truncation so that every byte lands exactly as given, including NUL
// bytes and a missing final line feed, which the broken-file cases below depend on.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Collects the entry names of one folder into a sorted set, so that comparisons ignore directory
// order; the save tests use it to show that no temporary file is left beside the state file.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Members in the order x, y, width, height, maximized, visible, decorated, fullscreen, matching
// kValidMain field for field, so that parsing kValidMain must give exactly this value.
const WindowGeometry kMain{100, 50, 1280, 860, false, true, true, false};
// Sets each flag opposite to kMain and uses a negative x, so that a round trip through the file
// would catch a swapped or dropped member.
const WindowGeometry kLoading{-20, 0, 520, 420, true, false, false, true};
// The ninth member, false here, marks the position as unknown; the format test below shows that x
// and y are then left out of the file rather than written as 0, 0.
const WindowGeometry kMainNoPosition{0, 0, 1280, 860, false, true, true, false, false};

// Only the "main" member, without the outer braces, so that cases can wrap it, extend it or splice
// other members next to it.
const std::string kValidMain =
    R"("main": {"x": 100, "y": 50, "width": 1280, "height": 860, "maximized": false,)"
    R"( "visible": true, "decorated": true, "fullscreen": false})";

// kValidMain with one member replaced.
std::string main_with(const std::string& member, const std::string& value) {
  // The member must be one of kValidMain's keys; the code does not handle a missing key.
  std::string text = kValidMain;
  const std::string key = "\"" + member + "\": ";
  // The value starts right after `"name": ` and runs to the next comma or closing brace. For "x",
  // the key begins at 9, so `at` is 14 and the comma is at 17, and the three bytes "100" are
  // replaced.
  const size_t at = text.find(key) + key.size();
  const size_t end = text.find_first_of(",}", at);
  // The replacement may itself hold a comma and further members, which is how the "extra members"
  // case injects an unknown member.
  return text.replace(at, end - at, value);
}

// --- reading --------------------------------------------------------------

TEST(WindowStateFile, KeepsOnlyWellFormedEntries) {
  // An empty expected map means that the whole file yields no state, even where part of it is
  // valid.
  const WindowStates just_main{{"main", kMain}};
  struct Case {
    const char* name;
    std::string text;
    WindowStates expected;
  } cases[] = {
      {"valid", "{" + kValidMain + "}", just_main},
      {"empty", "", {}},
      {"white space", " \n\t ", {}},
      {"only NUL bytes", std::string(64, '\0'), {}},
      {"valid followed by NUL bytes", "{" + kValidMain + "}" + std::string(16, '\0'), {}},
      {"NUL inside", "{\"ma\0in\": 1}", {}},
      {"garbage", "window state, please", {}},
      {"a list", "[" + std::string("{") + kValidMain + "}]", {}},
      {"a number", "42", {}},
      {"null", "null", {}},
      {"empty object", "{}", {}},
      {"label not UTF-8", "{\"\xff\": {}}", {}},
      {"unknown label kept as it is",
       "{" + std::string(kValidMain).replace(1, 4, "side") + "}",
       {{"side", kMain}}},
      {"entry not an object", R"({"main": [100, 50]})", {}},
      {"entry null", R"({"main": null})", {}},
      {"number as text", "{" + main_with("x", "\"100\"") + "}", {}},
      {"fractional number", "{" + main_with("width", "1280.5") + "}", {}},
      {"whole number written as fraction", "{" + main_with("width", "1280.0") + "}", {}},
      {"flag as number", "{" + main_with("maximized", "0") + "}", {}},
      {"flag as text", "{" + main_with("visible", "\"true\"") + "}", {}},
      {"member missing",
       R"({"main": {"x": 100, "y": 50, "width": 1280, "height": 860, "maximized": false,)"
       R"( "visible": true, "decorated": true}})",
       {}},
      {"negative size", "{" + main_with("height", "-1") + "}", {}},
      {"position far out", "{" + main_with("x", "1000001") + "}", {}},
      {"huge number", "{" + main_with("y", "18446744073709551615") + "}", {}},
      {"number beyond 64 bits", "{" + main_with("y", "1e400") + "}", {}},
      {"extra members are ignored", "{" + main_with("fullscreen", "false, \"extra\": [1]") + "}",
       just_main},
      {"a broken entry costs only its own window",
       "{" + kValidMain + R"(, "loading": {"x": "nope"}})", just_main},
      {"no position",
       R"({"main": {"width": 1280, "height": 860, "maximized": false,)"
       R"( "visible": true, "decorated": true, "fullscreen": false}})",
       {{"main", kMainNoPosition}}},
      {"x without y",
       R"({"main": {"x": 100, "width": 1280, "height": 860, "maximized": false,)"
       R"( "visible": true, "decorated": true, "fullscreen": false}})",
       {}},
      {"y without x",
       R"({"main": {"y": 50, "width": 1280, "height": 860, "maximized": false,)"
       R"( "visible": true, "decorated": true, "fullscreen": false}})",
       {}},
      {"position null", "{" + main_with("x", "null") + "}", {}},
  };
  // The case name is streamed into each failure so that a mismatch points at the input that caused
  // it.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_window_states(c.text), c.expected) << c.name;
  }
}

TEST(WindowStateFile, EveryTruncationOfAValidFileMeansNoState) {
  // Two entries, so that every cut falls inside or between complete entries, and a reader that
  // kept the entries parsed so far would be caught.
  const std::string text = format_window_states({{"main", kMain}, {"loading", kLoading}});
  // Guards the loop's premise: the uncut text must hold both windows, so an empty result for a cut
  // means rejection and not a formatter that wrote nothing.
  ASSERT_EQ(parse_window_states(text).size(), 2u);
  // Cuts run from 0 to size minus 2, so every prefix from the empty string up to the text without
  // its final line feed is tried.
  for (size_t cut = 0; cut + 1 < text.size(); ++cut) {
    // The last byte is the closing line feed, which the JSON does not need.
    EXPECT_TRUE(parse_window_states(text.substr(0, cut)).empty()) << "cut at " << cut;
  }
}

TEST(WindowStateFile, WritesTheDocumentedFormatAndReadsItBack) {
  const WindowStates states{
      {"main", kMain}, {"loading", kLoading}, {"placed by Wayland", kMainNoPosition}};
  // The third entry has no position, so the round trip also covers an entry whose x and y are
  // absent from the text.
  const std::string text = format_window_states(states);
  EXPECT_EQ(parse_window_states(text), states);
  // An empty map must also round-trip, so the writer's output for no windows is still a readable
  // document.
  EXPECT_EQ(parse_window_states(format_window_states({})), WindowStates{});
  // Other versions of the program read this file: the members are fixed.
  EXPECT_EQ(format_window_states({{"main", kMain}}),
            "{\n"
            "  \"main\": {\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false,\n"
            "    \"height\": 860,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"width\": 1280,\n"
            "    \"x\": 100,\n"
            "    \"y\": 50\n"
            "  }\n"
            "}\n");
  // A position that was never known is left out, not written as 0, 0.
  EXPECT_EQ(format_window_states({{"main", kMainNoPosition}}),
            "{\n"
            "  \"main\": {\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false,\n"
            "    \"height\": 860,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"width\": 1280\n"
            "  }\n"
            "}\n");
}

TEST(WindowStateFile, LoadingAnythingButAReadableFileMeansNoState) {
  TempFolder folder;
  // Neither a missing file nor a missing parent folder is an error here; both simply mean no saved
  // state.
  EXPECT_TRUE(load_window_states(folder / "missing.json").empty());
  EXPECT_TRUE(load_window_states(folder / "missing-folder" / "state.json").empty());
  EXPECT_TRUE(load_window_states(folder.path()).empty()) << "a folder";
  const fs::path fifo = folder / "fifo.json";
  // Opening a FIFO for reading with no writer can block, so this case checks that the load neither
  // hangs nor reads anything.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(load_window_states(fifo).empty()) << "a FIFO (and the load did not hang)";
  const fs::path huge = folder / "huge.json";
  // Appends 5 << 20 = 5,242,880 spaces after valid JSON; trailing whitespace is legal JSON, so
  // only the file's size, above 4 MiB, can explain the rejection.
  write_file(huge, "{" + kValidMain + "}" + std::string(size_t{5} << 20, ' '));
  EXPECT_TRUE(load_window_states(huge).empty()) << "above 4 MiB";
  const fs::path valid = folder / "valid.json";
  write_file(valid, "{" + kValidMain + "}");
  // The extra parentheses keep the braced initializer's commas from splitting the macro's
  // arguments.
  EXPECT_EQ(load_window_states(valid), (WindowStates{{"main", kMain}}));
}

// --- writing --------------------------------------------------------------

TEST(WindowStateFile, SaveCreatesPrivateFoldersAndLeavesOnlyTheFile) {
  TempFolder folder;
  const fs::path config = folder / "config";
  // Neither "config" nor the folder below it exists yet, so the save has to create two levels of
  // folders.
  const fs::path file = config / "com.example.app" / ".window-state.json";
  ASSERT_TRUE(save_window_states(file, {{"main", kMain}}).ok());
  EXPECT_EQ(load_window_states(file), (WindowStates{{"main", kMain}}));

  // Zero-initialized and reused for each stat call below.
  struct stat status {};
  for (const fs::path& made : {config, file.parent_path()}) {
    ASSERT_EQ(::stat(made.c_str(), &status), 0);
    // Masking with 0777 drops the file-type bits and leaves only the permission bits to compare.
    EXPECT_EQ(status.st_mode & 0777, 0700u) << made;
  }
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // The set holds exactly one name, so any temporary file used during the save was renamed into
  // place or removed.
  EXPECT_EQ(names_in(file.parent_path()), std::set<std::string>{".window-state.json"});

  // Replacing it leaves no temporary file either.
  ASSERT_TRUE(save_window_states(file, {{"loading", kLoading}}).ok());
  EXPECT_EQ(load_window_states(file), (WindowStates{{"loading", kLoading}}));
  EXPECT_EQ(names_in(file.parent_path()), std::set<std::string>{".window-state.json"});
}

TEST(WindowStateFile, SaveIntoAnUnwritableFolderFailsAndLeavesTheOldFile) {
  TempFolder folder;
  const fs::path file = folder / ".window-state.json";
  const std::string old_text = format_window_states({{"main", kMain}});
  write_file(file, old_text);
  // The file itself stays writable by its owner while its folder is read-only, so the test expects
  // a failure that comes only from being unable to add an entry to the folder.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);

  // Root writes anywhere: the save runs in a child that gives up root.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is dropped before the user, because once root is given up the process may no
    // longer change its group. Exit code 2 reports that this step failed.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    // The child ends with _exit so that it skips the test framework's exit handlers and does not
    // flush buffers copied from the parent.
    const bool failed = !save_window_states(file, {{"loading", kLoading}}).ok();
    ::_exit(failed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status to read, so that outcome fails here instead of
  // being read as a code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save claimed success, 2: could not give up root";
  // The old content must be byte-identical, not just parse to the same states.
  EXPECT_EQ(read_file(file), old_text);
  EXPECT_EQ(names_in(folder.path()), std::set<std::string>{".window-state.json"});
  ::chmod(folder.path().c_str(), 0700);
}

TEST(WindowStateFile, SaveWhereAFileBlocksTheFolderFails) {
  TempFolder folder;
  // A plain file sits where a folder must be created, so folder creation cannot succeed.
  write_file(folder / "config", "not a folder");
  EXPECT_FALSE(
      save_window_states(folder / "config" / "app" / ".window-state.json", {{"main", kMain}}).ok());
  // The blocking file must not be replaced or truncated by the failed save.
  EXPECT_EQ(read_file(folder / "config"), "not a folder");
}

// A process killed at any moment of a save leaves the old file or the new
// one, whole.
TEST(WindowStateFile, KillingASaveLeavesTheOldOrTheNewFile) {
  TempFolder folder;
  const fs::path file = folder / ".window-state.json";
  const WindowStates first{{"main", kMain}};
  const WindowStates second{{"main", kMain}, {"loading", kLoading}};
  // The file starts out holding `first`, so a kill that lands before the child's first save still
  // leaves a valid file.
  ASSERT_TRUE(save_window_states(file, first).ok());

  // Seeded from random_device, so each run kills the child at different moments of a save.
  std::mt19937 random(std::random_device{}());
  // Kill delays range from 0 to 4000 microseconds.
  std::uniform_int_distribution<int> delay_us(0, 4000);
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child alternates between the two contents forever and never returns into the test
    // framework; only SIGKILL ends it.
    if (child == 0) {
      for (;;) {
        (void)save_window_states(file, second);
        (void)save_window_states(file, first);
      }
    }
    // A random delay, so that over 40 rounds the kill lands at many points inside the write,
    // rename and folder steps.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been reaped before the file is read, so no write can still be in progress.
    const WindowStates found = parse_window_states(read_file(file));
    // Whichever save was last completed decides the content; a torn or empty file matches neither
    // map and fails.
    EXPECT_TRUE(found == first || found == second) << "round " << round << ": " << read_file(file);
  }
}

// --- the keeper -----------------------------------------------------------

// Windows and monitors in memory; records what is applied.
class FakeWindowHost final : public WindowHost {
 public:
  // One record per apply_geometry call: the label, the full geometry passed, and the set of kinds
  // the keeper asked the host to apply.
  struct Applied {
    std::string label;
    WindowGeometry state;
    StateKinds kinds;
  };

  // Labels come in the map's key order; a window removed from `windows` disappears from this list.
  std::vector<std::string> window_labels() const override {
    std::vector<std::string> labels;
    for (const auto& [label, state] : windows) labels.push_back(label);
    return labels;
  }
  // An unknown label gives nullopt, which is how a destroyed window looks to the keeper.
  std::optional<WindowGeometry> geometry(const std::string& label) const override {
    const auto found = windows.find(label);
    if (found == windows.end()) return std::nullopt;
    return found->second;
  }
  // Only records the call and leaves `windows` untouched, so each test alone decides what the host
  // reports afterwards.
  void apply_geometry(const std::string& label, const WindowGeometry& state,
                      StateKinds kinds) override {
    applied.push_back({label, state, kinds});
  }
  std::vector<MonitorArea> monitors() const override { return screens; }

  std::map<std::string, WindowGeometry> windows;
  // One 1920 by 1080 monitor at the origin unless a test replaces the list.
  std::vector<MonitorArea> screens{{0, 0, 1920, 1080}};
  std::vector<Applied> applied;
};

// No case in the table below expects Visible among the applied kinds, the saved-hidden case
// included.
constexpr StateKinds kAllButVisible = StateKinds::Size | StateKinds::Position |
                                      StateKinds::Maximized | StateKinds::Decorations |
                                      StateKinds::Fullscreen;
// What is applied when a saved position is dropped: off every monitor, only touching an edge, or
// not saved at all.
constexpr StateKinds kAllButVisibleAndPosition =
    StateKinds::Size | StateKinds::Maximized | StateKinds::Decorations | StateKinds::Fullscreen;

// A plain visible, decorated, normal window of 800 by 600 unless a size is given.
WindowGeometry at(int x, int y, int width = 800, int height = 600) {
  return {x, y, width, height, false, true, true, false};
}
// As a Wayland host reports a window: no position.
WindowGeometry unplaced(int width = 800, int height = 600) {
  // The same window but with the ninth member false, so the position is unknown.
  return {0, 0, width, height, false, true, true, false, false};
}

TEST(WindowStateKeeper, AppliesTheSavedStateOfANewWindow) {
  // `two` puts a second, 1024-high monitor to the right of the first, spanning x from 1920 to
  // 3200.
  const std::vector<MonitorArea> one{{0, 0, 1920, 1080}};
  const std::vector<MonitorArea> two{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  // Saved hidden, yet the keeper must report Shown and leave visibility out of the applied kinds.
  WindowGeometry hidden = at(10, 10);
  hidden.visible = false;
  const WindowGeometry no_position = unplaced();
  struct Case {
    const char* name;
    WindowGeometry saved;
    std::vector<MonitorArea> monitors;
    std::optional<StateKinds> applied;  // none: nothing applied
    InitialVisibility visibility;
  } cases[] = {
      {"on the monitor", at(100, 50), one, kAllButVisible, InitialVisibility::Shown},
      {"overlapping the top-left corner", at(-700, -500), one, kAllButVisible,
       InitialVisibility::Shown},
      {"off every monitor", at(5000, 5000), one, kAllButVisibleAndPosition,
       InitialVisibility::Shown},
      {"touching the right edge only", at(1920, 100), one, kAllButVisibleAndPosition,
       InitialVisibility::Shown},
      {"above the monitor", at(100, -600), one, kAllButVisibleAndPosition,
       InitialVisibility::Shown},
      {"on the second monitor", at(2500, 300), two, kAllButVisible, InitialVisibility::Shown},
      {"below the shorter second monitor", at(2500, 1050, 400, 20), two, kAllButVisibleAndPosition,
       InitialVisibility::Shown},
      {"no monitor known", at(100, 50), {}, kAllButVisibleAndPosition, InitialVisibility::Shown},
      {"zero size", at(100, 50, 0, 0), one,
       StateKinds::Position | StateKinds::Maximized | StateKinds::Decorations |
           StateKinds::Fullscreen,
       InitialVisibility::Shown},
      // Never started hidden: nothing would bring the window back.
      {"saved hidden", hidden, one, kAllButVisible, InitialVisibility::Shown},
      {"no position saved", no_position, one, kAllButVisibleAndPosition, InitialVisibility::Shown},
  };
  // Each case uses a fresh folder, keeper and host, so no state carries over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    ASSERT_TRUE(save_window_states(folder / "state.json", {{"main", c.saved}}).ok());
    WindowStateKeeper keeper;
    keeper.load(folder / "state.json");
    FakeWindowHost host;
    host.screens = c.monitors;
    // Cases are picked by overlap with a monitor. At (-700, -500), the 800 by 600 window covers x
    // and y from -700 and -500 to 100, overlapping 100 by 100, so the position is kept. At (1920,
    // 100), it only touches the right edge, so the position is dropped. At (2500, 1050), the
    // 20-high window spans y from 1050 to 1070, below the second monitor's 1024 rows, so the
    // position is dropped.
    EXPECT_EQ(keeper.apply_saved(host, "main"), c.visibility);
    if (!c.applied) {
      EXPECT_TRUE(host.applied.empty());
      continue;
    }
    ASSERT_EQ(host.applied.size(), 1u);
    EXPECT_EQ(host.applied[0].label, "main");
    // The saved geometry is passed whole even when a part is dropped; the kinds alone say which
    // parts the host should use.
    EXPECT_EQ(host.applied[0].state, c.saved);
    // Compared as plain numbers so that a mismatch prints both bit sets readably.
    EXPECT_EQ(static_cast<unsigned>(host.applied[0].kinds), static_cast<unsigned>(*c.applied));
  }
}

TEST(WindowStateKeeper, LeavesAWindowWithoutSavedStateAlone) {
  TempFolder folder;
  ASSERT_TRUE(save_window_states(folder / "state.json", {{"other", kMain}}).ok());
  WindowStateKeeper keeper;
  keeper.load(folder / "state.json");
  FakeWindowHost host;
  // A label absent from the file gets nothing applied and still starts shown.
  EXPECT_EQ(keeper.apply_saved(host, "main"), InitialVisibility::Shown);
  EXPECT_TRUE(host.applied.empty());

  // A file cut off mid-entry, so loading it yields no state at all.
  write_file(folder / "broken.json", "{\"main\": {\"x\": ");
  keeper.load(folder / "broken.json");
  EXPECT_EQ(keeper.apply_saved(host, "main"), InitialVisibility::Shown);
  EXPECT_TRUE(host.applied.empty());
}

TEST(WindowStateKeeper, SavesLiveWindowsWindowsThatWentAndLabelsNotSeen) {
  TempFolder folder;
  const fs::path file = folder / "state.json";
  const WindowGeometry old_main = at(1, 1);
  const WindowGeometry unseen = at(2, 2);
  // "unseen" belongs to no window in this run; the save must carry it over from the loaded file.
  ASSERT_TRUE(save_window_states(file, {{"main", old_main}, {"unseen", unseen}}).ok());

  WindowStateKeeper keeper;
  keeper.load(file);
  FakeWindowHost host;
  host.windows["loading"] = kLoading;
  host.windows["main"] = kMain;
  // "loading" is destroyed before the end; its last state is taken then.
  keeper.remember(host, "loading");
  host.windows.erase("loading");
  // "main" moves before the end: the state at exit counts.
  keeper.remember(host, "main");
  // Changed after the snapshot, and the expected file holds 333, so the save reads live windows
  // again instead of reusing the earlier snapshot.
  host.windows["main"].x = 333;

  ASSERT_TRUE(keeper.save(host).ok());
  WindowGeometry moved_main = kMain;
  moved_main.x = 333;
  // Taken together: the snapshot for the gone window, the live state for the open one, and the
  // file's entry for the label never seen.
  EXPECT_EQ(load_window_states(file),
            (WindowStates{{"loading", kLoading}, {"main", moved_main}, {"unseen", unseen}}));
}

// Hosts report a maximized window's maximized geometry; the file keeps the
// normal one, so that unmaximizing in the next run gives a normal window.
TEST(WindowStateKeeper, SavesAMaximizedWindowWithItsNormalGeometry) {
  // Covers the whole default monitor, as a host reports a maximized window.
  const WindowGeometry maximized_now{0, 0, 1920, 1080, true, true, true, false};
  WindowGeometry full_screen_now = maximized_now;
  full_screen_now.maximized = false;
  full_screen_now.fullscreen = true;
  const WindowGeometry normal = at(100, 80, 1280, 860);
  const WindowGeometry saved_normal = at(300, 200, 700, 500);
  struct Case {
    const char* name;
    std::optional<WindowGeometry> saved;  // applied at creation
    WindowGeometry created;               // as the host reports it once created
    std::optional<WindowGeometry> moved;  // a snapshot before the end (closing another time)
    WindowGeometry at_exit;
    WindowGeometry expected;
  };
  // Copies only the maximized and fullscreen flags onto a normal geometry, which is what the file
  // should hold for a maximized or full-screen window.
  auto with = [](WindowGeometry base, const WindowGeometry& flags) {
    base.maximized = flags.maximized;
    base.fullscreen = flags.fullscreen;
    return base;
  };
  const WindowGeometry moved_normal = at(500, 400, 900, 700);
  // Tracing the first case: creation reports (100, 80, 1280, 860); at exit the host reports (0, 0,
  // 1920, 1080) maximized; the file gets (100, 80, 1280, 860) with maximized true. When the normal
  // geometry was never seen, as in the last case, the maximized one is saved as reported.
  const Case cases[] = {
      {"maximized after creation", std::nullopt, normal, std::nullopt, maximized_now,
       with(normal, maximized_now)},
      {"full screen after creation", std::nullopt, normal, std::nullopt, full_screen_now,
       with(normal, full_screen_now)},
      {"maximized after a move that was seen", std::nullopt, normal, moved_normal, maximized_now,
       with(moved_normal, maximized_now)},
      {"restored maximized from the file", with(saved_normal, maximized_now), maximized_now,
       std::nullopt, maximized_now, with(saved_normal, maximized_now)},
      {"not maximized: as reported", std::nullopt, normal, std::nullopt, moved_normal,
       moved_normal},
      {"maximized from the start, normal never seen", std::nullopt, maximized_now, std::nullopt,
       maximized_now, maximized_now},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path file = folder / "state.json";
    if (c.saved) {
      ASSERT_TRUE(save_window_states(file, {{"main", *c.saved}}).ok());
    }
    WindowStateKeeper keeper;
    keeper.load(file);
    FakeWindowHost host;
    host.windows["main"] = c.created;
    // apply_saved comes before note_created, as at creation; when the file restored the window
    // maximized, its saved normal geometry stays the one to keep.
    keeper.apply_saved(host, "main");
    keeper.note_created(host, "main");
    if (c.moved) {
      host.windows["main"] = *c.moved;
      // A normal snapshot taken after creation replaces the one noted at creation as the geometry
      // to save.
      keeper.remember(host, "main");
    }
    host.windows["main"] = c.at_exit;
    ASSERT_TRUE(keeper.save(host).ok());
    EXPECT_EQ(load_window_states(file), (WindowStates{{"main", c.expected}}));
  }
}

// A host that never tells positions (Wayland): what was saved with a
// position keeps it, nothing gets a made-up one, and a run without changes
// writes the file it read.
TEST(WindowStateKeeper, AHostWithoutPositionsKeepsTheSavedOnesAndInventsNone) {
  const WindowGeometry maximized_now{0, 0, 1920, 1080, true, true, true, false, false};
  // Saved with a known position of 300, 200, which a host that reports no positions must not lose.
  WindowGeometry saved_maximized = at(300, 200, 700, 500);
  saved_maximized.maximized = true;
  WindowGeometry unplaced_maximized = unplaced(700, 500);
  unplaced_maximized.maximized = true;
  struct Case {
    const char* name;
    std::optional<WindowGeometry> saved;
    WindowGeometry created;
    WindowGeometry at_exit;
    WindowGeometry expected;
  } cases[] = {
      {"saved with a position, unchanged", at(300, 200, 700, 500), unplaced(700, 500),
       unplaced(700, 500), at(300, 200, 700, 500)},
      {"saved with a position, resized", at(300, 200, 700, 500), unplaced(700, 500),
       unplaced(900, 650), at(300, 200, 900, 650)},
      {"saved maximized with a position", saved_maximized, maximized_now, maximized_now,
       saved_maximized},
      {"saved without a position", unplaced(700, 500), unplaced(700, 500), unplaced(700, 500),
       unplaced(700, 500)},
      {"saved maximized without a position", unplaced_maximized, maximized_now, maximized_now,
       unplaced_maximized},
      {"nothing saved", std::nullopt, unplaced(), unplaced(640, 480), unplaced(640, 480)},
      {"nothing saved, maximized", std::nullopt, unplaced(), maximized_now,
       [] {
         // With nothing saved, the unplaced normal geometry from creation plus the maximized flag;
         // no position is made up.
         WindowGeometry g = unplaced();
         g.maximized = true;
         return g;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path file = folder / "state.json";
    if (c.saved) {
      ASSERT_TRUE(save_window_states(file, {{"main", *c.saved}}).ok());
    }
    // The file's exact text before the run, used below to check that an unchanged run rewrites the
    // same bytes.
    const std::string before = c.saved ? read_file(file) : "";
    WindowStateKeeper keeper;
    keeper.load(file);
    FakeWindowHost host;
    host.windows["main"] = c.created;
    keeper.apply_saved(host, "main");
    keeper.note_created(host, "main");
    host.windows["main"] = c.at_exit;
    ASSERT_TRUE(keeper.save(host).ok());
    EXPECT_EQ(load_window_states(file), (WindowStates{{"main", c.expected}}));
    // Only where the expected states equal the saved ones is the file required to be
    // byte-identical.
    if (c.saved && c.expected == *c.saved) {
      EXPECT_EQ(read_file(file), before);
    }
  }
}

TEST(WindowStateKeeper, SavesNothingWithoutAFile) {
  WindowStateKeeper keeper;
  FakeWindowHost host;
  host.windows["main"] = kMain;
  // A keeper that never loaded a file has no path to write to, so the save reports failure even
  // though a window exists.
  EXPECT_FALSE(keeper.save(host).ok());
}

}  // namespace
}  // namespace vq::shell
