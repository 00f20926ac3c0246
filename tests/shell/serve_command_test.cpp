/*
 * Checks serve's exit statuses and what it reports. Bad arguments must give status 2 with exactly
 * one launcher line. A port already held by another LoopbackServer must give status 1. The serve()
 * helper runs runServe on an argv built from strings and returns the lines DiagnosticCapture
 * collected.
 */
#include "model/diagnostics.hpp"
#include "shell/loopback_server.hpp"
#include "test_engine.hpp"
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumbra::shell {
namespace {

int serve(std::vector<std::string> args, std::vector<std::string>& lines) {
  std::vector<char*> argv;
  // argv points into the buffers of args, so args is a by-value copy that outlives the runServe
  // call.
  for (std::string& arg : args) argv.push_back(arg.data());
  // Capture starts before runServe so every line it reports is collected.
  DiagnosticCapture capture;
  const int status = runServe(static_cast<int>(argv.size()), argv.data());
  lines = capture.lines();
  return status;
}

TEST(ServeCommand, BadArgumentsAreRefusedWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // Both the separate and the --port= forms are covered, and out-of-range, negative and
  // trailing-junk values are quoted back as given.
  const Case cases[] = {
      {{"lumbra", "serve", "--port"}, "[launcher] --port needs a number from 0 to 65535."},
      {{"lumbra", "serve", "--port", "65536"},
       "[launcher] --port needs a number from 0 to 65535, not \"65536\"."},
      {{"serve", "--port=-1"}, "[launcher] --port needs a number from 0 to 65535, not \"-1\"."},
      {{"serve", "--port", "80a"}, "[launcher] --port needs a number from 0 to 65535, not \"80a\"."},
      {{"serve", "--verbose"},
       "[launcher] Unknown option \"--verbose\". Usage: lumbra serve [--port N] [--open] [FILE]"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    EXPECT_EQ(serve(c.args, lines), 2);
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
  }
}

TEST(ServeCommand, PortInUseEndsWithStatus1) {
  TestEngine engine;
  // taken holds its port for the whole test, so serve asks for a port that is already in use.
  LoopbackServer taken(engine.channel, 0);
  std::vector<std::string> lines;
  EXPECT_EQ(serve({"serve", "--port", std::to_string(taken.port())}, lines), 1);
  ASSERT_EQ(lines.size(), 1u);
  // Only the prefix is fixed; the reason after the last colon is not compared.
  EXPECT_TRUE(
      lines[0].starts_with("[launcher] Could not listen on 127.0.0.1:" + std::to_string(taken.port()) + ": "))
      << lines[0];
}

} // namespace
} // namespace lumbra::shell
