// The command handlers of the order-information service, called by the
// dispatch in brisko_main.cpp. Each writes at most one reply; the request's
// settings are CurrentSettings() and CurrentOrderInfoSettings().
#pragma once
#include "order_info_request.h"

// Order arrival (order_arrival.cpp): stores the request, converts it, answers,
// notifies and hands the order over to the ordering system. An order that
// cannot be converted or named is refused before anyone is told of it.
void HandleUpdateOrder(const OrderInfoRequest& request);

// Order list, lookups, subscription and reconstruction.
void HandleListOrder(const OrderInfoRequest& request);
void HandleBussinessOrders(const OrderInfoRequest& request);
void HandleSubscriptionData(const OrderInfoRequest& request);
void HandleSubscription(const OrderInfoRequest& request);
void HandleReconstruction(const OrderInfoRequest& request);
void HandleRekoRunning(const OrderInfoRequest& request);
