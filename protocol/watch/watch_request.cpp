#include "protocol/watch/watch_request.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(WatchKey, V(Enter, "enter"), V(CtrlC, "ctrl_c"), V(CtrlD, "ctrl_d"), V(Tab, "tab"), V(Esc, "esc"),
         V(Up, "up"), V(Down, "down"), V(Left, "left"), V(Right, "right"), V(Backspace, "backspace"))

REC_RECORD(WatchTerminalInput, F(text).def(), F(keys).def(), F(client_id).req())
REC_RECORD(WatchApproveItem, F(request_id).req(), F(digest).req(), F(answers).opt_or_none())
REC_RECORD(WatchApprove, F(items).req())
REC_RECORD(WatchMessage, F(text).req(), F(client_id).opt_or_none())
REC_RECORD(WebRelayHttpRequest, F(method).req(), F(path).req(), F(content_type).opt_or_none(),
           F(capability).opt_or_none(), F(timestamp).opt_or_none(), F(nonce).opt_or_none(), F(signature).opt_or_none())

}  // namespace wendro
