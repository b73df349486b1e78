// The summary set is written all or none: a write that fails or a writer
// that throws leaves none of the files and no temporary; the temporaries in
// progress are where a signal handler can remove them; and no writer opens,
// waits on or writes into a name that is not a regular file (nor does the
// recorder of the samples: sample_record_test.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "summary/posterior_files.h"
#include "summary/recorded_chains.h"
#include "support/binaries.h"
#include "textio/files.h"
#include "textio/whole_files.h"

namespace pwsurv {
namespace {

using namespace pwsurv::testing;

// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  // Throws if `dir` cannot be listed, which fails the calling test rather than giving an empty
  // list.
  std::vector<std::string> out;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  // A directory is listed in no fixed order, so without the sort two listings of the same folder
  // could compare unequal.
  std::sort(out.begin(), out.end());
  return out;
}

// Counts by the marker ".tmp-" in the name. The tests that expect 2 or 1 temporaries in progress
// would fail if that marker changed, so a count of 0 elsewhere keeps its meaning.
size_t temporaries_in(const fs::path& dir) {
  size_t n = 0;
  for (const std::string& name : names_in(dir)) n += name.find(".tmp-") != std::string::npos;
  return n;
}

// The text is captured by value, so the writer may outlive the argument. True means only that
// stdio took the text: with a buffered stream, a size limit may show up as late as the flush or
// the close.
std::function<bool(std::FILE*)> writes(std::string text) {
  return [text](std::FILE* out) { return std::fputs(text.c_str(), out) >= 0; };
}

// Runs `body` in a child process; its exit status, or 128 + the signal that
// ended it (SIGALRM after `seconds`: it waited).
int in_child(const std::function<int()>& body, unsigned seconds = 20) {
  // Anything `body` changes in memory stays in the child; only the exit status and what it did to
  // the files reach the caller.
  const pid_t pid = fork();
  if (pid == 0) {
    // Nothing handles SIGALRM unless `body` does, so a child that waits is ended by it and comes
    // back as 128 + 14 = 142.
    alarm(seconds);
    // _exit rather than exit or return: the child must not go on into the other tests, nor flush
    // stdio buffers it shares as copies with the parent. Only the low 8 bits of the result
    // survive.
    _exit(body());
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

TEST(WholeFiles, TheSetIsWrittenAllOrNone) {
  // One set of three files, a, b and c, where `arrange` prepares the folder and only b's writer
  // varies. The fault text starts with the bare file name because it is searched for in "path:
  // message", and the path ends in that name.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> arrange;
    std::function<bool(std::FILE*)> second;  // the writer of b
    std::string fault;                       // "" for none; else a part of the message
  };
  const Case cases[] = {
      {"every write holds", [](const fs::path&) {}, writes("b\n"), ""},
      {"the second writer's write fails", [](const fs::path&) {},
       [](std::FILE* out) {
         // Part of the text is written first, so that the failure has a begun file to clean up.
         // errno is set after fputs, which could change it, and its text is what the expected
         // message ends in.
         std::fputs("half of b", out);
         errno = ENOSPC;
         return false;
       },
       "b: cannot write the file: No space left on device"},
      {"the last name is a folder", [](const fs::path& d) { fs::create_directory(d / "c"); },
       writes("b\n"), "c: cannot write the file: it is not a regular file"},
      {"the last name is a pipe",
       [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "c").c_str(), 0600), 0); }, writes("b\n"),
       "c: cannot write the file: it is not a regular file"},
      {"the last name is a link to a device",
       [](const fs::path& d) { fs::create_symlink("/dev/null", d / "c"); }, writes("b\n"),
       "c: cannot write the file: it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch;
    const fs::path& d = scratch.path();
    c.arrange(d);
    // Taken after `arrange`, so the folder, pipe or link put in the way is part of what must still
    // be there at the end.
    const std::vector<std::string> before = names_in(d);
    const std::vector<WholeFile> files = {{(d / "a").string(), writes("a\n")},
                                          {(d / "b").string(), c.second},
                                          {(d / "c").string(), writes("c\n")}};
    std::optional<Fault> f;
    // The first run is in a child because opening a pipe for writing blocks while it has no
    // reader: a wait then shows as 142, not as a test that hangs. When every write holds, this run
    // leaves a, b and c behind, and the next one replaces them.
    ASSERT_EQ(in_child([&] { return write_whole_files(files) ? 1 : 0; }), c.fault.empty() ? 0 : 1)
        << "a name that is not a regular file must not be waited on";
    // Run again in this process, since the fault itself cannot come back through an exit status.
    f = write_whole_files(files);
    if (c.fault.empty()) {
      ASSERT_FALSE(f) << describe(*f);
      EXPECT_EQ(slurp(d / "a") + slurp(d / "b") + slurp(d / "c"), "a\nb\nc\n");
      continue;
    }
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, FaultKind::write);
    // An empty message is turned into npos, so it fails here even if the file name alone would
    // match.
    EXPECT_NE(f->message.empty() ? std::string::npos : (f->file + ": " + f->message).find(c.fault),
              std::string::npos)
        << f->file << ": " << f->message;
    EXPECT_EQ(names_in(d), before) << "no file of the set, no temporary";
  }
}

