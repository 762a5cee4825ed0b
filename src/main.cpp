// Wires the real devices into a session and runs it.
#include <cstdio>

#include "platform/posix_devices.h"
#include "session/session.h"
#include "session/session_control.h"

int main() {
  pellucida::StdioConsole console(stdin, stdout);
  pellucida::SystemClock clock;
  pellucida::PosixFileSystem files(".");
  pellucida::Session session({console, clock, files});
  return pellucida::runSession(session);
}
