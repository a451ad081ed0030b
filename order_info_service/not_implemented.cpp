// Commands this build recognises but does not carry out yet.
#include "order_info_commands.h"
#include "order_info_replies.h"

void HandleNotImplemented(const OrderInfoRequest& request) {
  SendOrderInfoException(request.id, "ZUV9999E", "Service not available");
}
