#include "order_info_commands.h"
#include "order_info_replies.h"

void HandleUpdateOrder(const OrderInfoRequest& request) {
  SendOrderInfoException(request.id, "ZUV9999E", "Service not available");
}
