// Start-up, the command loop and the batch state of a session.
#pragma once

namespace pellucida {

struct Session;

// Clock read, banner, acknowledgement, limitations and the greeting.
void startUp(Session& session);

// Runs start-up and the loop until QUIT (or the keyboard's input ends for
// good); returns the exit status.
int runSession(Session& session);

// Ends a running batch: back to the keyboard.
void endBatch(Session& session);

// Closes the results file or the printer, if results go to one, and sends
// results to the screen again. When not everything written reached it,
// says so on the screen, and the program will end with a failure.
void closeResults(Session& session);

}  // namespace pellucida
