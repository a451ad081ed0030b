// What the library tests share: the exports' signatures and the caller's two
// buffers (30 and 256 bytes, the sizes the catalogue application gives) with
// guard bytes behind each, so that a write beyond them shows.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

using RegService = int (*)(const char*, const char*, const char*, char*, char*);
using RegClient = int (*)(const char*, unsigned char, const char*, const char*, char*, char*);

struct CallerBuffers {
  static constexpr char kGuard = 0x5A;
  static constexpr std::size_t kGuardBytes = 16;
  std::vector<char> code = std::vector<char>(30 + kGuardBytes, kGuard);
  std::vector<char> text = std::vector<char>(256 + kGuardBytes, kGuard);
  bool GuardsIntact() const {
    for (std::size_t i = 30; i < code.size(); ++i) {
      if (code[i] != kGuard) return false;
    }
    for (std::size_t i = 256; i < text.size(); ++i) {
      if (text[i] != kGuard) return false;
    }
    return true;
  }
};

// One registration of a service and one of a client while no backbone is
// reachable (a load-and-unload cycle's calls): both fail at the connection,
// inside the caller's buffers.
inline void ExpectRegistrationsFailToConnect(RegService reg_service, RegClient reg_client, const std::string& settings) {
  CallerBuffers service, client;
  EXPECT_EQ(reg_service(settings.c_str(), "Dravo", "", service.code.data(), service.text.data()), 0);
  EXPECT_STREQ(service.code.data(), "ZUVA002E");
  EXPECT_STREQ(service.text.data(), "InternetConnect");
  EXPECT_EQ(reg_client(settings.c_str(), 1, "Dravo.bb", "", client.code.data(), client.text.data()), 0);
  EXPECT_STREQ(client.code.data(), "ZUVA002E");
  EXPECT_TRUE(service.GuardsIntact() && client.GuardsIntact());
}

// The exports' answers when settings names a web server folder whose
// configuration cannot be read and whose path is longer than the text
// buffer: the text is cut to the buffer, nothing is written behind either
// buffer; absent arguments are empty texts and absent buffers are left alone.
inline void ExpectCallsStayInsideTheBuffers(RegService reg_service, RegService unreg_service, RegClient reg_client,
                                            const std::string& settings, const std::string& web) {
  for (RegService function : {reg_service, unreg_service}) {
    CallerBuffers buffers;
    EXPECT_EQ(function(settings.c_str(), "Dravo", nullptr, buffers.code.data(), buffers.text.data()), 0);
    EXPECT_STREQ(buffers.code.data(), "ZUVA101");
    EXPECT_EQ(std::string(buffers.text.data()), (web + "/conf/httpd.conf").substr(0, 255));
    EXPECT_TRUE(buffers.GuardsIntact());
  }
  CallerBuffers buffers;
  EXPECT_EQ(reg_service(nullptr, nullptr, nullptr, buffers.code.data(), buffers.text.data()), 0);
  EXPECT_STREQ(buffers.code.data(), "ZUVA101");
  EXPECT_STREQ(buffers.text.data(), "INI_PATH");
  EXPECT_EQ(reg_client(nullptr, 0, nullptr, nullptr, nullptr, nullptr), 0);
}