TEST(WholeFiles, AWriterThatThrowsLeavesNoTemporaryAndTheExceptionGoesOn) {
  ScratchFolder scratch;
  const fs::path& d = scratch.path();
  // The throw comes from the middle writer, so a is already written and c not yet begun when the
  // exception passes through.
  const std::vector<WholeFile> files = {{(d / "a").string(), writes("a\n")},
                                        {(d / "b").string(),
                                         [](std::FILE* out) -> bool {
                                           std::fputs("part of b", out);
                                           throw std::bad_alloc();
                                         }},
                                        {(d / "c").string(), writes("c\n")}};
  EXPECT_THROW(write_whole_files(files), std::bad_alloc);
  EXPECT_TRUE(names_in(d).empty());
  // The same throwing writer, through the call that writes a single file.
  EXPECT_THROW(write_whole_file((d / "x").string(), files[1].write), std::bad_alloc);
  EXPECT_TRUE(names_in(d).empty());
}

// An output written as a shell's redirection writes it (the report's page):
// a device or a FIFO in place, a FIFO only when a process reads it (never a
// wait), a link's target replaced with its permissions, a dangling link
// replaced itself; the fault in the caller's words.
TEST(WholeFiles, TheRulesOfARedirectionWriteInPlaceAndThroughLinks) {
  const WholeFileRules rules{.cannot = "cannot write: ", .in_place = true, .through_links = true};
  ScratchFolder scratch;
  const fs::path& d = scratch.path();
  // A device: written, and what it says comes back in the caller's words.
  std::optional<Fault> f = write_whole_file("/dev/null", writes("page\n"), rules);
  EXPECT_FALSE(f) << describe(*f);
  f = write_whole_file("/dev/full", writes(std::string(1 << 16, 'x')), rules);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->file + ": " + f->message, "/dev/full: cannot write: No space left on device");
  EXPECT_EQ(f->kind, FaultKind::write);
  // A FIFO that no process reads is a fault at once.
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(
      in_child([&] {
        const auto no_reader = write_whole_file((d / "fifo").string(), writes("x"), rules);
        return no_reader && no_reader->message == "cannot write: no process reads the FIFO" ? 0 : 1;
      }),
      0);
  // One that a process reads takes the text.
  const int reader = ::open((d / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(write_whole_file((d / "fifo").string(), writes("through\n"), rules));
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 8);
  EXPECT_EQ(std::string(got), "through\n");
  ::close(reader);
  // Through a link: the target replaced, keeping its permissions.
  std::ofstream(d / "target") << "old";
  fs::permissions(d / "target", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(d / "target", d / "link");
  EXPECT_FALSE(write_whole_file((d / "link").string(), writes("new"), rules));
  EXPECT_TRUE(fs::is_symlink(d / "link"));
  EXPECT_EQ(slurp(d / "target"), "new");
  EXPECT_EQ(fs::status(d / "target").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // A dangling link is replaced itself: nothing appears where it pointed.
  fs::create_symlink(d / "nowhere", d / "dangling");
  EXPECT_FALSE(write_whole_file((d / "dangling").string(), writes("page"), rules));
  EXPECT_FALSE(fs::is_symlink(d / "dangling"));
  EXPECT_FALSE(fs::exists(d / "nowhere"));
  EXPECT_EQ(temporaries_in(d), 0u);
  // Without the rules, the same names are refused, and a link is replaced.
  f = write_whole_file("/dev/null", writes("x"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->message, "cannot write the file: it is not a regular file");
  EXPECT_FALSE(write_whole_file((d / "link").string(), writes("plain")));
  EXPECT_FALSE(fs::is_symlink(d / "link"));
  EXPECT_EQ(slurp(d / "target"), "new");
}

TEST(WholeFiles, AFileSizeLimitLeavesNoneOfTheSet) {
  ScratchFolder scratch;
  const fs::path& d = scratch.path();
  // Against the limit of 8192 bytes below, a (2 bytes) and b (3000) fit and only c (20000) goes
  // over.
  const std::vector<WholeFile> files = {{(d / "a").string(), writes("a\n")},
                                        {(d / "b").string(), writes(std::string(3000, 'b'))},
                                        {(d / "c").string(), writes(std::string(20000, 'c'))}};
  const int status = in_child([&] {
    // By default SIGXFSZ ends the process at the limit. Ignored, it lets the write fail with
    // EFBIG, whose text is "File too large".
    std::signal(SIGXFSZ, SIG_IGN);
    // Set in the child only: lowering the hard limit cannot be undone without privilege and would
    // bind every later test. A status of 2 marks a limit that could not be set, apart from a wrong
    // result (1).
    const rlimit limit{8192, 8192};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    const std::optional<Fault> f = write_whole_files(files);
    return f && f->file == (d / "c").string() &&
                   f->message.find("File too large") != std::string::npos
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(names_in(d).empty());
}

TEST(PendingTemporaries, ASignalHandlerRemovesTheTemporariesInProgress) {
  ScratchFolder scratch;
  const fs::path& d = scratch.path();
  // The second file's writer, as a handler would: a and b are both in
  // progress (a complete, b being written), and both go.
  size_t before = 0, after = 0;
  const std::vector<WholeFile> files = {{(d / "a").string(), writes("a\n")},
                                        {(d / "b").string(), [&](std::FILE* out) {
                                           std::fputs("b\n", out);
                                           std::fflush(out);
                                           before = temporaries_in(d);
                                           // Called from inside the writer, at a point where a
                                           // signal could arrive, which tests the removal without
                                           // the timing of a real signal.
                                           remove_pending_temporaries();
                                           after = temporaries_in(d);
                                           // The writer reports success, so the fault expected
                                           // below has to come from the missing temporaries, not
                                           // from the writing.
                                           return true;
                                         }}};
  const std::optional<Fault> f = write_whole_files(files);
  // Two, because a keeps its temporary name until b has been written as well.
  EXPECT_EQ(before, 2u);
  EXPECT_EQ(after, 0u);
  EXPECT_TRUE(f) << "the temporaries went before they could be renamed";
  EXPECT_TRUE(names_in(d).empty());
  // Done with, a file is no longer the handler's: a later call leaves it.
  ASSERT_FALSE(write_whole_file((d / "kept").string(), writes("kept\n")));
  remove_pending_temporaries();
  EXPECT_EQ(slurp(d / "kept"), "kept\n");
}

TEST(PendingTemporaries, AProcessKilledMidWriteLeavesNoTemporary) {
  ScratchFolder scratch;
  const fs::path& d = scratch.path();
  // The child sends one byte through this pipe once its text is flushed, so the parent signals it
  // only when it is certain to be mid-write.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct sigaction sa {};
    sa.sa_handler = [](int) {
      remove_pending_temporaries();
      // 143 is 128 + 15, the status a shell reports for SIGTERM. _exit may be called in a signal
      // handler; exit may not.
      _exit(143);
    };
    sigaction(SIGTERM, &sa, nullptr);
    // Ends the child if the parent fails an assertion and returns without killing it.
    alarm(20);
    write_whole_file((d / "posterior").string(), [&](std::FILE* out) {
      std::fputs("concordance 0.5\n", out);
      std::fflush(out);
      const char go = 'g';
      if (write(ready[1], &go, 1) != 1) _exit(2);
      // pause returns whenever a handler returns, hence the loop.
      for (;;) pause();  // killed here, mid-write
      return true;
    });
    // Reached only if the write returns, so 3 tells that case from the handler's 143.
    _exit(3);
  }
  // With the parent's copy of the write end closed, a child that dies early makes the read below
  // return 0 instead of blocking.
  close(ready[1]);
  char go = 0;
  ASSERT_EQ(read(ready[0], &go, 1), 1);
  close(ready[0]);
  // Shows that there was something to remove; otherwise an empty folder at the end would prove
  // nothing.
  EXPECT_EQ(temporaries_in(d), 1u);
  kill(pid, SIGTERM);
  int raw = 0;
  waitpid(pid, &raw, 0);
  // A child ended by the signal itself would not count as exited, so this shows that the handler
  // ran.
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 143);
  EXPECT_TRUE(names_in(d).empty());
}

TEST(SummarySet, AWriteThatFailsLeavesNoneOfTheSummaryFiles) {
  // Many animals make solutions, the last file of the set, the largest: a
  // file-size limit lets the CODA files and posterior through, then stops
  // solutions.
  ScratchFolder scratch;
  const fs::path& d = scratch.path();
  Config cfg = counts(2000, 3, {2}, 1, {3});
  cfg.niter = 5;
  RecordedChains run;
  ASSERT_NO_FATAL_FAILURE(
      record_chains(testing_tiny::load(cfg, "100 1 2 0.5 1 1\n250 0 1 -1.0 2 2\n400 1 2 0.25 3 3\n",
                                       testing_tiny::unrelated(2000)),
                    d.string(), 2, 5, nullptr, run));
  // Flushed before the fork, or the child would inherit a copy of the unwritten text and could
  // write it to the samples files a second time.
  for (ChainRecord* r : run.record_ptrs) ASSERT_EQ(std::fflush(r->samples), 0);
  const std::vector<std::string> samples_only = names_in(d);
  const int status = in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{40000, 40000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    std::vector<std::string> warnings;
    const std::optional<Fault> f = run.write(nullptr, warnings);
    // Naming solutions shows that the files before it passed the limit.
    return f && f->kind == FaultKind::write && f->file == (d / "solutions").string() ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // The samples files were there before the set was written, and they stay.
  EXPECT_EQ(names_in(d), samples_only);
  // Without the limit the set is whole.
  std::vector<std::string> warnings;
  // `run` can be written again here because the failed attempt changed only the child's copy of
  // it.
  ASSERT_FALSE(run.write(nullptr, warnings));
  EXPECT_EQ(names_in(d),
            (std::vector<std::string>{"coda_chain1.txt", "coda_chain2.txt", "coda_index.txt",
                                      "posterior", "samples1", "samples2", "solutions"}));
  // Guards the first half of the test: were solutions to shrink to 40000 bytes or less, the limit
  // would no longer stop it.
  EXPECT_GT(fs::file_size(d / "solutions"), 40000u);
}

}  // namespace
}  // namespace pwsurv
