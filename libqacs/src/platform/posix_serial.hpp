// What the POSIX serial backend shares with the system's own backends.
#pragma once

#include <string>

#include "platform/platform.h"

namespace qacs::platform {

// The folder under which a port name is opened: /dev (on Linux the device
// root that tests may point elsewhere).
std::string DeviceFolder();

// Makes an open port of `fd`, a terminal just opened for reading and writing,
// non-blocking, whose waits watch `waker` (not kNoWaker): takes the exclusive
// hold (flock, TIOCEXCL), keeps the line settings to put back at close and
// asks the driver for low latency; `name` is the tty's name for its sysfs
// settings. Closes `fd` and returns kNoHandle, with the reason recorded, when
// that fails.
Handle AdoptPort(int fd, const char* name, Waker waker);

}  // namespace qacs::platform
