/*
 * Tests how a game's exit is explained from its last output lines, and the JSON payload built from
 * that explanation. A fixture then runs shell scripts as the game and starts their output readers
 * and exit watcher as "play" would. It checks what reaches the page as game:log events and the log
 * file, the shared running count and log-path slot, and when the window came back. Further cases
 * refuse threads or jobs, or make the job starter throw, to check that the watch still runs
 * exactly once.
 */
#include "gamelog/exit_watcher.h"

#include "app/task_runner.h"
#include "child_game.h"
#include "gamelog/log_setup.h"
#include "support/recording_host.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace quillmor {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A null argument leaves that part unset, so it is written as null in the payload.
ExitExplanation explained(const char* cause, const char* hint) {
  ExitExplanation e;
  if (cause) e.cause = cause;
  if (hint) e.hint = hint;
  return e;
}

TEST(ExplainGameExit, FindsTheMostRecentCauseAndTheMemoryHint) {
  struct Case {
    const char* name;
    Lines lines;
    ExitExplanation expected;
  };
  // Later lines win, and a Caused by line beats the exception it wraps. The heap hint clears any
  // cause, and a later out-of-memory line does not bring it back. Stack frames and lines that
  // merely mention a name give nothing.
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"caused-by wins over the exception before it",
       {"Exception in thread \"main\" java.lang.RuntimeException: wrapper", "\tat net.example.Main.main(Main.java:3)",
        "Caused by: java.io.IOException: disk", "\t... 5 more"},
       explained("java.io.IOException: disk", nullptr)},
      {"out of memory", {"java.lang.OutOfMemoryError: Java heap space"},
       explained("java.lang.OutOfMemoryError: Java heap space", "oom")},
      {"heap beats an earlier oom and drops the cause",
       {"java.lang.OutOfMemoryError: x", "Error: Could not reserve enough space for 8388608KB object heap"},
       explained(nullptr, "heap")},
      {"nothing turns heap back", {"Invalid maximum heap size: -Xmx99T", "java.lang.OutOfMemoryError: y"},
       explained(nullptr, "heap")},
      {"a last word names the exception alone", {"the game stopped with net.example.GameException"},
       explained("net.example.GameException", nullptr)},
      {"in the middle without a colon it is no cause", {"net.example.GameException was thrown"}, {}},
      {"trailing space: not the end of the line", {"net.example.GameException "}, {}},
      {"empty part", {"a..b.FooException: x"}, {}},
      {"leading dot", {".b.FooException: x"}, {}},
      {"no dot", {"FooException: x"}, {}},
      {"bad character", {"a-b.FooException: x"}, {}},
      {"not an exception name", {"java.lang.Thread: x"}, {}},
      {"dollar and underscore", {"a.B$c_1.Error: x"}, explained("a.B$c_1.Error: x", nullptr)},
      {"leading tab and no-break space are trimmed", {"\t\u00A0\u3000java.lang.IllegalStateException: bad  y"},
       explained("java.lang.IllegalStateException: bad  y", nullptr)},
      {"stack frames give no cause", {"x.YException: first", "at a.b.ZException: frame", "...x.QException:"},
       explained("x.YException: first", nullptr)},
      {"\"at\" alone is a word like any other", {"at"}, {}},
      {"empty caused-by", {"Caused by: "}, explained("", nullptr)},
      {"double spaces between words", {"oops  x.YError:"}, explained("x.YError:", nullptr)},
  };
  for (const auto& c : cases) EXPECT_EQ(explain_game_exit(c.lines), c.expected) << c.name;
}

TEST(ExplainGameExit, CutsALongCauseAt300Characters) {
  const std::string head = "x.YException: ";  // 14 characters
  const auto with_length = [&](std::size_t chars) {
    std::string s = head;
    // Each ж is two bytes in UTF-8, so 300 characters take 586 bytes. The equal results show the
    // cut counts characters and appends one ellipsis past 300.
    for (std::size_t i = head.size(); i < chars; ++i) s += "ж";
    return s;
  };
  EXPECT_EQ(explain_game_exit(Lines{with_length(300)}).cause, with_length(300));
  EXPECT_EQ(explain_game_exit(Lines{with_length(301)}).cause, with_length(300) + "…");
  // The Caused by prefix is removed before the cut.
  EXPECT_EQ(explain_game_exit(Lines{"Caused by: " + with_length(1000)}).cause, with_length(300) + "…");
}

