// The export mode of QuorlanCorvel.exe: --export users|computers [-SearchScope "<dn>"]
// [-OutputFolder "<folder>"], and its usage text (--help).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/clock.h"

namespace quorlan::exportagent {

// Whether the program's arguments (without the program name) ask for the export mode.
bool IsExportCommandLine(const std::vector<std::string>& arguments);

// Whether they ask for the usage text ("--help", "-h", "/?"), which starts nothing.
bool IsHelpCommandLine(const std::vector<std::string>& arguments);
// The export mode's usage and what the program does without arguments.
void PrintHelp(std::ostream& out);

// Exports users or computers into the export's data folder, or the folder -OutputFolder
// names, with the connection of section "Directory" of the installation root's
// QuorlanHollwick.ini (never Corvel.ini's). Without -SearchScope the scope is Corvel.ini's
// ADSearchScope, as the agent passes it to its scripts. Writes one line to `out`:
// "Exported N users from '<scope>' to <file>" and returns 0, or a line saying what failed and
// returns 1 (no CSV file is left behind).
int RunExportMode(const std::vector<std::string>& arguments, std::ostream& out,
                  Clock& clock = RealClock());

}  // namespace quorlan::exportagent
