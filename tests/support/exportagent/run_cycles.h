// Runs the export agent's start-up and cycles in a test, as Execute does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace quorlan::exportagent::test {

// Start-up and `cycles` cycles of `agent`, each followed by its pause on `clock` as Execute
// takes it; returns what they wrote to standard output. An agent that ends early fails the
// test. (A template, so that this support library needs no link to the agent's.)
template <typename Agent, typename TestClock>
std::string RunCycles(Agent& agent, TestClock& clock, int cycles) {
  ::testing::internal::CaptureStdout();
  try {
    agent.StartUp();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
      const std::optional<std::chrono::milliseconds> pause = agent.RunCycle();
      if (!pause) {
        ADD_FAILURE() << "the agent ended in cycle " << cycle;
        break;
      }
      clock.Sleep(*pause);
    }
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace quorlan::exportagent::test
