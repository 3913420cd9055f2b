// The error output of a program built without a console window.
#pragma once

namespace quorlan::platform {

// Windows: a program of the GUI subsystem (the service) starts with no standard error; when
// it was started from a command prompt, its standard error is pointed at that prompt's
// console, so an admin sees why a call failed. Standard output stays as it is. A redirected
// standard error is kept. Linux: nothing to do.
void ShowErrorsInParentConsole();

// The same for standard output, for a command whose output is its answer (--status): started
// from a command prompt without redirection, it writes into that prompt's console (which does
// not wait for a windowed program: the text follows the prompt). A redirected standard output
// is kept. Linux: nothing to do.
void ShowOutputInParentConsole();

}  // namespace quorlan::platform