// The keys come in a fixed order, and an absent cause or hint is written as null.
TEST(GameExitPayload, HasItsKeysInOrder) {
  EXPECT_EQ(json_to_text(game_exit_payload(1, explained(nullptr, "oom"), true)),
            R"({"code":1,"cause":null,"hint":"oom","hasLog":true})");
  EXPECT_EQ(json_to_text(game_exit_payload(-1, explained("a.BException: c", nullptr), false)),
            R"({"code":-1,"cause":"a.BException: c","hint":null,"hasLog":false})");
}

// Notes what the shared state looked like when the window came back.
class SnapshotHost : public test::RecordingHost {
 public:
  std::shared_ptr<std::atomic<std::uint32_t>> running;
  std::shared_ptr<Guarded<std::optional<fs::path>>> slot;
  // These stay empty until show_main runs; the tests read them after the exit event.
  std::optional<std::uint32_t> runningAtShow;
  std::optional<std::optional<fs::path>> slotAtShow;
  // Compared later with the final event count to prove that launch:exit came after the window.
  std::size_t eventsAtShow = 0;

  void show_main() override {
    runningAtShow = running->load();
    slotAtShow = slot->get();
    eventsAtShow = events().size();
    RecordingHost::show_main();
  }
};

// Refuses every thread, forcing the caller's fallback.
bool refuse_thread(const std::function<void()>&) { return false; }

class ConcurrentExitWatch : public ::testing::Test {
 protected:
  ConcurrentExitWatch() {
    // One running game, this one, so a finished watch should leave zero.
    host_.running = std::make_shared<std::atomic<std::uint32_t>>(1);
    host_.slot = std::make_shared<Guarded<std::optional<fs::path>>>();
    // A previous path shows whether the watch replaces the slot's value or clears it.
    host_.slot->set(fs::path("/previous/launch.log"));
  }
  // Threads started here may still be returning from the host when the test ends.
  ~ConcurrentExitWatch() override {
    std::lock_guard lock(threads_mutex_);
    for (auto& thread : threads_) thread.join();
  }

  // Starts a real thread and keeps it for the destructor to join. Returning true reports that the
  // start succeeded.
  const ThreadStarter joined_thread = [this](const std::function<void()>& body) {
    std::lock_guard lock(threads_mutex_);
    threads_.emplace_back(body);
    return true;
  };

