// The session lock: passes that overlap never leave two sessions of one
// name, which Mutagen (and the fake) would accept.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "laptop/progress.hpp"
#include "sync/lock.hpp"
#include "sync/refresh.hpp"
#include "sync/sync.hpp"
#include "tests/support/fake_bin.hpp"
#include "tests/support/fake_mutagen.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::sync {
namespace {

namespace fs = std::filesystem;

TEST(SessionLock, OverlappingPassesMakeOneSessionEach) {
  test::TempHome home;
  test::write_text(home / ".config/ovik/shots-folder", "box");
  test::FakeBin bin;
  test::FakeMutagen mutagen(bin);
  bin.add("ssh", "case \"$2\" in cat*) echo 'cat: .config/ovik/sync.json: No such file or directory' >&2; exit 1;; esac\n");
  laptop::RealSystem system;
  std::vector<std::thread> passes;
  for (int i = 0; i < 4; ++i) {
    passes.emplace_back([&] {
      laptop::DiscardProgress discard;
      (void)setup_file_sync(system, home / ".config/ovik", home / "Code", discard);
      (void)setup_file_sharing(system, home.path(), discard);
    });
  }
  for (auto& t : passes) t.join();
  EXPECT_EQ(mutagen.sessions_named("ovik-code").size(), 1u);
  EXPECT_EQ(mutagen.sessions_named("ovik-share").size(), 1u);
  EXPECT_EQ(mutagen.sessions_named("ovik-share-out").size(), 1u);
}

// The fake keeps every session when its calls overlap, as Mutagen does, so
// the test above sees duplicates rather than losing them.
TEST(SessionLock, FakeMutagenKeepsOverlappingCreates) {
  test::FakeBin bin;
  test::FakeMutagen mutagen(bin);
  laptop::RealSystem system;
  std::vector<std::thread> creates;
  for (int i = 0; i < 8; ++i) {
    creates.emplace_back([&] {
      auto out = system.run("mutagen", {"sync", "create", "--name", "ovik-code", "/c", "ovik:Code"});
      EXPECT_TRUE(out && out->success);
    });
  }
  for (auto& t : creates) t.join();
  auto made = mutagen.sessions_named("ovik-code");
  ASSERT_EQ(made.size(), 8u);
  std::set<std::string> ids;
  for (const auto& s : made) ids.insert(s.identifier);
  EXPECT_EQ(ids.size(), 8u);
}

// The refresh cycle holds the lock while it runs programs, so a connect or a
// disconnect on another thread waits for it (and it for them).
TEST(SessionLock, RefreshCycleHoldsIt) {
  test::TempHome home;
  test::write_text(home / ".config/ovik/laptop.json", R"({"server": "box", "address": "100.64.0.7", "code_dir": "/c"})");
  std::recursive_mutex* mutex = nullptr;
  {
    auto first = lock_sessions();
    auto nested = lock_sessions();  // recursive: the same thread may take it again
    mutex = first.mutex();
    EXPECT_EQ(nested.mutex(), mutex);
  }
  test::FakeSystem system;
  std::vector<bool> free_elsewhere;
  system.on_any("mutagen", [&](const test::FakeSystem::Call&) -> laptop::Expected<laptop::CommandOutput> {
    bool got = false;
    std::thread other([&] {
      got = mutex->try_lock();
      if (got) mutex->unlock();
    });
    other.join();
    free_elsewhere.push_back(got);
    return test::FakeSystem::failed("mutagen: not installed");
  });
  (void)sync_refresh_cycle(system);
  ASSERT_FALSE(free_elsewhere.empty());
  for (bool got : free_elsewhere) EXPECT_FALSE(got);
}

}  // namespace
}  // namespace ovik::sync
