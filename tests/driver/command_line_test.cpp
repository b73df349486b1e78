// The command lines of both programs: what each accepts, and the one-line
// fault of what it does not.
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace pwsurv {
namespace {

TEST(CommandLine, WhatEachProgramAccepts) {
  // Returns the parsed line, or a default one after recording the failure, so that the checks that
  // follow can still run. ASSERT_ macros cannot be used here, since they return no value.
  auto ok = [](Program p, std::vector<std::string> args) {
    auto r = parse_command_line(p, args);
    EXPECT_TRUE(std::holds_alternative<CommandLine>(r))
        << (std::holds_alternative<Fault>(r) ? describe(std::get<Fault>(r)) : "");
    return std::holds_alternative<CommandLine>(r) ? std::get<CommandLine>(r) : CommandLine{};
  };
  CommandLine none = ok(Program::pwsurv, {});
  // No argument at all is accepted: the parameter file is simply left unset.
  EXPECT_FALSE(none.parfile);
  EXPECT_FALSE(none.help);
  EXPECT_EQ(ok(Program::pwsurv, {"param.txt"}).parfile, "param.txt");
  EXPECT_TRUE(ok(Program::pwsurv, {"--help"}).help);
  EXPECT_TRUE(ok(Program::pwsurv, {"--version"}).version);

  // Mixes "--name value" with "--name=value" and puts options after the parameter file. Burn-in 0
  // is given on purpose: it must be kept as a value, not taken as absent.
  CommandLine a = ok(Program::adaptive, {"run/param.txt", "--chains", "4", "--seed=99", "--burn-in",
                                         "0", "--iterations=250", "--thin", "5", "--out", "res",
                                         "--quiet", "--chain-id", "3", "--threads", "6"});
  EXPECT_EQ(a.parfile, "run/param.txt");
  EXPECT_EQ(a.chains, 4);
  EXPECT_EQ(a.seed, 99u);
  EXPECT_EQ(a.burn_in, 0);
  EXPECT_EQ(a.iterations, 250);
  EXPECT_EQ(a.thin, 5);
  EXPECT_EQ(a.out, "res");
  EXPECT_TRUE(a.quiet);
  EXPECT_EQ(a.chain_id, 3);
  EXPECT_EQ(a.threads, 6);
  CommandLine d = ok(Program::adaptive, {});
  EXPECT_EQ(d.chains, 2);
  EXPECT_EQ(d.threads, 0) << "0: one per core";
  EXPECT_EQ(d.thin, 1);
  // Unset, which differs from the 0 given above.
  EXPECT_FALSE(d.burn_in);
}

TEST(CommandLine, EachBadArgumentIsOneFaultNamingIt) {
  // `says` is a part of the expected message, not the whole of it.
  struct Case {
    Program program;
    std::vector<std::string> args;
    const char* says;
  };
  // The cases cover unknown options, options of the other program, a second file, numbers out of
  // range or not whole, and missing or empty values. The "1\r" case also checks that a stray
  // carriage return is shown as visible text.
  const Case cases[] = {
      {Program::pwsurv, {"-x"}, "unknown option \"-x\"; see pwsurv --help"},
      {Program::pwsurv,
       {"--chains", "3"},
       "unknown option \"--chains\""},  // pwsurv-adaptive's only
      {Program::pwsurv, {"a.txt", "b.txt"}, "one parameter file at most"},
      {Program::adaptive,
       {"--chains", "0"},
       "--chains: expected a whole number in 1..64, found \"0\""},
      {Program::adaptive, {"--thin", "2.5"}, "--thin: expected a whole number"},
      {Program::adaptive, {"--burn-in", "-1"}, "--burn-in: expected a whole number in 0.."},
      {Program::adaptive, {"--seed"}, "--seed: expected a value after it"},
      {Program::adaptive, {"--out="}, "--out: expected a folder"},
      {Program::adaptive, {"--iterations", "1\r"}, "found \"1\\r\""},
      {Program::adaptive, {"--threads", "0"}, "--threads: expected a whole number in 1..1024"},
      {Program::pwsurv, {"--threads", "2"}, "unknown option \"--threads\""},
  };
  for (const Case& c : cases) {
    auto r = parse_command_line(c.program, c.args);
    // Stops the test at once, because std::get<Fault> below would throw if the line had been
    // accepted.
    ASSERT_TRUE(std::holds_alternative<Fault>(r)) << c.says;
    const std::string text = describe(std::get<Fault>(r));
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    // The kind matters as well as the text, since exit_status() derives the program's status from
    // it.
    EXPECT_EQ(std::get<Fault>(r).kind, FaultKind::input);
  }
}

}  // namespace
}  // namespace pwsurv
