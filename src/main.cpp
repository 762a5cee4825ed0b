// Wires the real devices into a session and runs it.
#include "platform/system_devices.h"
#include "session/session.h"
#include "session/session_control.h"

int main() {
  pellucida::SystemDevices system = pellucida::makeSystemDevices();
  pellucida::Session session({*system.console, *system.clock, *system.files});
  return pellucida::runSession(session);
}
