// The D-Bus client layer: typed values, connections to a message bus (the
// process's shared session bus or a bus at a given address), blocking method
// calls, property reads and signal queues. No GLib type shows through.
#pragma once

#include "platform/dbus/connection.h"
#include "platform/dbus/value.h"
