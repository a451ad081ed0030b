// Concurrent Dravo processes on the same station list and the same order.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/ini.h"
#include "testsupport/testsupport.h"

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

std::string Request(const std::string& command, const std::string& id, const std::string& params,
                    const std::string& data = "") {
  return kDeclaration + "\n\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.0.0.0\">\n\t\t<COMMAND>\n\t\t\t<REQUEST NAME=\"" +
         command + "\" DTD=\"PartsCatalog\" VERSION=\"1.0\" ID=\"" + id + "\">" + params + data +
         "\n\t\t\t</REQUEST>\n\t\t</COMMAND>\n\t</MESSAGE>";
}

std::string OrderParams() {
  return "\n\t\t\t\t<PARAM NAME=\"ORDER_NO\" VALUE=\"77\"></PARAM>\n\t\t\t\t<PARAM NAME=\"DEALER_ID\" VALUE=\"D\"></PARAM>";
}

// Runs each body in a process of its own, all at the same time; returns the replies.
std::vector<std::string> RunTogether(const testsupport::Sandbox& sandbox, const std::vector<std::string>& bodies) {
  std::vector<std::string> replies(bodies.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] { replies[i] = testsupport::RunCgi(sandbox, "Dravo", bodies[i]).out; });
  }
  for (std::thread& thread : threads) thread.join();
  return replies;
}

TEST(DravoConcurrencyTest, ParallelStationAddsKeepEveryStation) {
  testsupport::Sandbox sandbox;
  const std::string settings = sandbox.SettingsFolder() + "/DravoInfo.ini";
  std::vector<std::string> bodies;
  std::set<std::string> expected;
  for (int i = 1; i <= 20; ++i) {
    const std::string station = "WS" + std::to_string(i);
    expected.insert(station);
    bodies.push_back(Request("SetMessage", std::to_string(i),
                             "<PARAM NAME=\"CLIENT\" VALUE=\"" + station + "\"/><PARAM NAME=\"MESSAGE\" VALUE=\"1\"/>"));
  }
  for (const std::string& reply : RunTogether(sandbox, bodies)) {
    EXPECT_NE(reply.find("NAME=\"SetMessage\""), std::string::npos) << reply;
  }
  std::set<std::string> listed;
  for (int i = 1; i <= 20; ++i) {
    listed.insert(platform::ReadProfileString("MESSAGE_TO_STATIONS", "STATION_" + std::to_string(i), settings));
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(platform::ReadProfileKeys("MESSAGE_TO_STATIONS", settings).size(), 20u);
}

TEST(DravoConcurrencyTest, GetResultAndCloseOrderNeverLoseTheResult) {
  testsupport::Sandbox sandbox;
  const std::string folder = sandbox.Path("orders");
  platform::CreateFolders(folder);
  testsupport::WriteFileBytes(sandbox.SettingsFolder() + "/DravoInfo.ini", "[PFADE]\r\nSAVEPATH=" + folder + "\r\n");
  // A large result makes a half-written file likely to be seen if steps interleaved.
  std::string data = "\n\t\t\t\t<DATA>";
  for (int i = 0; i < 2000; ++i) data += "\n\t\t\t\t\t<LINE>" + std::to_string(i) + " Bremsscheibe</LINE>";
  data += "\n\t\t\t\t</DATA>";
  const std::string close = Request("CloseOrder", "C", OrderParams(), data);
  ASSERT_NE(testsupport::RunCgi(sandbox, "Dravo", close).out.find("NAME=\"CloseOrder\""), std::string::npos);
  const std::string result_file = folder + "/Yarlo_D_77_r.xml";
  const std::string stored = testsupport::ReadFileBytes(result_file);
  ASSERT_NE(stored.find("NAME=\"GetResult\""), std::string::npos);

  std::string expected_result = stored;
  expected_result.replace(expected_result.find("ID=\"C\""), 6, "ID=\"G\"");
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> bodies;
    for (int i = 0; i < 6; ++i) {
      bodies.push_back(Request("GetResult", "G", OrderParams()));
      bodies.push_back(close);
    }
    const std::vector<std::string> replies = RunTogether(sandbox, bodies);
    for (std::size_t i = 0; i < replies.size(); i += 2) {
      EXPECT_EQ(replies[i], "Content-type: text/xml\r\n\r\n" + expected_result) << "round " << round;
    }
    const bool ready = platform::FileExists(result_file);
    const bool delivered = platform::FileExists(folder + "/Yarlo_D_77.tmp");
    EXPECT_TRUE(ready != delivered) << "round " << round;
    EXPECT_EQ(testsupport::ReadFileBytes(ready ? result_file : folder + "/Yarlo_D_77.tmp"), stored);
  }
}

}  // namespace
