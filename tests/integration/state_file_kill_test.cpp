// A state file is never read half-written: a real program that rewrites a large state file
// without pause is ended by its id at random moments, and after each end the file reads
// back as one whole document: the one before the writer started, or one the writer wrote.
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

  // Writer `end` numbers its documents from end * kPerWriter on, so a document tells which
  // writer wrote it.
  constexpr long kPerWriter = 1000000;
  const auto start = [&](int end) {
    return platform::StartDetached(program,
                                   {platform::PathToUtf8(file), std::to_string(end * kPerWriter)});
  };
  // Ends the writer by its id, waits until it is gone, and reads the file back: one whole
  // document. Returns its number.
  const auto end_and_read = [&](platform::ProcessId id, int end) -> long {
    platform::TerminateProcess(id);
    for (int i = 0; i < 1000 && IsRunning(id, image_name); ++i) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_FALSE(IsRunning(id, image_name)) << "process " << id << " did not end";
    const StateFileRead read = ReadStateFile(file);
    EXPECT_TRUE(read.state) << "after end " << end << ": " << read.error;
    if (!read.state) return -1;
    EXPECT_TRUE(IsWholeStateWriterDocument(*read.state))
        << "after end " << end << ": a document mixed of several writes";
    return (*read.state)["n"].is_number_integer() ? (*read.state)["n"].get<long>() : -1;
  };

  // How long the writer takes on this system to start and write its first few documents
  // (much longer under Wine): the ends are spread over that time.
  const auto calibration_began = std::chrono::steady_clock::now();
  const platform::ProcessId first = start(0);
  while (std::chrono::steady_clock::now() - calibration_began < std::chrono::seconds(60)) {
    const StateFileRead read = ReadStateFile(file);
    if (read.state && IsWholeStateWriterDocument(*read.state) && (*read.state)["n"] >= 3) break;
    std::this_thread::sleep_for(milliseconds(1));
  }
  const auto span = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() -
                                                             calibration_began);
  const long calibrated = end_and_read(first, 0);
  ASSERT_GE(calibrated, 3) << "the writer wrote too little in " << span.count() << " ms";
  RecordProperty("span_ms", std::to_string(span.count()));

  const unsigned seed = std::random_device{}();
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> delay_ms(0, static_cast<long>(span.count()));

  // Reads that found a document written by the writer just ended, not the one before it.
  int found_new = 0;
  long previous = calibrated;
  constexpr int kEnds = 40;
  for (int end = 1; end <= kEnds; ++end) {
    const platform::ProcessId id = start(end);
    std::this_thread::sleep_for(milliseconds(delay_ms(random)));
    const long n = end_and_read(id, end);
    if (HasFailure()) return;
    const bool written_now = n >= end * kPerWriter && n < (end + 1) * kPerWriter;
    EXPECT_TRUE(n == previous || written_now)
        << "after end " << end << ": document " << n << ", neither the previous (" << previous
        << ") nor one of this writer";
    if (written_now) ++found_new;
    previous = n;
  }
  // The ends met the writer at work, not only before its first write.
  EXPECT_GT(found_new, 0);
}

}  // namespace
}  // namespace quorlan::test