  // Starts the script as the game with its readers and watcher, as "play" does.
  // `early`: what the game wrote to each pipe while its parameter block was being written.
  void launch(const std::string& script, const ThreadStarter& readerThreads = nullptr, const JobStarter& jobs = nullptr,
              const ThreadStarter& watcherThread = nullptr, std::vector<std::string> early = {}) {
    LaunchReport report;
    report.debug = true;
    // The token is handed over so the log can mask it wherever the game prints it.
    setup_ = set_up_game_log(report, "access-token-1", &host_, logs_dir_, 1'741'381'509);
    const test::ChildGame child = test::start_child_game(script);
    GameWatch watch;
    watch.game = std::make_unique<test::PidWaiter>(child.pid);
    watch.log = setup_.log;
    watch.readers = start_output_readers(setup_.log, {child.out, child.err},
                                         readerThreads ? readerThreads : joined_thread, std::move(early));
    watch.logPath = setup_.path;
    watch.runningGames = host_.running;
    watch.gameLogPath = host_.slot;
    watch.host = &host_;
    // How long the watcher waits for the readers once the game has ended; one test lowers it.
    watch.readerGrace = grace_;
    const JobStarter runner_jobs = [this](std::function<void()> job) { return runner_.spawn(std::move(job)); };
    // Null starters fall back to real joined threads and the fixture's TaskRunner.
    start_exit_watcher(std::move(watch), jobs ? jobs : runner_jobs, watcherThread ? watcherThread : joined_thread);
  }

  Json exit_payload() {
    EXPECT_TRUE(host_.wait_for("launch:exit"));
    const auto payloads = host_.payloads("launch:exit");
    // With no exit event, returns an empty Json after the failed expectation.
    return payloads.empty() ? Json() : payloads.front();
  }

  // Every line that reached the page, in order.
  Lines page_lines() const { return lines_of(host_.events()); }
  // The same inside a wait on the host, from the events it holds.
  static Lines lines_of(const std::vector<test::RecordingHost::Event>& events) {
    Lines out;
    for (const auto& event : events) {
      if (event.name != "game:log") continue;
      // Each game:log event carries an array of lines, flattened here in event order.
      for (const auto& line : event.payload) out.push_back(line.get<std::string>());
    }
    return out;
  }

  // A game that wrote lines before its readers started and then waits, silent, until it is let
  // go: the early lines reach the file and the page while it waits, before its later line.
  void expect_early_output_at_once(const ThreadStarter& readerThreads) {
    const fs::path gate = env_.root() / "gate";
    // Opening the FIFO for reading blocks the script until the test writes to it, which keeps the
    // game alive and silent.
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    launch("read x < '" + gate.native() + "'; echo later >&2; exit 0", readerThreads, nullptr, nullptr,
           {"out early\n", "err early 1\nerr early 2\n"});
    const auto has = [](const Lines& lines, const char* line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(host_.wait_until([&](const auto& events) {
      const Lines lines = lines_of(events);
      return has(lines, "out early") && has(lines, "err early 2");
    })) << "the early lines did not reach the page while the game waited";
    // The file already holds the early lines, CRLF-ended and in each pipe's own order, while the
    // game still waits.
    const std::string text = log_text();
    EXPECT_NE(text.find("\r\nerr early 1\r\nerr early 2\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nout early\r\n"), std::string::npos) << text;

    std::ofstream(gate) << "go\n";  // lets the game go on
    EXPECT_EQ(exit_payload()["code"], 0);
    const Lines lines = page_lines();
    // A missing line yields lines.size(), so the last check proves "later" arrived.
    const auto at = [&](const char* line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    EXPECT_LT(at("err early 1"), at("err early 2"));
    EXPECT_LT(at("err early 2"), at("later"));
    EXPECT_LT(at("later"), static_cast<std::ptrdiff_t>(lines.size()));
  }

  std::string log_text() const {
    std::ifstream in(*setup_.path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  test::TempEnv env_;
  // Declared after env_, whose root it uses, since members are initialised in declaration order.
  fs::path logs_dir_ = env_.root() / "logs";
  std::chrono::milliseconds grace_ = kReaderGrace;
  SnapshotHost host_;
  GameLogSetup setup_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
  TaskRunner runner_;
};

TEST_F(ConcurrentExitWatch, ReportsCodeAndCauseAfterTheClosingSteps) {
  launch("echo 'java.lang.IllegalStateException: broken'; echo '\tat a.b.C.d(C.java:1)' >&2; "
         "echo 'token access-token-1'; exit 3");
  EXPECT_EQ(json_to_text(exit_payload()),
            R"({"code":3,"cause":"java.lang.IllegalStateException: broken","hint":null,"hasLog":true})");
  // Count lowered and path recorded before the window came back; window before the event.
  EXPECT_EQ(host_.runningAtShow, 0u);
  EXPECT_EQ(host_.slotAtShow, std::optional<fs::path>(setup_.path));
  // The window is shown, then focused.
  EXPECT_EQ(host_.window_ops(), (Lines{"show", "focus"}));
  const auto events = host_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "launch:exit");
  EXPECT_EQ(host_.eventsAtShow, events.size() - 1);
  const Lines lines = page_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[лаунчер] Игра закрылась, код выхода 3");
  // The token is masked on the page and absent from the file.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "token ***"), lines.end());
  const std::string text = log_text();
  EXPECT_TRUE(text.ends_with("\r\n[лаунчер] Игра закрылась, код выхода 3\r\n")) << text;
  EXPECT_EQ(text.find("access-token-1"), std::string::npos);
  // Holds the log's mutex while checking that the watch closed the file.
  std::lock_guard lock(setup_.log->mutex);
  EXPECT_FALSE(setup_.log->log.file.is_open());
}

TEST_F(ConcurrentExitWatch, AKilledGameEndsWith128PlusTheSignal) {
  // SIGKILL is 9, so the code is 128 + 9 = 137. The cause still comes from the output before the
  // kill.
  launch("echo 'x.YException:'; kill -9 $$");
  const Json payload = exit_payload();
  EXPECT_EQ(payload["code"], 137);
  EXPECT_EQ(payload["cause"], "x.YException:");
}

TEST_F(ConcurrentExitWatch, WithoutALogFileHasLogIsFalseAndTheSlotEmpty) {
  // A regular file where the logs folder belongs makes log setup fail. The watch then has no log
  // path, and the slot, which held the previous path, ends empty.
  std::ofstream(logs_dir_) << "a file where the folder should be";
  launch("exit 0");
  EXPECT_EQ(json_to_text(exit_payload()), R"({"code":0,"cause":null,"hint":null,"hasLog":false})");
  EXPECT_FALSE(host_.slot->get().has_value());
}

TEST_F(ConcurrentExitWatch, AProcessLeftHoldingThePipesDoesNotHoldUpTheEnd) {
  // The background sleep inherits the pipes and keeps them open. The short grace lets the watch
  // finish without waiting for it.
  grace_ = std::chrono::milliseconds(100);
  launch("sleep 60 & echo child $!; echo started; exit 4");
  EXPECT_EQ(exit_payload()["code"], 4);
  EXPECT_EQ(host_.running->load(), 0u);
  const Lines lines = page_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "started"), lines.end());
  for (const auto& line : lines) {
    // Kills the background process by the pid it echoed, so it does not outlive the test.
    if (line.starts_with("child ")) ::kill(std::stoi(line.substr(6)), SIGKILL);
  }
}

// 200 KB is three times a pipe's capacity: unread, the game could never finish writing.
const char* const kChattyGame =
    "i=0; while [ $i -lt 2000 ]; do echo \"line $i padded to about one hundred bytes "
    "..........................................\"; i=$((i+1)); done; echo last >&2; exit 5";

TEST_F(ConcurrentExitWatch, PipesWithoutAReaderThreadAreReadByTheWatcher) {
  // With no reader thread, the watcher itself must drain both pipes; otherwise the game blocks on
  // a full pipe and never exits.
  launch(kChattyGame, refuse_thread);
  EXPECT_EQ(exit_payload()["code"], 5);
  const Lines lines = page_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("line "); }), 2000);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "last"), lines.end());
}

