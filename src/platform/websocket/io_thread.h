// The one I/O thread that runs the network work of every websocket connection.
#pragma once

#include <boost/asio/io_context.hpp>

namespace platform::websocket {

// Started on first use and kept for the life of the process, as connections
// may still be winding down while static objects are destroyed.
boost::asio::io_context& IoContext();

}  // namespace platform::websocket
