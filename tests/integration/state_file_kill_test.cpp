// A state file is never read half-written: a real program that rewrites a large state file
// without pause is ended by its id at random moments, and after each end the file reads
// back as one whole document, the one before the interrupted write or the one it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "common/run_state.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/integration/state_writer.h"
#include "tests/support/temp_dir.h"

namespace quorlan::test {
namespace {

using std::chrono::milliseconds;

bool IsRunning(platform::ProcessId id, const std::string& image_name) {
  const std::vector<platform::ProcessId> ids = platform::FindProcessesByImageName(image_name);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST(StateFileKillTest, AWriterEndedAtAnyMomentLeavesAWholeDocument) {
  TempDir temp;
  const std::filesystem::path file = temp.path() / "data" / "state" / "StateWriter.json";
  WriteStateFile(file, StateWriterDocument(0));
  const std::filesystem::path program = QUORLAN_STATE_WRITER;
  const std::string image_name = platform::PathToUtf8(program.filename());

  const unsigned seed = std::random_device{}();
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_ms(0, 60);

  int found_written = 0;  // reads that found a document the writer wrote, not the first one
  constexpr int kEnds = 40;
  for (int end = 1; end <= kEnds; ++end) {
    const platform::ProcessId id = platform::StartDetached(program, {platform::PathToUtf8(file)});
    std::this_thread::sleep_for(milliseconds(delay_ms(random)));
    platform::TerminateProcess(id);
    for (int i = 0; i < 1000 && IsRunning(id, image_name); ++i) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_FALSE(IsRunning(id, image_name)) << "process " << id << " did not end";

    const StateFileRead read = ReadStateFile(file);
    ASSERT_TRUE(read.state) << "after end " << end << ": " << read.error;
    ASSERT_TRUE(IsWholeStateWriterDocument(*read.state))
        << "after end " << end << ": a document mixed of several writes";
    if ((*read.state)["n"].get<long>() > 0) ++found_written;
  }
  // The ends met the writer at work, not only before its first write.
  EXPECT_GT(found_written, 0);
}

}  // namespace
}  // namespace quorlan::test
