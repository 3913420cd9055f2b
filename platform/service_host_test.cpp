// Tests of what the service framework refuses before it reaches the service manager, on both
// systems (the registered text of each system: the service_host_posix/_win tests).
#include "platform/service_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace quorlan::platform {
namespace {

using ::testing::HasSubstr;

// A service manager of our own where the system lets us choose one (Linux: a unit folder and
// a systemctl that is not there, so nothing reaches the machine's); Windows has only its
// service control manager and ignores these.
ServiceManagerPaths OwnServiceManager(const test::TempDir& temp) {
  return {temp.path(), temp.path() / "systemctl"};
}

TEST(ServiceCommandLine, RefusesControlCharacters) {
  // A line break in the registered text would add a line of the service manager's own.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"/opt/x\nExecStartPre=/bin/evil/QuorlanHollwick.exe", {"--run"}},
      {"C:\\x\nEvil\\QuorlanHollwick.exe", {"--run"}},
      {"/opt/x/QuorlanHollwick.exe", {"--run\r\n"}},
      {"/opt/x/QuorlanHollwick.exe", {"\t--run"}},
      {"/opt/x/QuorlanHollwick.exe", {"--run", std::string("a\0b", 3)}},
  };
  for (const auto& [program, arguments] : cases) {
    ServiceDefinition definition;
    definition.program = PathFromUtf8(program);
    definition.arguments = arguments;
    EXPECT_THROW(ServiceCommandLine(definition), Error) << program;
    EXPECT_THROW(ServiceUnitText(definition), Error) << program;
  }
}

TEST(ServiceRegistration, NamesOutsideTheSafeSetAreRefused) {
  test::TempDir temp;
  ServiceDefinition definition;
  definition.program = PathFromUtf8("C:\\Q\\Q.exe");
  for (const char* name : {"", "a b", "a\\b", "a/b", "Quorlan\"x", "../x"}) {
    definition.name = name;
    EXPECT_THROW(InstallService(definition, OwnServiceManager(temp)), Error) << name;
    EXPECT_THROW(UninstallService(name, OwnServiceManager(temp)), Error) << name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST(ServiceRegistration, RemovingAServiceThatIsNotRegisteredIsAnError) {
  test::TempDir temp;
  try {
    UninstallService("QuorlanNeverInstalled_" + std::to_string(CurrentProcessId()),
                     OwnServiceManager(temp));
    ADD_FAILURE() << "removed";
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), HasSubstr("is not installed"));
  }
}

}  // namespace
}  // namespace quorlan::platform
