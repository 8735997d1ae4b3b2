/*
 * Checks how install states become the rows shown to the user, and how the live table of installs
 * changes and announces itself. The InstallsView tests build entries by hand, pass them with a
 * fixed clock through build_installs_view, and compare the rows or their JSON. The
 * InstallProgressTest cases drive one table through begin, set, add, take back, fail and finish,
 * with a clock moved by hand, and count the events it sent. Each of those tests gets a fresh
 * table, clock and event list, so revisions start again from 0.
 */
#include "core/install/install_progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/install/installs_view.hpp"

namespace tarrow {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One hour past the clock's epoch, so the case that sets the clock 5 s back still gets a time
// after the epoch.
const InstallClock::time_point kStart = InstallClock::time_point{} + std::chrono::hours(1);

// The key "alpha" is fixed here and read back by row_at; change both together, or the lookup there
// throws.
InstallEntries one_entry(InstallMode mode, std::uint64_t build, InstallPhase phase) {
  InstallEntries entries;
  entries.emplace("alpha", InstallEntry{build, mode, std::move(phase)});
  return entries;
}

// The revision 1 is a filler, since the callers look at the row alone. The clock lambda returns
// the same instant on each call, which makes speed and time left exact.
InstallRow row_at(const InstallEntries& entries, InstallClock::time_point now) {
  const InstallsView view = build_installs_view(entries, 1, [now] { return now; });
  return view.servers.at("alpha");
}

// EXPECT is used because gtest's ASSERT macros need a void function. On a wrong row kind the test
// is marked failed and an empty row goes back, so std::get doesn't throw and the caller's
// comparison still runs.
WorkingInstallRow working_row_at(const InstallEntries& entries, InstallClock::time_point now) {
  const InstallRow row = row_at(entries, now);
  EXPECT_TRUE(std::holds_alternative<WorkingInstallRow>(row));
  return std::holds_alternative<WorkingInstallRow>(row) ? std::get<WorkingInstallRow>(row) : WorkingInstallRow{};
}

// The download is stamped as begun at kStart, so the elapsed time a row sees is simply the clock
// passed in minus kStart.
DownloadingPhase downloading(std::uint64_t done, std::uint64_t total) { return {done, total, kStart}; }

// The button follows the mode in each case, but the title does so with one exception: waiting for
// the game replaces it with its own text while an Update keeps the "Updating" button. Progress is
// a fraction, absent while the file list is fetched and 1.0 when the total is zero, where a
// division would have no answer.
TEST(InstallsView, working_rows_take_title_and_button_from_the_mode_and_note_and_progress_from_the_phase) {
  struct Case {
    std::string name;
    InstallMode mode;
    InstallPhase phase;
    InstallClock::duration elapsed;
    WorkingInstallRow expected;
  };
  // In the first case 150 MB in 30 s gives 5.0 MB/s, and the remaining 450 MB need 90 s, shown as
  // 2 min. Speed and time left drop out together when the elapsed time is too short or negative,
  // or when no bytes have arrived to derive a rate from. Sizes are rounded for display: 1'500
  // bytes read 2 KB, and 999'500 read 1.0 MB rather than 1000 KB.
  const std::vector<Case> cases = {
      {"update downloading after 30 s",
       InstallMode::Update,
       downloading(150'000'000, 600'000'000),
       seconds(30),
       {"Updating to build 57", "150 MB of 600 MB \u00b7 5.0 MB/s \u00b7 2 min left", 0.25, "Updating"}},
      {"after half a second no speed",
       InstallMode::Update,
       downloading(150'000'000, 600'000'000),
       milliseconds(500),
       {"Updating to build 57", "150 MB of 600 MB", 0.25, "Updating"}},
      {"nothing downloaded no speed",
       InstallMode::Update,
       downloading(0, 600'000'000),
       seconds(3600),
       {"Updating to build 57", "0 B of 600 MB", 0.0, "Updating"}},
      {"clock before since no speed",
       InstallMode::Install,
       downloading(5, 10),
       -seconds(5),
       {"Installing build 57", "5 B of 10 B", 0.5, "Installing"}},
      {"nothing to download",
       InstallMode::Install,
       downloading(0, 0),
       seconds(2),
       {"Installing build 57", "0 B of 0 B", 1.0, "Installing"}},
      {"file list",
       InstallMode::Install,
       FileListPhase{},
       {},
       {"Installing build 57", "Getting the build's file list", std::nullopt, "Installing"}},
      {"checking",
       InstallMode::Check,
       CheckingPhase{1'500, 999'500},
       {},
       {"Checking build 57", "Checking the files \u00b7 2 KB of 1.0 MB", 1'500.0 / 999'500.0, "Checking"}},
      {"checking nothing",
       InstallMode::Check,
       CheckingPhase{0, 0},
       {},
       {"Checking build 57", "Checking the files \u00b7 0 B of 0 B", 1.0, "Checking"}},
      {"waiting for the game",
       InstallMode::Update,
       WaitingForGamePhase{},
       {},
       {"Waiting for the game to close", "Downloaded. It goes in once the game running from this folder closes.", 1.0,
        "Updating"}},
      {"placing",
       InstallMode::Check,
       PlacingPhase{},
       {},
       {"Checking build 57", "Putting the files in place", 1.0, "Checking"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(working_row_at(one_entry(c.mode, 57, c.phase), kStart + c.elapsed), c.expected);
  }
}

// Below an hour, minutes round up: 61 s gives 2 min and 3599 s gives 60 min, not 1 h. From 3600 s
// on, the leftover minutes are cut down instead, so 7259 s is still 2 h 0 min and 7260 s is the
// first to show 2 h 1 min.
TEST(InstallsView, time_left_rounds_up_to_minutes_and_splits_hours) {
  // One megabyte in one second: the time left is exactly the megabytes left.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {1, "1 s left"},       {59, "59 s left"},        {60, "1 min left"},       {61, "2 min left"},
      {3599, "60 min left"}, {3600, "1 h 0 min left"}, {7259, "2 h 0 min left"}, {7260, "2 h 1 min left"},
  };
  for (const auto& [left, text] : cases) {
    SCOPED_TRACE(left);
    // With 61 left, the total is 62 MB and 1 MB is done, so 61 MB remain at 1 MB/s.
    const auto phase = downloading(1'000'000, 1'000'000 + left * 1'000'000);
    const WorkingInstallRow row = working_row_at(one_entry(InstallMode::Install, 1, phase), kStart + seconds(1));
    // The leading separator and speed are part of the match, so "1 s left" can't pass as the tail
    // of a longer number. The note is streamed because a failed EXPECT_TRUE prints no strings
    // itself.
    EXPECT_TRUE(row.note.ends_with(" \u00b7 1.0 MB/s \u00b7 " + text)) << row.note;
  }
}

// The table is written by hand and the loop covers just what it lists, so a new failure kind needs
// its own line here. A failed row carries the problem text alone; build and mode don't show in it.
TEST(InstallsView, every_failure_kind_has_its_problem_text) {
  const std::vector<std::pair<InstallFailure, std::string>> cases = {
      {InstallFailure::NoPermission,
       "The launcher wasn't given permission to download the game. Try again in a few minutes, or sign out and sign "
       "in again."},
      {InstallFailure::Unreachable, "Couldn't reach the download. Check your connection, then press Play again."},
      {InstallFailure::ManifestDigest,
       "The build's file list doesn't match the signed server list, so the launcher won't use it. Tell the Tarrow "
       "team."},
      {InstallFailure::ManifestDamaged,
       "The build's file list is damaged, so the launcher won't use it. Tell the Tarrow team."},
      {InstallFailure::NewerContract, "This build needs a newer launcher. Update the launcher, then press Play again."},
      {InstallFailure::FileRefused, "A file of this build is missing from the download. Tell the Tarrow team."},
      {InstallFailure::FileMismatch,
       "A downloaded file didn't match the build's file list, so the launcher threw it away. Press Play to try again; "
       "if it keeps happening, tell the Tarrow team."},
      {InstallFailure::WriteFailed,
       "The launcher couldn't write the game's files. Check that the disk has room, then try again."},
  };
  for (const auto& [kind, problem] : cases) {
    // The kind is traced as its number, which tells which entry failed.
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(row_at(one_entry(InstallMode::Update, 57, FailedPhase{kind}), kStart),
              InstallRow(FailedInstallRow{problem}));
  }
}

// Entries go in as beta, alpha, Zeta and come out in byte order, where capitals sort before small
// letters. The missing progress of the file list phase is written as null, not left out, and a
// failed row has no title, note or button keys.
TEST(InstallsView, rows_are_written_in_name_order_in_the_envelope) {
  InstallEntries entries;
  entries.emplace("beta", InstallEntry{57, InstallMode::Update, downloading(150'000'000, 600'000'000)});
  entries.emplace("alpha", InstallEntry{3, InstallMode::Install, FailedPhase{InstallFailure::WriteFailed}});
  entries.emplace("Zeta", InstallEntry{4, InstallMode::Install, FileListPhase{}});
  const InstallsView view = build_installs_view(entries, 9, [] { return kStart + seconds(30); });
  const std::string expected =
      R"({"revision":9,"view":{"servers":{)"
      R"("Zeta":{"kind":"working","title":"Installing build 4","note":"Getting the build's file list","progress":null,"button":"Installing"},)"
      R"("alpha":{"kind":"failed","problem":"The launcher couldn't write the game's files. Check that the disk has room, then try again."},)"
      R"("beta":{"kind":"working","title":"Updating to build 57","note":"150 MB of 600 MB · 5.0 MB/s · 2 min left","progress":0.25,"button":"Updating"}}}})";
  EXPECT_EQ(installs_view_to_json(view), expected);
}

// A table on a clock the test moves, recording every "installs" event.
class InstallProgressTest : public ::testing::Test {
 protected:
  // Declared before the table, whose two lambdas reach now and events through this: members are
  // built in declaration order and destroyed in reverse, so both outlive the table.
  InstallClock::time_point now = kStart;
  std::vector<std::string> events;
  InstallProgress table{[this](std::string json) { events.push_back(std::move(json)); }, [this] { return now; }};

  // Leaves alpha downloading with no bytes done and the event list empty. Clearing the list resets
  // neither the revision nor the throttle, so the events sent here at the current time still open
  // the 100 ms window that later steps measure from.
  void downloading_alpha(std::uint64_t total) {
    ASSERT_EQ(table.begin_install("alpha", 57, InstallMode::Install, {}), InstallClaim::claimed);
    table.set_install_state("alpha", DownloadingPhase{0, total, now});
    events.clear();
  }
  [[nodiscard]] InstallPhase phase_of(const std::string& server) { return table.entries().at(server).phase; }
  // std::get throws if the phase isn't a download, so reading the count also proves that the phase
  // is unchanged.
  [[nodiscard]] std::uint64_t done_of(const std::string& server) {
    return std::get<DownloadingPhase>(phase_of(server)).done;
  }
};

// The add at 100 ms is sent, and the one at 150 ms is counted but held back. At 151 ms the count
// reaches 20 + 980 = 1'000 and goes out despite the throttle, as does the 5 more at 152 ms, which
// the total caps.
TEST_F(InstallProgressTest, byte_progress_sends_once_per_100_ms_but_always_at_the_end) {
  downloading_alpha(1'000);
  now += milliseconds(100);
  table.add_install_progress("alpha", 10);
  now += milliseconds(50);
  table.add_install_progress("alpha", 10);
  EXPECT_EQ(events.size(), 1U);
  EXPECT_EQ(done_of("alpha"), 20U);
  now += milliseconds(1);
  table.add_install_progress("alpha", 980);
  EXPECT_EQ(events.size(), 2U);
  now += milliseconds(1);
  table.add_install_progress("alpha", 5);
  EXPECT_EQ(events.size(), 3U) << "past the total still counts as the end";
  EXPECT_EQ(done_of("alpha"), 1'000U);
  EXPECT_NE(events.back().find(R"("progress":1.0)"), std::string::npos) << events.back();
}

TEST_F(InstallProgressTest, servers_share_one_throttle) {
  downloading_alpha(1'000);
  ASSERT_EQ(table.begin_install("beta", 8, InstallMode::Check, {}), InstallClaim::claimed);
  table.set_install_state("beta", CheckingPhase{0, 1'000});
  events.clear();
  now += milliseconds(99);
  table.add_install_progress("alpha", 1);
  table.add_install_progress("beta", 1);
  EXPECT_TRUE(events.empty());
  now += milliseconds(1);
  table.add_install_progress("beta", 1);
  // Beta's event at 100 ms also holds back alpha at 150 ms, though alpha's own last event is 150
  // ms old. A throttle kept per server would send two events here.
  now += milliseconds(50);
  table.add_install_progress("alpha", 1);
  EXPECT_EQ(events.size(), 1U);
}

TEST_F(InstallProgressTest, progress_outside_counting_phases_changes_nothing) {
  ASSERT_EQ(table.begin_install("alpha", 57, InstallMode::Install, {}), InstallClaim::claimed);
  ASSERT_EQ(table.begin_install("beta", 57, InstallMode::Install, {}), InstallClaim::claimed);
  table.set_install_state("beta", PlacingPhase{});
  const InstallEntries before = table.entries();
  events.clear();
  // A full second passes so that the throttle can't be what keeps the list empty. Alpha is still
  // fetching its file list, beta is placing files and gamma has no entry.
  now += seconds(1);
  for (const char* server : {"alpha", "beta", "gamma"}) {
    table.add_install_progress(server, 10);
    table.take_back_install_progress(server, 10);
  }
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(table.entries(), before);
}

TEST_F(InstallProgressTest, take_back_floors_at_zero_under_the_same_throttle) {
  downloading_alpha(1'000);
  now += milliseconds(100);
  table.add_install_progress("alpha", 300);
  now += milliseconds(10);
  // Taking 500 from 300 must stop at 0, because the unsigned count would otherwise wrap to a huge
  // number. At 10 ms after the last event the change is stored but not sent.
  table.take_back_install_progress("alpha", 500);
  EXPECT_EQ(done_of("alpha"), 0U);
  EXPECT_EQ(events.size(), 1U);
  now += milliseconds(90);
  table.take_back_install_progress("alpha", 1);
  EXPECT_EQ(events.size(), 2U);
}

TEST_F(InstallProgressTest, a_counting_phase_never_starts_past_its_total_and_only_working_phases_are_set) {
  downloading_alpha(1'000);
  table.set_install_state("alpha", DownloadingPhase{5'000, 1'000, now});
  EXPECT_EQ(done_of("alpha"), 1'000U);
  events.clear();
  // Neither phase is accepted through set_install_state: fail_install is the way into a failure,
  // and begin_install the way into the file list phase.
  table.set_install_state("alpha", FailedPhase{InstallFailure::WriteFailed});
  table.set_install_state("alpha", FileListPhase{});
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(done_of("alpha"), 1'000U);
}

TEST_F(InstallProgressTest, waiting_again_sends_nothing_and_failed_or_absent_entries_stay_as_they_are) {
  downloading_alpha(0);
  // Repeating the waiting phase is harmless, so a caller may set it on each round of a wait loop;
  // just the first change is sent.
  for (int i = 0; i < 4; ++i) table.set_install_state("alpha", WaitingForGamePhase{});
  EXPECT_EQ(events.size(), 1U);
  table.set_install_state("alpha", PlacingPhase{});
  EXPECT_EQ(events.size(), 2U);

  // A failure stays until a new begin_install, so a late phase change can't turn the failed row
  // back into a working one. Setting a phase doesn't create an entry either.
  table.fail_install("alpha", InstallFailure::FileMismatch);
  events.clear();
  table.set_install_state("alpha", PlacingPhase{});
  table.set_install_state("nobody", PlacingPhase{});
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(phase_of("alpha"), InstallPhase(FailedPhase{InstallFailure::FileMismatch}));
  EXPECT_FALSE(table.entries().contains("nobody"));
}

TEST_F(InstallProgressTest, a_running_install_is_busy_and_a_failed_one_is_replaced) {
  downloading_alpha(1'000);
  bool checked = false;
  const auto check = [&checked] { return checked = true; };
  const InstallEntries before = table.entries();
  EXPECT_EQ(table.begin_install("alpha", 58, InstallMode::Update, check), InstallClaim::busy);
  EXPECT_FALSE(checked) << "the quick check runs only for a free server";
  EXPECT_EQ(table.entries(), before);
  EXPECT_TRUE(events.empty());

  table.fail_install("alpha", InstallFailure::Unreachable);
  events.clear();
  EXPECT_EQ(table.begin_install("alpha", 58, InstallMode::Update, {}), InstallClaim::claimed);
  // The claim replaces the whole entry, with the new build and mode and a start in the file list
  // phase, and sends one event rather than one for the removal and one for the addition.
  EXPECT_EQ(table.entries().at("alpha"), (InstallEntry{58, InstallMode::Update, FileListPhase{}}));
  EXPECT_EQ(events.size(), 1U);
}

TEST_F(InstallProgressTest, a_current_folder_drops_a_failed_entry_and_sends_only_when_there_was_one) {
  const auto current = [] { return true; };
  // With no entry to drop, nothing changes for the user, so there is no event and the revision
  // stays at 0.
  EXPECT_EQ(table.begin_install("alpha", 57, InstallMode::Check, current), InstallClaim::already_correct);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(table.entries().empty());

  ASSERT_EQ(table.begin_install("alpha", 57, InstallMode::Check, [] { return false; }), InstallClaim::claimed);
  table.fail_install("alpha", InstallFailure::WriteFailed);
  events.clear();
  EXPECT_EQ(table.begin_install("alpha", 57, InstallMode::Check, current), InstallClaim::already_correct);
  EXPECT_TRUE(table.entries().empty());
  ASSERT_EQ(events.size(), 1U);
  // Claim, failure and drop make revisions 1, 2 and 3, which also shows that the first
  // already_correct call raised nothing.
  EXPECT_EQ(events[0], R"({"revision":3,"view":{"servers":{}}})");
}

// Begin, fail, begin and finish each raise the revision by one and send one event, giving 1 to 4.
// Asking for the view doesn't raise it, so the last answer equals the last event. A failed entry
// stays in the view but doesn't count as running.
TEST_F(InstallProgressTest, events_carry_each_raised_revision_and_the_answer_the_current_one) {
  EXPECT_EQ(table.installs_view_json(), R"({"revision":0,"view":{"servers":{}}})");
  ASSERT_EQ(table.begin_install("alpha", 57, InstallMode::Install, {}), InstallClaim::claimed);
  EXPECT_TRUE(table.install_running());
  table.fail_install("alpha", InstallFailure::Unreachable);
  EXPECT_FALSE(table.install_running());
  ASSERT_EQ(table.begin_install("alpha", 57, InstallMode::Install, {}), InstallClaim::claimed);
  table.finish_install("alpha");
  ASSERT_EQ(events.size(), 4U);
  EXPECT_EQ(events[1],
            R"({"revision":2,"view":{"servers":{"alpha":{"kind":"failed","problem":"Couldn't reach the download. )"
            R"(Check your connection, then press Play again."}}}})");
  EXPECT_EQ(events[3], R"({"revision":4,"view":{"servers":{}}})");
  EXPECT_EQ(table.installs_view_json(), events[3]);
  EXPECT_FALSE(table.install_running());
}

TEST(InstallProgress, the_event_is_sent_after_the_lock_is_released) {
  // An event handler that reads the table back would deadlock under the lock.
  std::vector<std::string> answers;
  // The handler needs the table's address before the table exists, so it captures this pointer by
  // reference. It must be set before the first call that sends an event.
  InstallProgress* self = nullptr;
  InstallProgress table([&](const std::string&) { answers.push_back(self->installs_view_json()); });
  self = &table;
  ASSERT_EQ(table.begin_install("alpha", 1, InstallMode::Install, {}), InstallClaim::claimed);
  ASSERT_EQ(answers.size(), 1U);
  // Revision 1 in the answer shows that the change was already stored when the handler ran.
  EXPECT_TRUE(answers[0].starts_with(R"({"revision":1,)"));
}

}  // namespace
}  // namespace tarrow