TEST_F(ConcurrentExitWatch, AWatcherThatCannotBeStartedRunsInPlace) {
  const JobStarter refuse_job = [](std::function<void()>) { return false; };
  // Every thread and job is refused, so launch returns only after the whole watch has run.
  launch(kChattyGame, refuse_thread, refuse_job, refuse_thread);
  // Nothing could be started, so the call itself waited for the game and reported it.
  ASSERT_EQ(host_.payloads("launch:exit").size(), 1u);
  EXPECT_EQ(host_.payloads("launch:exit")[0]["code"], 5);
  EXPECT_EQ(host_.running->load(), 0u);
  // The chatty game's last lines reached the file as well.
  EXPECT_NE(log_text().find("line 1999 padded"), std::string::npos);
}

TEST_F(ConcurrentExitWatch, EarlyOutputReachesFileAndPageAtOnce) { expect_early_output_at_once(nullptr); }

TEST_F(ConcurrentExitWatch, EarlyOutputOfPipesWithoutAReaderThreadReachesFileAndPageAtOnce) {
  expect_early_output_at_once(refuse_thread);
}

TEST_F(ConcurrentExitWatch, AJobThatThrowsIsWatchedOnce) {
  // A runner that queued the job and then failed to add a worker: the job may still run later.
  std::function<void()> queued;
  const JobStarter queue_then_throw = [&](std::function<void()> job) -> bool {
    queued = std::move(job);
    throw std::system_error(EAGAIN, std::generic_category());
  };
  launch("exit 2", nullptr, queue_then_throw);
  // The exit is reported even though the job starter threw.
  EXPECT_EQ(exit_payload()["code"], 2);
  queued();  // the late run finds the watch taken
  // One exit event, though the watch job ran twice.
  EXPECT_EQ(host_.payloads("launch:exit").size(), 1u);
  EXPECT_EQ(host_.running->load(), 0u);
}

}  // namespace
}  // namespace quillmor
