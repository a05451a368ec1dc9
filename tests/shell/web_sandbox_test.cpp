// Whether the web processes' sandbox can run: decided from a made-up view
// of the system, so every case runs on any machine; and the live view.
#include "platform/shell/gtk/web_sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_files.h"

namespace vq::shell::gtk {
namespace {

// Both texts are root's (Uid 0) and differ only in their Cap lines, so a case that sets uid to 0
// uses them to pick which capabilities root holds.
constexpr const char* kStatusWithSysAdmin =
    "Name:\tvelmora-quillmoor\nUmask:\t0022\nState:\tR (running)\nUid:\t0\t0\t0\t0\n"
    "CapInh:\t0000000000000000\nCapPrm:\t000001ffffffffff\nCapEff:\t000001ffffffffff\n"
    "CapBnd:\t000001ffffffffff\n";
// The same with bit 21 (CAP_SYS_ADMIN) cleared, as in a container's root.
constexpr const char* kStatusWithoutSysAdmin =
    "Name:\tvelmora-quillmoor\nUmask:\t0022\nState:\tR (running)\nUid:\t0\t0\t0\t0\n"
    "CapInh:\t0000000000000000\nCapPrm:\t000001ffffdfffff\nCapEff:\t000001ffffdfffff\n"
    "CapBnd:\t000001ffffdfffff\n";

// The fields are regular, executable and setuid root, in that order, as the live test reads them:
// a plain program that is not setuid.
const FileFacts kProgram{true, true, false};

// A desktop user on Debian 12: both tools installed, user namespaces on.
struct FakeSystem {
  std::map<std::string, std::string> environment;
  // For /proc/self/ns/user only the entry's presence counts; erasing it is the case of a kernel
  // without user namespaces.
  std::map<std::string, FileFacts> files{{"/usr/bin/bwrap", kProgram},
                                         {"/usr/bin/xdg-dbus-proxy", kProgram},
                                         {"/proc/self/ns/user", FileFacts{}}};
  // A nonzero namespace limit and the switch on; there is no AppArmor entry, so that check finds
  // nothing to read.
  std::map<std::string, std::string> contents{{"/proc/sys/user/max_user_namespaces", "63439\n"},
                                              {"/proc/sys/kernel/unprivileged_userns_clone", "1\n"},
                                              {"/proc/self/status", kStatusWithSysAdmin}};
  // A non-root user, so the user-namespace checks apply; the root cases set it to 0.
  unsigned uid = 1000;
  // What the trial start of bubblewrap said; none: it started.
  std::optional<std::string> trial_failure;
  // mutable because view() is const and its trial lambda counts through this.
  mutable int trials_asked = 0;

