// The recorder of a chain's samples: a samples name that is not a regular
// file is refused, never opened for writing nor waited on.
#include "summary/sample_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "summary/recorded_chains.h"
#include "support/binaries.h"

namespace pwsurv {
namespace {

using namespace pwsurv::testing;

// Runs `body` in a child process; its exit status, or 128 + the signal that
// ended it (SIGALRM after 20 seconds: it waited).
int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    _exit(body());
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

TEST(SampleRecord, ASamplesNameThatIsNotARegularFileIsNeverOpenedForWriting) {
  for (const bool pipe : {true, false}) {
    ScratchFolder scratch;
    const fs::path& d = scratch.path();
    if (pipe)
      ASSERT_EQ(mkfifo((d / "samples").c_str(), 0600), 0);
    else
      fs::create_symlink("/dev/null", d / "samples");
    const Model m = three_animal_model();
    const int status = in_child([&] {
      ChainRecord r;
      const std::optional<Fault> f = open_chain_record(m.cfg, d.string(), "", r);
      return f && f->kind == FaultKind::write &&
                     f->message == "cannot write the file: it is not a regular file"
                 ? 0
                 : 1;
    });
    EXPECT_EQ(status, 0) << (pipe ? "a pipe" : "a link to a device") << " (142: it waited)";
  }
}

}  // namespace
}  // namespace pwsurv
