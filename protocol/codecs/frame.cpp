// The codecs of the frames and the reply result.
#include "protocol/frame.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::Part, protocol::ReplyResult, protocol::frame::Hello, protocol::frame::Welcome,
                        protocol::frame::Request, protocol::frame::Cancel, protocol::frame::Response,
                        protocol::frame::Event, protocol::Frame)
