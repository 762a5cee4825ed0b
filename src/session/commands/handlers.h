// The handlers of the commands, one file per command or family of commands
// in this folder, named for it. The command table dispatches to them.
#pragma once

#include "session/command_error.h"

namespace pellucida {

struct Session;

// quit_command.cpp
Outcome quitCommand(Session& session);
// model_commands.cpp
Outcome modelCommand(Session& session);
Outcome stratumCommand(Session& session);
// estimate_command.cpp
Outcome estimateCommand(Session& session);
// " This data set is too large." on the screen: the data or the memory to
// fit them exceed what the limits in force or the system allow. Unlike
// the error exit it lets a running batch go on.
void sayDataSetTooLarge(Session& session);
// exact_command.cpp (a command of --extended alone)
Outcome exactCommand(Session& session);
// lr_command.cpp
Outcome lrCommand(Session& session);
// drop_command.cpp (a command of --extended alone)
Outcome dropCommand(Session& session);
// use_command.cpp
Outcome useCommand(Session& session);
// batch_and_output_commands.cpp
Outcome submitCommand(Session& session);
Outcome outputCommand(Session& session);
// After USE: a results file chosen earlier that is the new active file
// under another name (a link), and has not yet taken its place, is given
// up before any results replace the data; results go to the screen.
void keepResultsOffActiveFile(Session& session);
// settings_commands.cpp
Outcome switchCommand(Session& session);
Outcome levelCommand(Session& session);
Outcome tolCommand(Session& session);
Outcome casesCommand(Session& session);
Outcome controlsCommand(Session& session);
Outcome penaltyCommand(Session& session);  // a command of --extended alone
// information_commands.cpp
Outcome namesCommand(Session& session);
Outcome filenameCommand(Session& session);
Outcome helpCommand(Session& session);
Outcome messageCommand(Session& session);

}  // namespace pellucida
