#pragma once

namespace orv::inspect {

// orvantis-inspect cue FILE [--start MS --stop MS --runtime MS]
// Gets the arguments after "cue", like the other commands. Prints the file's cue as JSON on standard output (after the playlist
// item's timing when one is given), reasons on standard error; returns the exit code.
int RunCueCommand(int argc, char** argv);

}  // namespace orv::inspect