  // Each function captures this, so the view is used only while its FakeSystem lives, as each test
  // here does.
  SandboxSystem view() const {
    SandboxSystem system;
    system.environment = [this](std::string_view name) -> std::optional<std::string> {
      auto it = environment.find(std::string(name));
      if (it == environment.end()) return std::nullopt;
      return it->second;
    };
    system.file = [this](std::string_view path) -> std::optional<FileFacts> {
      auto it = files.find(std::string(path));
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    system.read = [this](std::string_view path) -> std::optional<std::string> {
      auto it = contents.find(std::string(path));
      if (it == contents.end()) return std::nullopt;
      return it->second;
    };
    system.real_uid = uid;
    // Counts each call and returns the stored failure, so a test can tell whether
    // decide_web_sandbox made a trial and what it heard.
    system.trial_failure = [this] {
      ++trials_asked;
      return trial_failure;
    };
    return system;
  }
};

// Each case applies one change to a fresh default system and states the decision and, when off, a
// fragment of the reason.
TEST(WebSandboxDecision, FromWhatTheSystemOffers) {
  struct Case {
    const char* name;
    void (*change)(FakeSystem&);
    WebSandbox expected;
    const char* reason;  // part of the reason when off
  };
  const Case cases[] = {
      {"a desktop user", [](FakeSystem&) {}, WebSandbox::On, ""},
      // WebKit's own switch: anything but "0" turns the sandbox off.
      {"WebKit told to run without it",
       [](FakeSystem& s) { s.environment["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"; },
       WebSandbox::Off, "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set"},
      {"WebKit's switch empty",
       [](FakeSystem& s) { s.environment["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = ""; },
       WebSandbox::Off, "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"},
      {"WebKit's switch 0",
       [](FakeSystem& s) { s.environment["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "0"; },
       WebSandbox::On, ""},
      {"no bubblewrap", [](FakeSystem& s) { s.files.erase("/usr/bin/bwrap"); }, WebSandbox::Off,
       "/usr/bin/bwrap is not installed"},
      {"bwrap a folder",
       [](FakeSystem& s) {
         // Not being a regular file counts as not installed, the same as a missing one.
         s.files["/usr/bin/bwrap"] = FileFacts{false, true, false};
       },
       WebSandbox::Off, "/usr/bin/bwrap is not installed"},
      {"bwrap not executable",
       [](FakeSystem& s) {
         // Present but not executable gets its own reason.
         s.files["/usr/bin/bwrap"] = FileFacts{true, false, false};
       },
       WebSandbox::Off, "/usr/bin/bwrap cannot be run"},
      {"no D-Bus proxy", [](FakeSystem& s) { s.files.erase("/usr/bin/xdg-dbus-proxy"); },
       WebSandbox::Off, "/usr/bin/xdg-dbus-proxy is not installed"},
      {"Flatpak brings its own sandbox",
       [](FakeSystem& s) {
         // With /.flatpak-info present the sandbox stays on even though neither tool exists.
         s.files["/.flatpak-info"] = kProgram;
         s.files.erase("/usr/bin/bwrap");
         s.files.erase("/usr/bin/xdg-dbus-proxy");
       },
       WebSandbox::On, ""},
      {"kernel without user namespaces", [](FakeSystem& s) { s.files.erase("/proc/self/ns/user"); },
       WebSandbox::Off, "no user namespaces"},
      {"user namespaces limited to none",
       [](FakeSystem& s) { s.contents["/proc/sys/user/max_user_namespaces"] = "0\n"; },
       WebSandbox::Off, "user.max_user_namespaces is 0"},
      {"limit unreadable",
       [](FakeSystem& s) { s.contents.erase("/proc/sys/user/max_user_namespaces"); },
       WebSandbox::On, ""},
      {"Debian's switch off",
       [](FakeSystem& s) { s.contents["/proc/sys/kernel/unprivileged_userns_clone"] = "0\n"; },
       WebSandbox::Off, "kernel.unprivileged_userns_clone is 0"},
      {"a kernel without Debian's switch",
       [](FakeSystem& s) { s.contents.erase("/proc/sys/kernel/unprivileged_userns_clone"); },
       WebSandbox::On, ""},
      {"AppArmor restricts user namespaces",
       [](FakeSystem& s) {
         // A value of 1 turns it off; the default system has no such file, and 0 leaves it on.
         s.contents["/proc/sys/kernel/apparmor_restrict_unprivileged_userns"] = "1\n";
       },
       WebSandbox::Off, "apparmor_restrict_unprivileged_userns is 1"},
      {"AppArmor's restriction off",
       [](FakeSystem& s) {
         s.contents["/proc/sys/kernel/apparmor_restrict_unprivileged_userns"] = "0\n";
       },
       WebSandbox::On, ""},
      {"setuid bwrap needs no user namespace",
       [](FakeSystem& s) {
         // A setuid-root bwrap keeps the sandbox on even with the namespace limit at 0.
         s.files["/usr/bin/bwrap"] = FileFacts{true, true, true};
         s.contents["/proc/sys/user/max_user_namespaces"] = "0\n";
       },
       WebSandbox::On, ""},
      {"root needs no user namespace",
       [](FakeSystem& s) {
         // Root stays on with no user namespace entry and the switch at 0, so these namespace
         // checks do not apply to uid 0.
         s.uid = 0;
         s.files.erase("/proc/self/ns/user");
         s.contents["/proc/sys/kernel/unprivileged_userns_clone"] = "0\n";
       },
       WebSandbox::On, ""},
      {"root without CAP_SYS_ADMIN",
       [](FakeSystem& s) {
         s.uid = 0;
         // Root lacking CAP_SYS_ADMIN is off, unlike a user with the same status text.
         s.contents["/proc/self/status"] = kStatusWithoutSysAdmin;
       },
       WebSandbox::Off, "CAP_SYS_ADMIN"},
      {"root with CAP_SYS_ADMIN bounded but not in effect",
       [](FakeSystem& s) {
         s.uid = 0;
         // Expected on: a full CapBnd keeps root on even though CapPrm and CapEff are all zero.
         s.contents["/proc/self/status"] =
             "Name:\tx\nCapInh:\t0000000000000000\nCapPrm:\t0000000000000000\n"
             "CapEff:\t0000000000000000\nCapBnd:\t000001ffffffffff\n";
       },
       WebSandbox::On, ""},
      {"root, capabilities unknown",
       [](FakeSystem& s) {
         s.uid = 0;
         // With no status to read, the capabilities are unknown and the sandbox stays on.
         s.contents.erase("/proc/self/status");
       },
       WebSandbox::On, ""},
      {"root without bubblewrap",
       [](FakeSystem& s) {
         s.uid = 0;
         // Root skips the namespace checks but still needs bwrap installed.
         s.files.erase("/usr/bin/bwrap");
       },
       WebSandbox::Off, "/usr/bin/bwrap is not installed"},
      // The files allow it, bubblewrap does not: a runtime folder it cannot lay
      // out, a container's seccomp filter against namespaces.
      {"the trial failed",
       [](FakeSystem& s) { s.trial_failure = "Can't make symlink at /var/tmp: File exists"; },
       WebSandbox::Off, "bubblewrap cannot start it here: Can't make symlink at /var/tmp"},
      {"root, the trial failed",
       [](FakeSystem& s) {
         // Root, unlike the file checks it skips, still gets the trial, and the trial's failure
         // text reaches the reason.
         s.uid = 0;
         s.trial_failure = "No permissions to create new namespace";
       },
       WebSandbox::Off, "No permissions to create new namespace"},
      {"setuid bwrap, the trial failed",
       [](FakeSystem& s) {
         s.files["/usr/bin/bwrap"] = FileFacts{true, true, true};
         // A setuid bwrap skips the namespace checks but not the trial.
         s.trial_failure = "it ended with status 1";
       },
       WebSandbox::Off, "it ended with status 1"},
      {"Flatpak makes no trial",
       [](FakeSystem& s) {
         s.files["/.flatpak-info"] = kProgram;
         // The stored failure would turn the sandbox off if asked, so an on result shows that no
         // trial was made.
         s.trial_failure = "not asked";
       },
       WebSandbox::On, ""},
      // A user's capabilities do not matter: bwrap gets its own in the namespace.
      {"a user with no capabilities",
       [](FakeSystem& s) { s.contents["/proc/self/status"] = kStatusWithoutSysAdmin; },
       WebSandbox::On, ""},
  };
  // A fresh FakeSystem per case keeps one case's change out of the next.
  for (const Case& c : cases) {
    FakeSystem system;
    c.change(system);
    const WebSandboxDecision decision = decide_web_sandbox(system.view());
    EXPECT_EQ(decision.sandbox, c.expected) << c.name;
    // Off reasons are matched by substring, so a case names only the telling part; on cases must
    // give an empty reason.
    if (c.expected == WebSandbox::Off) {
      EXPECT_NE(decision.reason.find(c.reason), std::string::npos)
          << c.name << ": " << decision.reason;
    } else {
      EXPECT_EQ(decision.reason, "") << c.name;
    }
  }
}

// The trial is the last word, asked only where the files allow the sandbox.
TEST(WebSandboxDecision, TrialIsAskedOnlyWhereTheFilesAllowTheSandbox) {
  // The default system passes every file check and is asked once.
  FakeSystem allowed;
  EXPECT_EQ(decide_web_sandbox(allowed.view()).sandbox, WebSandbox::On);
  EXPECT_EQ(allowed.trials_asked, 1);
  FakeSystem without_bwrap;
  without_bwrap.files.erase("/usr/bin/bwrap");
  // The trial would fail here, yet the reason comes from the file check and no trial is counted,
  // so the file checks end the decision first.
  without_bwrap.trial_failure = "execvp /usr/bin/bwrap: No such file or directory";
  EXPECT_EQ(decide_web_sandbox(without_bwrap.view()).reason, "/usr/bin/bwrap is not installed");
  EXPECT_EQ(without_bwrap.trials_asked, 0);
}

TEST(WebSandboxDecision, NoticeIsOneLineWithProductAndReason) {
  FakeSystem system;
  system.files.erase("/usr/bin/bwrap");
  const std::string notice =
      sandbox_off_notice("Velmora Quillmoor", decide_web_sandbox(system.view()));
  // rfind from 0 returning 0 is a prefix test: the notice starts with the product name and a
  // colon.
  EXPECT_EQ(notice.rfind("Velmora Quillmoor: ", 0), 0u) << notice;
  EXPECT_NE(notice.find("/usr/bin/bwrap is not installed"), std::string::npos) << notice;
  EXPECT_EQ(notice.find('\n'), std::string::npos) << notice;
}

// The live view on files this test makes: what it reports, and that a read
// stops at its bound however long the file is.
TEST(WebSandboxSystem, ReportsFilesAndReadsAtMostItsBound) {
  vq::testing::TempFolder dir;
  const std::string program = dir.path() / "program";
  const std::string plain = dir.path() / "plain";
  const std::string long_file = dir.path() / "long";
  std::ofstream(program) << "#!/bin/sh\n";
  std::ofstream(plain) << "7\n";
  // 100000 bytes, far past the read bound checked below.
  std::ofstream(long_file) << std::string(100000, 'x');
  ::chmod(program.c_str(), 0755);
  ::chmod(plain.c_str(), 0644);

  // this_system() reads the real machine, giving the same SandboxSystem shape as the fake but
  // backed by the file system.
  const SandboxSystem system = this_system();
  const auto program_facts = system.file(program);
  ASSERT_TRUE(program_facts);
  EXPECT_TRUE(program_facts->regular);
  EXPECT_TRUE(program_facts->executable);
  EXPECT_FALSE(program_facts->setuid_root);
  // A folder gives facts with regular false rather than none.
  const auto folder_facts = system.file(dir.path().string());
  ASSERT_TRUE(folder_facts);
  EXPECT_FALSE(folder_facts->regular);
  EXPECT_FALSE(system.file((dir.path() / "missing").string()));
  if (::getuid() != 0) {  // root may run anything
    EXPECT_FALSE(system.file(plain)->executable);
  }

  EXPECT_EQ(system.read(plain), "7\n");
  EXPECT_FALSE(system.read((dir.path() / "missing").string()));
  // Only the read's bound is checked: some bytes, at most 4096, not the whole 100000.
  const auto start = system.read(long_file);
  ASSERT_TRUE(start);
  EXPECT_GT(start->size(), 0u);
  EXPECT_LE(start->size(), 4096u);
  EXPECT_EQ(system.real_uid, ::getuid());
}

}  // namespace
}  // namespace vq::shell::gtk
