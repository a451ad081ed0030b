// The file commands of the purchase-order service. Each sends exactly one reply.
#pragma once
#include <string>

#include "purchase_request.h"

void GetStatus(const PurchaseRequest& request);
void DeleteOrder(const PurchaseRequest& request);
// request_text: the request as received; an exception reply echoes it.
void NewOrder(const PurchaseRequest& request, const std::string& request_text);
